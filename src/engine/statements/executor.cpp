#include "engine/statements/executor.h"

#include "engine/dbc/ri.h"
#include "engine/dbc/table_names.h"
#include "engine/dbc/tags.h"
#include "engine/dbc/txt_import.h"
#include "engine/dbc/validate.h"
#include "engine/statements/parser.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>

namespace zorp::engine::statements {

namespace {

constexpr int kMustBeExclusive = 110;  // "File must be opened exclusively"
constexpr const char* kWorkAlias = "ZORP_DDL_WORK";

bool same(std::string_view a, std::string_view b) {
    return text::iequal(a, b);
}

std::string path_of(session::WorkArea& area) {
    return area.table().storage().name(table::Part::Data);
}

int compare_values(const Value& a, const Value& b) {
    if (a.is_null() || b.is_null()) return (a.is_null() ? 0 : 1) - (b.is_null() ? 0 : 1);
    if (a.is_text() && b.is_text()) {
        std::string_view x = text::rtrim(a.text()), y = text::rtrim(b.text());
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.is_number() && b.is_number()) {
        double x = a.as_number(), y = b.as_number();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.type() == Type::Date && b.type() == Type::Date)
        return a.as_date() < b.as_date() ? -1 : (b.as_date() < a.as_date() ? 1 : 0);
    if (a.type() == Type::DateTime && b.type() == Type::DateTime)
        return a.as_datetime() < b.as_datetime() ? -1 : (b.as_datetime() < a.as_datetime() ? 1 : 0);
    if (a.type() == Type::Logical && b.type() == Type::Logical)
        return static_cast<int>(a.as_logical()) - static_cast<int>(b.as_logical());
    return 0;
}

class SessionContext final : public expr::Context {
  public:
    explicit SessionContext(session::Session& s) : session_(s) {}
    bool exact() const override { return session_.settings().exact; }
    DateTime now() const override {
        LocalDateTime t = clock_.now();
        return DateTime{to_jdn(t.date),
                        ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond};
    }

  private:
    session::Session& session_;
    mutable RealClock clock_;
};

}  // namespace

class Executor::Impl final : public dbc::RiTables {
  public:
    Impl(Executor& owner) : x_(owner), ctx_(owner.session_) {}

    Outcome run(const Statement& s) {
        return std::visit([this](const auto& st) { return exec(st); }, s);
    }

    // --- RiTables ---
    table::Table& table(std::string_view member) override { return area_for(member).table(); }
    void mark_deleted(std::string_view member, std::uint32_t recno) override {
        session::WorkArea& a = area_for(member);
        a.go(recno);
        a.delete_record();
    }
    void replace(std::string_view member, std::uint32_t recno, int field,
                 const Value& value) override {
        session::WorkArea& a = area_for(member);
        a.go(recno);
        a.replace(field, value);
    }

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
        std::optional<Error> missing;
        std::string path;
        try {
            path = catalog().table_path(name);
        } catch (const Error& e) {
            if (e.number() != err::kFileNotFound) throw;
            missing.emplace(e);
        }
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
    // The member name of the area's table, "" for a free table (triggers run for members).
    std::string member_of(session::WorkArea& area) {
        std::string name = name_of(area);
        return is_member(name) ? name : std::string();
    }

    std::vector<std::string> long_names(session::WorkArea& area) {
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
            if (same(names[i], column)) return static_cast<int>(i);
        int f = area.table().field_index(column);
        if (f < 0)
            throw Error(err::kFieldNotFound,
                        "table " + name_of(area) + " has no column " + std::string(column));
        return f;
    }

    expr::Expression compile(session::WorkArea& area, const ExprText& e) {
        return dbc::compile_on(area.table(), e.text, area.alias(), long_names(area));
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
        try {
            fn();
        } catch (...) {
            try {
                session().rollback();
            } catch (const std::exception&) {
                // the original failure is the one to report
            }
            throw;
        }
        session().end_transaction();
    }

    void check_null(session::WorkArea& a, const std::vector<std::string>& names, int f,
                    const Value& v) {
        if (v.is_null() && !a.table().fields()[static_cast<std::size_t>(f)].nullable())
            throw Error(err::kFieldNullNotAllowed, "column " + names[static_cast<std::size_t>(f)] +
                                                       " of table " + name_of(a) +
                                                       " does not accept null values");
    }

    // Runs the trigger of `member` (name_of the area, "" for a free table).
    void fire(const std::string& member, dbc::TriggerKind kind, std::uint32_t recno,
              const std::string* old_image, const std::string* new_image) {
        if (!db() || member.empty()) return;
        dbc::fire_trigger(*db(), *this, member, kind, recno,
                          old_image ? old_image->data() : nullptr,
                          new_image ? new_image->data() : nullptr, ctx_);
    }

    // Rows of the area's table that the condition selects (deleted ones hidden under SET
    // DELETED ON), in record order.
    std::vector<std::uint32_t> matching(session::WorkArea& a,
                                        const std::optional<ExprText>& where) {
        std::optional<expr::Expression> cond;
        if (where) cond = compile(a, *where);
        table::Table& t = a.table();
        std::vector<std::uint32_t> out;
        const std::uint32_t n = a.record_count();
        for (std::uint32_t recno = 1; recno <= n; ++recno) {
            std::string image = t.read_record(recno);
            if (session().settings().deleted && image[0] == '*') continue;
            if (cond && !cond->evaluate_logical(dbc::image_row(t, image.data(), recno), ctx_))
                continue;
            out.push_back(recno);
        }
        return out;
    }

    // --- Data definition ---

    Outcome exec(const CreateTable& s) {
        no_transaction("CREATE TABLE");
        dbc::create_table(catalog(), s.table, s.columns);
        return {};
    }
    Outcome exec(const DropTable& s) {
        no_transaction("DROP TABLE");
        std::string path = catalog().table_path(s.table);
        while (session::WorkArea* a = area_with_path(path)) session().close(a->alias());
        // An exclusive opening proves that no other process has it open.
        with_exclusive(s.table, [](table::Table&, const std::string&) {});
        dbc::drop_table(catalog(), s.table);
        return {};
    }
    Outcome exec(const AddColumn& s) {
        no_transaction("ALTER TABLE");
        with_exclusive(s.table, [&](table::Table& t, const std::string& name) {
            dbc::add_column(catalog(), t, name, s.column);
        });
        return {};
    }
    Outcome exec(const AlterColumn& s) {
        no_transaction("ALTER TABLE");
        with_exclusive(s.table, [&](table::Table& t, const std::string& name) {
            dbc::alter_column(catalog(), t, name, s.column);
        });
        return {};
    }
    Outcome exec(const DropColumn& s) {
        no_transaction("ALTER TABLE");
        with_exclusive(s.table, [&](table::Table& t, const std::string& name) {
            dbc::drop_column(catalog(), t, name, s.column);
        });
        return {};
    }
    Outcome exec(const AddPrimaryKey& s) {
        no_transaction("ALTER TABLE");
        with_exclusive(s.table, [&](table::Table& t, const std::string& name) {
            dbc::add_primary_key(catalog(), t, name, s.key.text, s.tag);
        });
        return {};
    }
    Outcome exec(const DropPrimaryKey& s) {
        no_transaction("ALTER TABLE");
        with_exclusive(s.table, [&](table::Table& t, const std::string& name) {
            dbc::drop_primary_key(catalog(), t, name);
        });
        return {};
    }
    Outcome exec(const AddForeignKey& s) {
        no_transaction("ALTER TABLE");
        with_exclusive(s.table, [&](table::Table& t, const std::string& name) {
            dbc::add_foreign_key(catalog(), t, name, s.key.text, s.tag, s.parent, s.parent_tag);
        });
        return {};
    }
    Outcome exec(const DropForeignKey& s) {
        no_transaction("ALTER TABLE");
        with_exclusive(s.table, [&](table::Table& t, const std::string& name) {
            dbc::drop_foreign_key(catalog(), t, name, s.tag);
        });
        return {};
    }
    Outcome exec(const CreateTrigger& s) {
        no_transaction("CREATE TRIGGER");
        dbc::create_trigger(catalog(), s.table, s.kind, s.expression.text);
        return {};
    }
    Outcome exec(const DeleteTrigger& s) {
        no_transaction("DELETE TRIGGER");
        dbc::delete_trigger(catalog(), s.table, s.kind);
        return {};
    }
    Outcome exec(const IndexOn& s) {
        no_transaction("INDEX ON");
        dbc::TagOptions o;
        if (s.filter) o.filter = s.filter->text;
        o.descending = s.descending;
        o.candidate = s.candidate;
        o.unique = s.unique;
        on_table_in_use("INDEX ON", [&](table::Table& t, const std::string& name) {
            dbc::index_on(catalog(), t, name, s.key.text, s.tag, o);
        });
        return {};
    }
    Outcome exec(const DeleteTag& s) {
        no_transaction("DELETE TAG");
        session::WorkArea& a = current("DELETE TAG");
        if (!a.order().empty() && (s.all || same(a.order(), s.tag))) a.set_order("");
        on_table_in_use("DELETE TAG", [&](table::Table& t, const std::string& name) {
            if (s.all)
                dbc::delete_all_tags(catalog(), t, name);
            else
                dbc::delete_tag(catalog(), t, name, s.tag);
        });
        return {};
    }
    Outcome exec(const Pack&) {
        no_transaction("PACK");
        on_table_in_use("PACK", [](table::Table& t, const std::string&) { t.pack(); });
        return {};
    }
    Outcome exec(const Reindex&) {
        no_transaction("REINDEX");
        on_table_in_use("REINDEX",
                        [](table::Table& t, const std::string&) { dbc::tags::rebuild(t); });
        return {};
    }
    Outcome exec(const Zap&) {
        no_transaction("ZAP");
        on_table_in_use("ZAP", [](table::Table& t, const std::string&) { t.zap(); });
        return {};
    }
    Outcome exec(const ValidateDatabase& s) {
        no_transaction("VALIDATE DATABASE");
        if (!db()) throw Error(err::kGeneric, "VALIDATE DATABASE: no database is open");
        // Members must be closed: RECOVER may rewrite their headers.
        if (s.recover)
            for (session::WorkArea* a : session().areas())
                if (is_member(name_of(*a))) session().close(a->alias());
        Outcome out;
        out.messages = dbc::validate_database(*db(), s.recover);
        return out;
    }

    // --- Work areas and settings ---

    Outcome exec(const Use& s) {
        if (s.table.empty()) {
            if (session::WorkArea* a = session().current()) session().close(a->alias());
            return {};
        }
        std::string name = dbc::Catalog::plain_name(s.table);
        session::UseOptions o;
        o.alias = s.alias.empty() ? name : s.alias;
        if (s.exclusive)
            o.mode = *s.exclusive ? session::OpenMode::Exclusive : session::OpenMode::Shared;
        else
            o.mode =
                x_.options_.exclusive ? session::OpenMode::Exclusive : session::OpenMode::Shared;
        o.order = s.order;
        if (session::WorkArea* a = session().find(o.alias)) session().close(a->alias());
        session().use(catalog().table_path(name), o);
        return {};
    }
    Outcome exec(const SetOption& s) {
        if (s.option == "DELETED")
            session().settings().deleted = s.on;
        else
            session().settings().exact = s.on;
        return {};
    }
    Outcome exec(const BeginTransaction&) {
        session().begin_transaction();
        return {};
    }
    Outcome exec(const EndTransaction&) {
        session().end_transaction();
        return {};
    }
    Outcome exec(const Rollback&) {
        session().rollback();
        return {};
    }

    // --- Data ---

    Outcome exec(const Insert& s) {
        session::WorkArea& a = area_for(s.table);
        std::vector<std::string> names = long_names(a);
        std::vector<int> targets;
        if (s.columns.empty()) {
            if (s.values.size() > names.size())
                throw Error(err::kInvalidExpression,
                            "INSERT INTO " + name_of(a) + ": " + std::to_string(s.values.size()) +
                                " values for " + std::to_string(names.size()) + " columns");
            for (std::size_t i = 0; i < s.values.size(); ++i)
                targets.push_back(static_cast<int>(i));
        } else {
            for (const std::string& c : s.columns) targets.push_back(field_of(a, names, c));
        }
        // Every value and default is computed and checked before the row exists.
        std::vector<std::pair<int, Value>> assign;
        if (db())
            for (auto& [f, v] : dbc::default_values(*db(), name_of(a), a.table(), ctx_)) {
                if (std::find(targets.begin(), targets.end(), f) != targets.end()) continue;
                check_null(a, names, f, v);
                assign.emplace_back(f, std::move(v));
            }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            Value v = expr::Expression::compile(s.values[i].text).evaluate(ctx_);
            check_null(a, names, targets[i], v);
            assign.emplace_back(targets[i], std::move(v));
        }
        const std::string member = member_of(a);
        atomically([&] {
            a.append_blank();
            for (auto& [f, v] : assign) a.replace(f, v);
            std::string image = a.table().read_record(a.recno());
            fire(member, dbc::TriggerKind::Insert, a.recno(), nullptr, &image);
        });
        Outcome out;
        out.rows_affected = 1;
        return out;
    }

    Outcome exec(const Update& s) {
        session::WorkArea& a = area_for(s.table);
        std::vector<std::string> names = long_names(a);
        std::vector<std::pair<int, expr::Expression>> sets;
        for (const Assignment& as : s.assignments)
            sets.emplace_back(field_of(a, names, as.column), compile(a, as.value));
        std::vector<std::uint32_t> rows = matching(a, s.where);
        const std::string member = member_of(a);
        atomically([&] {
            for (std::uint32_t recno : rows) {
                std::string before = a.table().read_record(recno);
                std::vector<Value> values;
                for (auto& [f, e] : sets) {
                    values.push_back(
                        e.evaluate(dbc::image_row(a.table(), before.data(), recno), ctx_));
                    check_null(a, names, f, values.back());
                }
                a.go(recno);
                for (std::size_t i = 0; i < sets.size(); ++i) a.replace(sets[i].first, values[i]);
                std::string after = a.table().read_record(recno);
                fire(member, dbc::TriggerKind::Update, recno, &before, &after);
            }
        });
        Outcome out;
        out.rows_affected = static_cast<std::uint32_t>(rows.size());
        return out;
    }

    Outcome exec(const Delete& s) {
        session::WorkArea& a = area_for(s.table);
        std::vector<std::uint32_t> rows = matching(a, s.where);
        const std::string member = member_of(a);
        std::uint32_t count = 0;
        atomically([&] {
            for (std::uint32_t recno : rows) {
                std::string before = a.table().read_record(recno);
                if (before[0] == '*') continue;  // already deleted (SET DELETED OFF)
                a.go(recno);
                a.delete_record();
                fire(member, dbc::TriggerKind::Delete, recno, &before, nullptr);
                ++count;
            }
        });
        Outcome out;
        out.rows_affected = count;
        return out;
    }

    Outcome exec(const AppendFrom& s) {
        session::WorkArea& a = current("APPEND FROM");
        std::string folder = catalog().folder;
        std::string name = utf8(s.file);
        std::string file = path::join(folder, name);
        if (path::is_absolute(name) || !path::is_within(folder, file))
            throw Error(err::kGeneric, "APPEND FROM: file " + s.file + " lies outside " + folder);
        std::vector<std::vector<Value>> rows = dbc::read_txt(a.table().fields(), file);
        const std::string member = member_of(a);
        atomically([&] {
            for (const std::vector<Value>& row : rows) {
                a.append_blank();
                for (std::size_t f = 0; f < row.size(); ++f)
                    if (!a.table().fields()[f].is_memo()) a.replace(static_cast<int>(f), row[f]);
                std::string image = a.table().read_record(a.recno());
                fire(member, dbc::TriggerKind::Insert, a.recno(), nullptr, &image);
            }
        });
        Outcome out;
        out.rows_affected = static_cast<std::uint32_t>(rows.size());
        return out;
    }

    Outcome exec(const Select& s) {
        session::WorkArea& a = area_for(s.table);
        table::Table& t = a.table();
        std::vector<std::string> names = long_names(a);
        std::vector<int> cols;
        if (s.columns.empty()) {
            for (int f = 0; f < t.field_count(); ++f) cols.push_back(f);
        } else {
            for (const std::string& c : s.columns) cols.push_back(field_of(a, names, c));
        }
        std::vector<std::pair<int, bool>> order;
        for (const OrderItem& o : s.order_by)
            order.emplace_back(field_of(a, names, o.column), o.descending);
        struct Row {
            std::vector<Value> shown;
            std::vector<Value> keys;
            bool deleted;
            std::uint32_t recno;
        };
        std::vector<Row> rows;
        for (std::uint32_t recno : matching(a, s.where)) {
            std::string image = t.read_record(recno);
            Row r;
            r.deleted = image[0] == '*';
            r.recno = recno;
            for (int f : cols) r.shown.push_back(t.decode(image.data(), f));
            for (auto& [f, desc] : order) r.keys.push_back(t.decode(image.data(), f));
            rows.push_back(std::move(r));
        }
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
            for (std::size_t i = 0; i < order.size(); ++i) {
                int c = compare_values(x.keys[i], y.keys[i]);
                if (c != 0) return order[i].second ? c > 0 : c < 0;
            }
            return false;
        });
        ResultSet rs;
        for (int f : cols) {
            rs.columns.push_back(text::lower(names[static_cast<std::size_t>(f)]));
            rs.fields.push_back(t.fields()[static_cast<std::size_t>(f)]);
        }
        for (Row& r : rows) {
            rs.rows.push_back(std::move(r.shown));
            rs.deleted.push_back(r.deleted);
            rs.recnos.push_back(r.recno);
        }
        Outcome out;
        out.rows_affected = static_cast<std::uint32_t>(rs.rows.size());
        out.result = std::move(rs);
        return out;
    }

    Executor& x_;
    SessionContext ctx_;
};

Executor::Executor(session::Session& session, dbc::Database* database, std::string folder,
                   ExecOptions options)
    : session_(session), options_(options) {
    catalog_.database = database;
    catalog_.folder = !folder.empty() ? std::move(folder)
                      : database      ? database->folder()
                                      : std::string(".");
    impl_ = std::make_unique<Impl>(*this);
}

Executor::~Executor() = default;

Outcome Executor::run(std::string_view statement) {
    return run(parse(statement));
}
Outcome Executor::run(const Statement& statement) {
    return impl_->run(statement);
}

}  // namespace zorp::engine::statements
