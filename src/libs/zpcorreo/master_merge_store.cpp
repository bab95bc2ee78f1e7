// The keyed store of the master merge: received rows stored into a table by a key, a key held
// by a row marked deleted reviving that row rather than adding a second one.
#include "libs/zpcorreo/master_merge.h"
#include "libs/zpcorreo/xml.h"

#include "engine/format/cdx_key.h"
#include "engine/table/record_row.h"
#include "platform/error.h"
#include "platform/text.h"

namespace zorp::zpcorreo {

using engine::Value;
using engine::session::WorkArea;
using runtime::Area;

namespace {

// Binds the names of a key expression to an area's columns (long names, without case), so
// that one expression reads a table and its received cursor alike.
class AreaColumns final : public engine::expr::Resolver {
  public:
    explicit AreaColumns(Area& a) : area_(a), fields_(a.table()) {}
    std::optional<engine::expr::Binding> resolve(std::string_view alias,
                                                 std::string_view name) override {
        if (!alias.empty() && !text::iequal(alias, area_.alias)) return std::nullopt;
        const int f = area_.column(name);
        if (f < 0) return std::nullopt;
        return fields_.bind(f);
    }

  private:
    Area& area_;
    engine::table::TableResolver fields_;
};

}  // namespace

// A key expression over the rows of one area, as bytes that compare as a tag's keys do. The
// source's keys take the table's key format, so that a narrower received column still pads
// to the table's width.
class KeyedStore::KeyOf {
  public:
    KeyOf(Area& a, const std::string& expression, const engine::expr::Context& ctx,
          const engine::format::cdx::KeyFormat* format)
        : area_(a), row_(a.table()), ctx_(ctx), expr_(compile(a, expression)) {
        if (format) {
            format_ = *format;
        } else {
            format_.kind = engine::format::cdx::key_kind(expr_.type());
            format_.length = engine::format::cdx::key_width(format_.kind, expr_.width());
        }
    }
    const engine::format::cdx::KeyFormat& format() const { return format_; }
    // The key of row `recno` as the area sees it (its buffered image when pending).
    const std::string& operator()(std::uint32_t recno) {
        WorkArea& wa = area_.work_area();
        wa.go(recno);
        row_.set(wa.record(), recno);
        expr_.evaluate(value_, row_, ctx_);
        engine::format::cdx::encode_key(value_, format_, key_);
        return key_;
    }

  private:
    static engine::expr::Expression compile(Area& a, const std::string& expression) {
        AreaColumns names(a);
        try {
            return engine::expr::Expression::compile(expression, names);
        } catch (const Error& e) {
            throw Error(e.number(),
                        "key " + expression + " cannot be read in " + a.alias + ": " + e.message(),
                        a.alias);
        }
    }
    Area& area_;
    engine::table::RecordRow row_;
    const engine::expr::Context& ctx_;
    engine::expr::Expression expr_;
    engine::format::cdx::KeyFormat format_;
    Value value_;
    std::string key_;
};

KeyedStore::KeyedStore(Xml& xml, runtime::Runtime& rt, Area& table, Area& source,
                       const std::string& key)
    : xml_(xml), table_(table), source_(source) {
    if (key.empty())
        throw Error(err::kTagNotFound,
                    "table " + table.alias + " has no primary key to store received rows by",
                    table.alias);
    table_key_ = std::make_unique<KeyOf>(table, key, rt.context(), nullptr);
    source_key_ = std::make_unique<KeyOf>(source, key, rt.context(), &table_key_->format());
    const std::uint32_t n = table.work_area().record_count();
    rows_.reserve(n);
    for (std::uint32_t r = 1; r <= n; ++r) rows_.emplace((*table_key_)(r), r);
}

KeyedStore::~KeyedStore() = default;

std::uint32_t KeyedStore::find(std::uint32_t row) {
    const auto it = rows_.find((*source_key_)(row));
    return it == rows_.end() ? 0 : it->second;
}

void KeyedStore::add(std::uint32_t row, std::uint32_t recno) {
    rows_.emplace((*source_key_)(row), recno);
}

std::uint32_t KeyedStore::store(std::uint32_t row) {
    const std::uint32_t found = find(row);
    source_.go(row);
    if (!found) {
        xml_.dbc_loadxml_normal(source_.alias, table_.alias, "1");
        const std::uint32_t recno = table_.recno();
        add(row, recno);
        return recno;
    }
    WorkArea& wa = table_.work_area();
    wa.go(found);
    if (wa.deleted()) table_.set_deleted(found, false);
    table_.go(found);
    source_.go(row);
    xml_.dbc_loadxml_normal(source_.alias, table_.alias, "2");
    return found;
}

std::uint32_t MasterVisit::store(std::string_view alias, std::uint32_t row,
                                 const std::string& key) {
    Area* t = rt.area(alias);
    if (!t)
        throw Error(err::kAliasNotFound, "table " + std::string(alias) + " is not open",
                    std::string(alias));
    const std::string& k = key.empty() ? t->primary_key : key;
    const std::string id = text::lower(t->alias) + "|" + text::lower(k);
    auto& slot = (*stores)[id];
    if (!slot) slot = std::make_unique<KeyedStore>(xml, rt, *t, cursor, k);
    return slot->store(row);
}

FormulationRules& formulation_rules() {
    static FormulationRules rules;
    return rules;
}

}  // namespace zorp::zpcorreo
