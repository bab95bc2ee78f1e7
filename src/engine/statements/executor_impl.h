// Internal to the executor: its work-area helpers, shared by the statement handlers defined
// in executor.cpp (data definition, work areas, settings) and executor_data.cpp (rows).
#pragma once

#include "engine/dbc/ri.h"
#include "engine/dbc/table_names.h"
#include "engine/statements/executor.h"
#include "engine/statements/open_database.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorp::engine::statements {

namespace detail {

inline constexpr const char* kWorkAlias = "ZORP_DDL_WORK";

inline std::string path_of(session::WorkArea& area) {
    return area.table().storage().name(table::Part::Data);
}

class SessionContext final : public expr::Context {
  public:
    explicit SessionContext(session::Session& s) : session_(s) {}
    bool exact() const override { return session_.settings().exact; }
    DateTime now() const override {
        LocalDateTime t = session_.clock().now();
        return DateTime{to_jdn(t.date),
                        ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond};
    }

  private:
    session::Session& session_;
};

}  // namespace detail

using detail::kWorkAlias;
using detail::path_of;

class Executor::Impl final {
    using SessionContext = detail::SessionContext;

  public:
    Impl(Executor& owner) : x_(owner), ctx_(owner.session_) {}

    Outcome run(const Statement& s) {
        // Statements that may create, drop, rename or reopen tables, or open another database,
        // forget what names meant.
        if (!std::holds_alternative<Insert>(s) && !std::holds_alternative<Update>(s) &&
            !std::holds_alternative<Delete>(s) && !std::holds_alternative<Select>(s) &&
            !std::holds_alternative<BeginTransaction>(s) &&
            !std::holds_alternative<EndTransaction>(s) && !std::holds_alternative<Rollback>(s) &&
            !std::holds_alternative<SetOption>(s) && !std::holds_alternative<SetReprocess>(s)) {
            resolved_.clear();
            long_names_.clear();
        }
        return std::visit([this](const auto& st) { return exec(st); }, s);
    }
    const expr::Context& context() const { return ctx_; }

  private:
    session::Session& session() { return x_.session_; }
    dbc::Catalog& catalog() { return x_.catalog_; }
    dbc::Database* db() { return x_.catalog_.database; }

    // --- Work areas ---

    session::WorkArea* area_with_path(const std::string& path) {
        for (session::WorkArea* a : session().areas())
            if (path_of(*a) == path) return a;
        return nullptr;
    }

    // The work area of table `name`: one that has its file open (under any alias), else one
    // whose alias is `name` (a cursor), else a new area on the file.
    session::WorkArea& area_for(std::string_view name_in) {
        std::string name = dbc::Catalog::plain_name(name_in);
        const std::string key = text::lower(name);
        if (auto it = resolved_.find(key); it != resolved_.end())
            if (session::WorkArea* a = area_with_path(it->second)) return *a;
        std::optional<Error> missing;
        std::string path;
        try {
            path = catalog().table_path(name);
        } catch (const Error& e) {
            if (e.number() != err::kFileNotFound) throw;
            missing.emplace(e);
        }
        // While an area has the table open no other process can drop or rename it: the name
        // keeps its meaning until a statement of this session changes tables. A free table
        // beside a database is looked up each time (the database may gain a member so named).
        if (!missing && (!db() || db()->contains(name))) resolved_[key] = path;
        if (!missing)
            if (session::WorkArea* a = area_with_path(path)) return *a;
        if (session::WorkArea* a = session().find(name)) return *a;
        if (missing) throw *missing;
        session::WorkArea* before = session().current();
        session::UseOptions o;
        o.alias = name;
        o.mode = x_.options_.exclusive ? session::OpenMode::Exclusive : session::OpenMode::Shared;
        session::WorkArea& a = session().use(path, o);
        if (before) session().select(before->alias());
        return a;
    }

    session::WorkArea& current(const char* what) {
        session::WorkArea* a = session().current();
        if (!a) throw Error(err::kGeneric, std::string(what) + ": no table is in use");
        return *a;
    }

    // The container's name of the table in `area`, or its file name for a free table.
    std::string name_of(session::WorkArea& area) {
        std::string path = path_of(area);
        std::string file = path::file_name(path);
        if (db())
            for (const dbc::MemberTable& t : db()->tables()) {
                // Resolving every member's path would list the folder once per member.
                std::string member_file = path::file_name(path::slashes(utf8(t.path)));
                if (!t.path.empty() && !path::same_name(member_file, file)) continue;
                if (db()->table_file(t) == path) return t.name;
            }
        return path::stem(file);
    }
    bool is_member(std::string_view name) { return db() && db()->contains(name); }

    struct LongNames {
        bool filled = false;
        const dbc::Database* database = nullptr;
        std::uint64_t generation = 0;
        int fields = 0;
        std::string path;
        std::vector<std::string> names;
        bool from_fields = false;  // the table's field names (no container names them)
    };
    // The area's column names, looked up once: each row statement of a script would otherwise
    // search the container and lower every name again. Kept while the area shows the same file
    // with the same fields and the container is unchanged.
    const std::vector<std::string>& long_names(session::WorkArea& area) {
        LongNames& known = long_names_[&area];
        const std::uint64_t generation = db() ? db()->generation() : 0;
        const std::string path = path_of(area);
        const int fields = area.table().field_count();
        if (known.filled && known.database == db() && known.generation == generation &&
            known.fields == fields && known.path == path && fields_agree(area, known))
            return known.names;
        known = LongNames{true, db(), generation, fields, path, read_long_names(area), true};
        known.from_fields = fields_agree(area, known);
        return known.names;
    }
    // Names taken from the table's own fields must still be its fields' (a table reopened
    // after another user's change keeps its path).
    static bool fields_agree(session::WorkArea& area, const LongNames& known) {
        if (!known.from_fields) return true;
        const auto& fields = area.table().fields();
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!text::iequal(fields[i].name, known.names[i])) return false;
        return true;
    }
    std::vector<std::string> read_long_names(session::WorkArea& area) {
        std::string name = name_of(area);
        std::vector<std::string> names;
        if (is_member(name))
            for (const dbc::FieldMeta& f : db()->fields(name)) names.push_back(f.name);
        if (names.size() != static_cast<std::size_t>(area.table().field_count())) {
            names.clear();
            for (const table::Field& f : area.table().fields())
                names.push_back(text::lower(f.name));
        }
        return names;
    }

    int field_of(session::WorkArea& area, const std::vector<std::string>& names,
                 std::string_view column) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (text::iequal(names[i], column)) return static_cast<int>(i);
        int f = area.table().field_index(column);
        if (f < 0)
            throw Error(err::kFieldNotFound,
                        "table " + name_of(area) + " has no column " + std::string(column));
        return f;
    }

    expr::Expression compile(session::WorkArea& area, const ExprText& e) {
        return dbc::compile_on(area.table(), e.text, area.alias(), long_names(area),
                               x_.options_.text_code_page);
    }

    // DDL needs the table for exclusive use: the area of this session that has it exclusively,
    // else the table is opened exclusively for the duration of `fn`. Areas of this session
    // that have it shared (the statements open tables shared) are closed for that time and
    // opened again afterwards with their alias and order.
    template <class Fn>
    void with_exclusive(std::string_view name_in, Fn&& fn) {
        std::string name = dbc::Catalog::plain_name(name_in);
        std::string path = catalog().table_path(name);
        std::string member = catalog().member_name(name).value_or(name);
        struct Reopen {
            std::string alias, order;
        };
        std::vector<Reopen> reopen;
        for (session::WorkArea* a : session().areas()) {
            if (path_of(*a) != path) continue;
            if (a->exclusive()) {
                fn(a->table(), member);
                return;
            }
            reopen.push_back(Reopen{a->alias(), a->order()});
        }
        session::WorkArea* before = session().current();
        std::string before_alias = before ? before->alias() : std::string();
        for (const Reopen& r : reopen) session().close(r.alias);
        struct Restore {
            Impl& self;
            const std::string& path;
            const std::vector<Reopen>& reopen;
            std::string back;
            ~Restore() {
                try {
                    if (self.session().find(kWorkAlias)) self.session().close(kWorkAlias);
                    for (const Reopen& r : reopen) {
                        session::UseOptions o;
                        o.alias = r.alias;
                        o.mode = session::OpenMode::Shared;
                        o.order = r.order;
                        try {
                            self.session().use(path, o);
                        } catch (const Error&) {
                            if (o.order.empty()) throw;
                            o.order.clear();  // its tag went with the change
                            self.session().use(path, o);
                        }
                    }
                    if (!back.empty() && self.session().find(back)) self.session().select(back);
                } catch (const std::exception&) {
                    // an area that cannot be opened again stays closed; the next statement
                    // that names the table opens it
                }
            }
        } restore{*this, path, reopen, before_alias};
        session::UseOptions o;
        o.alias = kWorkAlias;
        o.mode = session::OpenMode::Exclusive;
        session::WorkArea& a = session().use(path, o);
        fn(a.table(), member);
    }

    // ALTER TABLE: outside any transaction, on the table for exclusive use.
    template <class Fn>
    Outcome alter_table(std::string_view table, Fn&& fn) {
        no_transaction("ALTER TABLE");
        with_exclusive(table, fn);
        return {};
    }

    // The table in use, for exclusive use during `fn` (see with_exclusive).
    template <class Fn>
    void on_table_in_use(const char* what, Fn&& fn) {
        session::WorkArea& a = current(what);
        if (a.exclusive()) {
            fn(a.table(), name_of(a));
            a.go_top();
            return;
        }
        with_exclusive(name_of(a), fn);
    }

    void no_transaction(const char* what) {
        if (session().level() > 0)
            throw Error(err::kGeneric, std::string(what) +
                                           " is not allowed inside a transaction (END or " +
                                           "ROLLBACK it first)");
    }

    template <class Fn>
    void atomically(Fn&& fn) {
        session().begin_transaction();
        const int level = session().level();
        try {
            fn();
            // A commit that fails leaves its level open: it is rolled back as well.
            session().end_transaction();
        } catch (...) {
            try {
                if (session().level() == level) session().rollback();
            } catch (const std::exception&) {
                // the original failure is the one to report
            }
            throw;
        }
    }

    void check_null(session::WorkArea& a, const std::vector<std::string>& names, int f,
                    const Value& v) {
        if (v.is_null() && !a.table().fields()[static_cast<std::size_t>(f)].nullable())
            throw Error(err::kFieldNullNotAllowed, "column " + names[static_cast<std::size_t>(f)] +
                                                       " of table " + name_of(a) +
                                                       " does not accept null values");
    }

    // Rows of the area's table that the condition selects (deleted ones hidden under SET
    // DELETED ON), in record order.
    std::vector<std::uint32_t> matching(session::WorkArea& a,
                                        const std::optional<ExprText>& where) {
        std::optional<expr::Expression> cond;
        if (where) cond = compile(a, *where);
        return matching(a, cond);
    }
    std::vector<std::uint32_t> matching(session::WorkArea& a,
                                        const std::optional<expr::Expression>& cond) {
        table::Table& t = a.table();
        std::vector<std::uint32_t> out;
        const std::uint32_t n = a.record_count();
        for (std::uint32_t recno = 1; recno <= n; ++recno) {
            std::string image = t.read_record(recno);
            if (row_matches(a, cond, image, recno)) out.push_back(recno);
        }
        return out;
    }
    bool row_matches(session::WorkArea& a, const std::optional<expr::Expression>& cond,
                     const std::string& image, std::uint32_t recno) {
        if (session().settings().deleted && image[0] == '*') return false;
        return !cond ||
               cond->evaluate_logical(dbc::image_row(a.table(), image.data(), recno), ctx_);
    }
    // The candidate row `recno` of an UPDATE or DELETE, locked and read again: another user
    // may have changed it since it was found. Null when it no longer matches.
    std::optional<std::string> locked_match(session::WorkArea& a,
                                            const std::optional<expr::Expression>& cond,
                                            std::uint32_t recno) {
        if (!a.lock_for_write(recno))
            throw Error(err::kRecordInUse, "Record is in use by another user", a.table().name());
        std::string image = a.table().read_record(recno);
        if (!row_matches(a, cond, image, recno)) return std::nullopt;
        return image;
    }

    // --- Statement handlers ---
    Outcome exec(const CreateTable&);
    Outcome exec(const DropTable&);
    Outcome exec(const AddColumn&);
    Outcome exec(const AlterColumn&);
    Outcome exec(const AlterDefault&);
    Outcome exec(const DropColumn&);
    Outcome exec(const AddPrimaryKey&);
    Outcome exec(const DropPrimaryKey&);
    Outcome exec(const AddForeignKey&);
    Outcome exec(const DropForeignKey&);
    Outcome exec(const CreateTrigger&);
    Outcome exec(const DeleteTrigger&);
    Outcome exec(const IndexOn&);
    Outcome exec(const DeleteTag&);
    Outcome exec(const Pack&);
    Outcome exec(const Reindex&);
    Outcome exec(const Zap&);
    Outcome exec(const ValidateDatabase&);
    Outcome exec(const Use&);
    Outcome exec(const SetOption&);
    Outcome exec(const SetReprocess&);
    Outcome exec(const BeginTransaction&);
    Outcome exec(const EndTransaction&);
    Outcome exec(const Rollback&);
    Outcome exec(const Insert&);
    Outcome exec(const Update&);
    Outcome exec(const Delete&);
    Outcome exec(const AppendFrom&);
    Outcome exec(const OpenDatabaseCommand&);
    Outcome exec(const CloseDatabases&);
    Outcome exec(const Select&);

    Executor& x_;
    SessionContext ctx_;
    std::unordered_map<std::string, std::string> resolved_;  // table name (lower case) -> path
    std::unordered_map<const session::WorkArea*, LongNames> long_names_;
    Databases databases_{x_.session_};  // those OPEN DATABASE opened
};

}  // namespace zorp::engine::statements
