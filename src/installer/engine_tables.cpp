// TableAccess over the engine: each table read through a work area of its own session, opened
// shared and read-only (so a program holding it exclusively keeps the installer out), rows
// marked deleted hidden.
#include "installer/tables.h"

#include "engine/session/session.h"
#include "engine/table/table.h"
#include "platform/error.h"
#include "platform/text.h"

namespace zorp::installer {
namespace {

using engine::session::WorkArea;

// Memos are read in pieces of this size when streamed.
constexpr std::size_t kMemoPiece = 1 << 20;

// Copies the current record into a Row that outlives the work area, with lower-case field names as
// keys. Text is taken as its bytes, logicals become "T" or "F", and other types use the engine's
// text form.
Row row_of(WorkArea& a, bool skip_memos = false) {
    const engine::table::Table& t = a.table();
    Row::Values values;
    for (int f = 0; f < t.field_count(); ++f) {
        // A skipped memo still gets its key, with an empty value, so a visitor cannot tell it from
        // an empty memo by the Row alone.
        if (skip_memos && t.fields()[f].is_memo()) {
            values.emplace(text::lower(t.fields()[f].name), std::string());
            continue;
        }
        const engine::Value v = a.get(f);
        std::string bytes;
        // Null leaves the bytes empty, so in a Row it looks the same as an empty text.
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

WorkArea& use_for_reading(engine::session::Session& session, const std::string& path) {
    // Set before the table is opened and used, so navigation passes over deleted rows. With exact
    // off, seek() accepts a key that is only the beginning of the stored one: "AB" finds "ABC".
    session.settings().deleted = true;
    session.settings().exact = false;
    engine::session::UseOptions o;
    o.mode = engine::session::OpenMode::Shared;
    o.read_only = true;
    return session.use(path, o);
}

// Keeps no state between calls: every method opens its own session, which ends when the method
// returns or throws, so no table stays open afterwards.
class EngineTables final : public TableAccess {
  public:
    std::vector<Row> rows(const std::string& path) override {
        engine::session::Session session;
        WorkArea& a = use_for_reading(session, path);
        std::vector<Row> out;
        for (a.go_top(); !a.eof(); a.skip(1)) out.push_back(row_of(a));
        return out;
    }

    // Holds one row at a time instead of the whole table. The Row is a temporary, so the visitor
    // must copy what it wants to keep.
    void each_row(const std::string& path, const std::function<void(const Row&)>& visit) override {
        engine::session::Session session;
        WorkArea& a = use_for_reading(session, path);
        for (a.go_top(); !a.eof(); a.skip(1)) visit(row_of(a));
    }

    void each_row_streamed(
        const std::string& path,
        const std::function<void(const Row&, const MemoReader&)>& visit) override {
        engine::session::Session session;
        WorkArea& a = use_for_reading(session, path);
        // Reads from whatever record the work area stands on and captures local variables by
        // reference. It is therefore usable only during the visit it is passed to; a copy kept for
        // later would refer to a closed session.
        const MemoReader memo = [&](std::string_view field, const MemoSink& sink) {
            const int f = a.field(field);
            // An unknown field and one that is not a memo end in the same error.
            if (f < 0 || !a.table().fields()[f].is_memo())
                throw Error(err::kFieldNotFound, cp1252("La tabla ") + a.table().name() +
                                                     " no tiene el campo memo " +
                                                     std::string(field));
            a.read_memo(f, kMemoPiece, sink);
        };
        for (a.go_top(); !a.eof(); a.skip(1)) visit(row_of(a, true), memo);
    }

    std::optional<Row> seek(const std::string& path, std::string_view tag,
                            std::string_view key) override {
        engine::session::Session session;
        WorkArea& a = use_for_reading(session, path);
        // Checked ahead of set_order(), so a table without an index is reported by name together
        // with the tag wanted.
        if (!a.table().index_file())
            throw Error(err::kFileNotFound,
                        cp1252("La tabla ") + a.table().name() +
                            cp1252(" no tiene índice (se busca por la etiqueta ") +
                            std::string(tag) + ")");
        a.set_order(tag);
        // SEEK with deleted records hidden: the first live record whose key begins with it.
        if (!a.seek(engine::Value::character(std::string(key)))) return std::nullopt;
        // Memos are included here, unlike in the streamed reading.
        return row_of(a);
    }

    void open_exclusive(const std::string& path) override {
        // USE ... EXCLUSIVE in a session of its own, closed again when it ends.
        engine::session::Session session;
        engine::session::UseOptions o;
        o.mode = engine::session::OpenMode::Exclusive;
        // The work area is not kept: the call only proves that exclusive use could be had at that
        // moment, and a failure can reach the caller only as an exception.
        session.use(path, o);
    }
};

}  // namespace

std::unique_ptr<TableAccess> engine_tables() {
    return std::make_unique<EngineTables>();
}

}  // namespace zorp::installer
