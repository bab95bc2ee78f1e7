// Container rules over a session (container_rules.h).
#include "engine/session/container_rules.h"

#include "engine/dbc/ddl.h"
#include "engine/dbc/ri.h"
#include "engine/dbc/table_names.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace zorp::engine::session {
namespace {

// Gives two spellings of one path the same text, so callers can compare files with ==. It works on
// the text of the path: "/d/x/../a.dbf" becomes "/d/a.dbf", symbolic links are not followed, and a
// path that cannot be made absolute comes back as given.
std::string absolute(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// The member tables as the referential procedures reach them: through the session's work
// areas, each left where its pointer was.
class SessionTables final : public dbc::RiTables {
  public:
    SessionTables(Session& session, dbc::Database& db) : session_(session), db_(db) {}

    table::Table& table(std::string_view member) override { return area(member).table(); }
    void mark_deleted(std::string_view member, std::uint32_t recno) override {
        at_row(area(member), recno, [](WorkArea& a) { a.delete_record(); });
    }
    void replace(std::string_view member, std::uint32_t recno, int field,
                 const Value& value) override {
        at_row(area(member), recno, [&](WorkArea& a) { a.replace(field, value); });
    }

  private:
    // Finds the member's table among the open areas by its file, so one opened under another alias
    // is used as it is. Otherwise the table is opened shared. A name that is not in the database
    // throws.
    WorkArea& area(std::string_view member) {
        const auto m = db_.table(member);
        if (!m)
            throw Error(err::kFileNotFound,
                        "table " + std::string(member) + " is not part of database " + db_.name());
        const std::string path = absolute(db_.table_file(*m));
        for (WorkArea* a : session_.areas())
            if (absolute(a->table().storage().name(table::Part::Data)) == path) return *a;
        UseOptions o;
        // The member's own name may already be the alias of an area on another file: with "orders"
        // taken, this one opens as "RI_orders".
        o.alias = session_.find(m->name) ? "RI_" + m->name : m->name;
        o.mode = OpenMode::Shared;
        // Remembered because opening a table may change the current area, and the code that caused
        // the write expects its own to stay selected.
        WorkArea* before = session_.current();
        WorkArea& a = session_.use(path, o);
        if (before) session_.select(before->alias());
        return a;
    }
    template <class Fn>
    static void at_row(WorkArea& a, std::uint32_t recno, Fn&& fn) {
        // Position and end-of-file state are read before go() moves the pointer. With the pointer
        // on 7 and a change to row 3, the area goes to 3, runs fn, then returns to 7.
        const bool was_eof = a.eof();
        const std::uint32_t was = a.recno();
        a.go(recno);
        fn(a);
        if (!was_eof && was <= a.record_count()) a.go(was);
    }

    Session& session_;
    dbc::Database& db_;
};

// Applies the container's defaults, rules and triggers to one member table. What the container
// says is cached in Meta until the database's generation changes, while compiled rules are kept by
// their text.
class MemberRules final : public TableRules {
  public:
    MemberRules(Session& session, dbc::Database& db, const expr::Context& context,
                std::string member, std::shared_ptr<SessionTables> tables)
        : session_(session),
          db_(db),
          context_(context),
          member_(std::move(member)),
          tables_(std::move(tables)) {}

    // All values are worked out before the first one is put, so a default that throws leaves the
    // image untouched.
    void defaults(table::Table& t, char* image, const std::vector<int>& given) override {
        Meta& m = meta();
        std::vector<std::pair<int, Value>> values;
        bool failed = !m.member || m.fields.size() != static_cast<std::size_t>(t.field_count());
        if (!failed) {
            try {
                if (!m.defaults_compiled) {
                    for (std::size_t f = 0; f < m.fields.size(); ++f)
                        if (!m.fields[f].default_expr.empty())
                            m.defaults.emplace_back(
                                static_cast<int>(f),
                                expr::Expression::compile(m.fields[f].default_expr));
                    // Set only after the whole loop: if one expression fails to compile, the flag
                    // stays false and the partial list is cleared below, so a later call does not
                    // add the same fields twice.
                    m.defaults_compiled = true;
                }
                // Only the compiled expressions are cached. Each call evaluates them again, since
                // the result may depend on the context.
                for (const auto& [f, e] : m.defaults) values.emplace_back(f, e.evaluate(context_));
            } catch (const Error&) {
                failed = true;
            }
        }
        // A member no longer there, or a default that fails: the uncached reading, which
        // gives nothing or reports the failing column as always.
        if (failed) {
            m.defaults.clear();
            m.defaults_compiled = false;
            values = dbc::default_values(db_, member_, t, context_);
        }
        // Fields the caller supplied keep their value: with defaults for fields 1 and 2 and
        // `given` holding 0 and 2, only field 1 is filled.
        for (const auto& [f, v] : values)
            if (std::find(given.begin(), given.end(), f) == given.end()) t.put(image, f, v);
    }

    // Field rules run first, in column order, and the row rule last. The first violation throws,
    // so a record breaking both kinds reports the field.
    void check(table::Table& t, const char* image, std::uint32_t recno) override {
        const Meta& m = meta();
        if (!m.member) (void)db_.fields(member_);  // reports the member missing
        const std::vector<dbc::FieldMeta>& fields = m.fields;
        const std::vector<dbc::RuleMeta>& rules = m.rules;
        if (fields.size() != static_cast<std::size_t>(t.field_count())) return;
        const std::vector<std::string>& names = m.names;
        // The rules read the image being written through this row, not the record the table stands
        // on.
        const table::RecordRow row = dbc::image_row(t, image, recno);
        for (std::size_t f = 0; f < rules.size(); ++f) {
            if (rules[f].expression.empty()) continue;
            if (!compiled(t, rules[f].expression, names).evaluate_logical(row, context_))
                throw Error(
                    err::kFieldRuleViolated,
                    !rules[f].message.empty()
                        ? rules[f].message
                        : "Field " + fields[f].name + " validation rule is violated",
                    "table " + member_ + ", field " + fields[f].name + ": " + rules[f].expression);
        }
        const dbc::RuleMeta& rule = m.row_rule;
        if (!rule.expression.empty() &&
            !compiled(t, rule.expression, names).evaluate_logical(row, context_))
            throw Error(err::kRowRuleViolated,
                        !rule.message.empty() ? rule.message : "Record validation rule is violated",
                        "table " + member_ + ": " + rule.expression);
    }

    bool has_trigger(Write kind) override {
        const Meta& m = meta();
        return m.table && !m.table->triggers[static_cast<std::size_t>(trigger_kind(kind))].empty();
    }

    const std::vector<std::string>& column_names() override {
        if (!names_) {
            names_.emplace();
            for (const dbc::FieldMeta& f : db_.fields(member_)) names_->push_back(f.name);
        }
        return *names_;
    }

    void after(Write kind, std::uint32_t recno, const char* old_image,
               const char* new_image) override {
        // The procedures run the triggers of the rows they change themselves.
        Session::RulesSuspended suspended(session_);
        // `suspended` is a named object so that it lasts until this call returns, covering the
        // writes the procedures make through tables_.
        dbc::fire_trigger(db_, *tables_, member_, trigger_kind(kind), recno, old_image, new_image,
                          context_);
    }

  private:
    // What the container says of the member, read again whenever its rows may have changed
    // (each write would otherwise search the whole container several times).
    struct Meta {
        std::uint64_t generation = 0;
        bool member = false;
        std::optional<dbc::MemberTable> table;
        std::vector<dbc::FieldMeta> fields;
        std::vector<dbc::RuleMeta> rules;
        dbc::RuleMeta row_rule;
        std::vector<std::string> names;
        // Kept apart from the list, because a member without default expressions has an empty list
        // even once compiled.
        bool defaults_compiled = false;
        std::vector<std::pair<int, expr::Expression>> defaults;
    };
    // The reference is good until a later call finds a new generation and replaces the contents.
    Meta& meta() {
        if (meta_ && meta_->generation == db_.generation()) return *meta_;
        Meta m;
        // Taken before the reads: a change arriving during them leaves an older number here, and
        // the next call reads again.
        m.generation = db_.generation();
        m.table = db_.table(member_);
        m.member = m.table.has_value();
        if (m.member) {
            m.fields = db_.fields(member_);
            m.rules = db_.field_rules(member_);
            m.row_rule = db_.row_rule(member_);
            for (const dbc::FieldMeta& f : m.fields) m.names.push_back(f.name);
        }
        // Moved in only when complete. If a read above throws, the former Meta stays with its old
        // generation and the next call tries again.
        meta_ = std::move(m);
        return *meta_;
    }

    static dbc::TriggerKind trigger_kind(Write kind) {
        switch (kind) {
            case Write::Insert:
                return dbc::TriggerKind::Insert;
            case Write::Update:
                return dbc::TriggerKind::Update;
            case Write::Delete:
                break;
        }
        return dbc::TriggerKind::Delete;
    }
    // Rules are compiled once per text: the container may change them between writes.
    const expr::Expression& compiled(table::Table& t, const std::string& source,
                                     const std::vector<std::string>& names) {
        // A changed rule text simply gets a new entry. Adding to a std::map moves no other entry,
        // so references returned earlier stay valid.
        auto it = compiled_.find(source);
        if (it == compiled_.end())
            it = compiled_.emplace(source, dbc::compile_on(t, source, member_, names)).first;
        return it->second;
    }

    Session& session_;
    dbc::Database& db_;
    const expr::Context& context_;
    std::string member_;
    std::shared_ptr<SessionTables> tables_;
    std::map<std::string, expr::Expression> compiled_;
    std::optional<std::vector<std::string>> names_;  // read once: a structure change reopens
    std::optional<Meta> meta_;
};

}  // namespace

// The provider and the rules it makes keep references to the session, database and context, so all
// three must outlive them. The SessionTables object is shared and lives as long as any holder.
RulesProvider container_rules(Session& session, dbc::Database& db, const expr::Context& context) {
    auto tables = std::make_shared<SessionTables>(session, db);
    // `path` must already be absolute and normalized, as it is compared unchanged with the result
    // of absolute(). A file that is no member's gives a null pointer.
    return [&session, &db, &context, tables](const std::string& path) {
        std::shared_ptr<TableRules> rules;
        const std::string file = path::file_name(path);
        for (const dbc::MemberTable& m : db.tables()) {
            // Resolving every member's path would list the folder once per member.
            const std::string member_file = path::file_name(path::slashes(utf8(m.path)));
            // A cheap filter on the file name alone. A member with no stored path cannot be ruled
            // out this way and goes on to the full comparison.
            if (!m.path.empty() && !path::same_name(member_file, file)) continue;
            // The full path decides, since tables in different folders may share a file name.
            if (absolute(db.table_file(m)) == path) {
                rules = std::make_shared<MemberRules>(session, db, context, m.name, tables);
                break;
            }
        }
        return rules;
    };
}

}  // namespace zorp::engine::session
