// TableAccess over the engine: DBF and FPT through Table, tags read from the structural CDX.
#include "installer/tables.h"

#include "engine/session/locks.h"
#include "engine/table/index_order.h"
#include "engine/table/table.h"
#include "platform/error.h"
#include "platform/text.h"

namespace zorp::installer {
namespace {

using engine::table::Table;

Row row_of(Table& t, std::uint32_t recno) {
    Row::Values values;
    for (int f = 0; f < t.field_count(); ++f) {
        const engine::Value v = t.get(recno, f);
        std::string bytes;
        if (!v.is_null()) {
            if (v.is_text())
                bytes = v.text();
            else if (v.type() == engine::Type::Logical)
                bytes = v.as_logical() ? "T" : "F";
            else
                bytes = engine::debug_text(v);
        }
        values.emplace(text::lower(t.fields()[f].name), std::move(bytes));
    }
    return Row(t.name(), std::move(values));
}

class EngineTables final : public TableAccess {
  public:
    std::vector<Row> rows(const std::string& path) override {
        Table t = Table::open(path, {.mode = engine::io::OpenMode::ReadOnly, .shared = true});
        std::vector<Row> out;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r)
            if (!t.is_deleted(r)) out.push_back(row_of(t, r));
        return out;
    }

    std::optional<Row> seek(const std::string& path, std::string_view tag,
                            std::string_view key) override {
        Table t = Table::open(path, {.mode = engine::io::OpenMode::ReadOnly, .shared = true});
        if (!t.index_file())
            throw Error(err::kFileNotFound,
                        cp1252("La tabla ") + t.name() +
                            cp1252(" no tiene índice (se busca por la etiqueta ") +
                            std::string(tag) + ")");
        engine::table::Order order(t, std::string(tag));
        const engine::Value value = engine::Value::character(std::string(key));
        const std::string prefix = order.search_key(value);
        // SEEK with deleted records hidden: the first live record whose key begins with it.
        for (bool ok = order.seek(value);
             ok && order.valid() && order.key().substr(0, prefix.size()) == prefix;
             ok = order.next())
            if (!t.is_deleted(order.recno())) return row_of(t, order.recno());
        return std::nullopt;
    }

    void open_exclusive(const std::string& path) override {
        // Exclusive use is the whole range of use slots on a read-write handle (locks.h).
        auto file = engine::io::open_disk_file(path, engine::io::OpenMode::ReadWrite);
        engine::session::UseLock lock(*file, true, path);
    }
};

}  // namespace

std::unique_ptr<TableAccess> engine_tables() {
    return std::make_unique<EngineTables>();
}

}  // namespace zorp::installer
