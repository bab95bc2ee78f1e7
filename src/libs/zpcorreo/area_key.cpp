// AreaKey (area_key.h).
#include "libs/zpcorreo/area_key.h"

#include "platform/error.h"
#include "platform/text.h"

#include <optional>

namespace zorp::zpcorreo {

namespace {

using runtime::Area;

// Binds the names of a key expression to an area's columns (long names, without case), so
// that one expression reads a table and its received cursor alike.
class AreaColumns final : public engine::expr::Resolver {
  public:
    explicit AreaColumns(Area& a) : area_(a), fields_(a.table()) {}
    std::optional<engine::expr::Binding> resolve(std::string_view alias,
                                                 std::string_view name) override {
        // A name without an alias, or with this area's own alias in any case, is looked up here;
        // another alias stays unresolved.
        if (!alias.empty() && !text::iequal(alias, area_.alias)) return std::nullopt;
        const int f = area_.column(name);
        if (f < 0) return std::nullopt;
        return fields_.bind(f);
    }

  private:
    Area& area_;
    engine::table::TableResolver fields_;
};

engine::expr::Expression compile(Area& a, const std::string& expression) {
    AreaColumns names(a);
    try {
        return engine::expr::Expression::compile(expression, names);
    } catch (const Error& e) {
        // Keeps the original error number, so callers can still tell the cause, and adds the
        // expression and the area to the text.
        throw Error(e.number(),
                    "key " + expression + " cannot be read in " + a.alias + ": " + e.message(),
                    a.alias);
    }
}

}  // namespace

// The expression is compiled in the initializer list because the body may derive the key format
// from its type and width.
AreaKey::AreaKey(Area& a, const std::string& expression, const engine::expr::Context& ctx,
                 const engine::format::cdx::KeyFormat* format)
    : area_(a), row_(a.table()), ctx_(ctx), expr_(compile(a, expression)) {
    if (format) {
        format_ = *format;
    } else {
        format_.kind = engine::format::cdx::key_kind(expr_.type());
        format_.length = engine::format::cdx::key_width(format_.kind, expr_.width());
    }
}

// Moves the area to recno and leaves it there. The returned reference is to key_, which the next
// call overwrites, so a caller comparing two rows' keys must copy the first.
const std::string& AreaKey::operator()(std::uint32_t recno) {
    engine::session::WorkArea& wa = area_.work_area();
    // The move comes first because record() is read for the row the area stands on.
    wa.go(recno);
    row_.set(wa.record(), recno);
    expr_.evaluate(value_, row_, ctx_);
    engine::format::cdx::encode_key(value_, format_, key_);
    return key_;
}

}  // namespace zorp::zpcorreo
