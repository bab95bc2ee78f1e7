/*
 * Carries out the statements that define data, open and close tables and databases, and change
 * session settings, and sets up and winds down the Executor around them. Text is parsed first,
 * then Impl::run picks the matching exec overload. Handlers that change tables refuse to run
 * inside a transaction, and those that need the table alone borrow it through with_exclusive,
 * alter_table or on_table_in_use before calling the dbc function that does the work. The catalog's
 * database pointer and the session's rules provider are shared state: opening or closing a
 * database must change both together, and the rules must be replaced before the context they use
 * goes away.
 */
#include "engine/statements/executor_impl.h"

#include "engine/session/container_rules.h"

#include "engine/dbc/ddl.h"
#include "engine/dbc/tags.h"
#include "engine/dbc/validate.h"
#include "engine/statements/parser.h"

namespace zorp::engine::statements {

// --- Data definition, work areas and settings ---

Outcome Executor::Impl::exec(const CreateTable& s) {
    no_transaction("CREATE TABLE");
    dbc::create_table(catalog(), s.table, s.columns);
    return {};
}

Outcome Executor::Impl::exec(const DropTable& s) {
    no_transaction("DROP TABLE");
    // Resolved while the table still exists: after the drop its name may no longer lead to a path,
    // and the closing loop finds areas by path, whatever their alias.
    std::string path = catalog().table_path(s.table);
    // The exclusive opening (this session's own when it has one), held until the files are
    // gone, keeps every other process out; then the areas on the dropped table close.
    with_exclusive(s.table, [&](table::Table& t, const std::string&) {
        dbc::drop_table(catalog(), t, s.table);
    });
    while (session::WorkArea* a = area_with_path(path)) session().close(a->alias());
    return {};
}

// As in the other ALTER TABLE handlers, alter_table refuses a transaction and then hands over the
// exclusively opened table with its name: the container's name for a member, the plain name
// otherwise.
Outcome Executor::Impl::exec(const AddColumn& s) {
    return alter_table(s.table, [&](table::Table& t, const std::string& name) {
        dbc::add_column(catalog(), t, name, s.column);
    });
}

Outcome Executor::Impl::exec(const AlterColumn& s) {
    return alter_table(s.table, [&](table::Table& t, const std::string& name) {
        dbc::alter_column(catalog(), t, name, s.column);
    });
}

Outcome Executor::Impl::exec(const AlterDefault& s) {
    return alter_table(s.table, [&](table::Table& t, const std::string& name) {
        dbc::set_column_default(catalog(), t, name, s.column, s.default_expr);
    });
}

Outcome Executor::Impl::exec(const DropColumn& s) {
    return alter_table(s.table, [&](table::Table& t, const std::string& name) {
        dbc::drop_column(catalog(), t, name, s.column);
    });
}

Outcome Executor::Impl::exec(const AddPrimaryKey& s) {
    return alter_table(s.table, [&](table::Table& t, const std::string& name) {
        dbc::add_primary_key(catalog(), t, name, s.key.text, s.tag);
    });
}

Outcome Executor::Impl::exec(const DropPrimaryKey& s) {
    return alter_table(s.table, [&](table::Table& t, const std::string& name) {
        dbc::drop_primary_key(catalog(), t, name);
    });
}

// Only the child table is taken for exclusive use here; the parent is passed on by name and tag.
Outcome Executor::Impl::exec(const AddForeignKey& s) {
    return alter_table(s.table, [&](table::Table& t, const std::string& name) {
        dbc::add_foreign_key(catalog(), t, name, s.key.text, s.tag, s.parent, s.parent_tag);
    });
}

Outcome Executor::Impl::exec(const DropForeignKey& s) {
    return alter_table(s.table, [&](table::Table& t, const std::string& name) {
        dbc::drop_foreign_key(catalog(), t, name, s.tag);
    });
}

// Goes straight to the catalog by table name: unlike the ALTER TABLE handlers, it neither takes
// the table exclusively nor closes any area on it.
Outcome Executor::Impl::exec(const CreateTrigger& s) {
    no_transaction("CREATE TRIGGER");
    dbc::create_trigger(catalog(), s.table, s.kind, s.expression.text);
    return {};
}

Outcome Executor::Impl::exec(const DeleteTrigger& s) {
    no_transaction("DELETE TRIGGER");
    dbc::delete_trigger(catalog(), s.table, s.kind);
    return {};
}

// Works on the table in the current area, not on one the statement names. The filter stays at its
// default when the statement has no such clause.
Outcome Executor::Impl::exec(const IndexOn& s) {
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

Outcome Executor::Impl::exec(const DeleteTag& s) {
    no_transaction("DELETE TAG");
    session::WorkArea& a = current("DELETE TAG");
    // The area must stop ordering by a tag before that tag goes. Clearing it first also means
    // with_exclusive records an empty order and reopens the area without looking for the deleted
    // tag. An order on another tag is kept unless all tags go.
    if (!a.order().empty() && (s.all || text::iequal(a.order(), s.tag))) a.set_order("");
    on_table_in_use("DELETE TAG", [&](table::Table& t, const std::string& name) {
        if (s.all)
            dbc::delete_all_tags(catalog(), t, name);
        else
            dbc::delete_tag(catalog(), t, name, s.tag);
    });
    return {};
}

Outcome Executor::Impl::exec(const Pack&) {
    no_transaction("PACK");
    // An area already held exclusively is packed in place and then moved to the top, since record
    // numbers may have changed. A shared one is closed and reopened around the change by
    // with_exclusive.
    on_table_in_use("PACK", [](table::Table& t, const std::string&) { t.pack(); });
    return {};
}

Outcome Executor::Impl::exec(const Reindex&) {
    no_transaction("REINDEX");
    on_table_in_use("REINDEX", [](table::Table& t, const std::string&) { dbc::tags::rebuild(t); });
    return {};
}

Outcome Executor::Impl::exec(const Zap&) {
    no_transaction("ZAP");
    on_table_in_use("ZAP", [](table::Table& t, const std::string&) { t.zap(); });
    return {};
}

Outcome Executor::Impl::exec(const ValidateDatabase& s) {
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

Outcome Executor::Impl::exec(const Use& s) {
    // USE without a table closes the current area, and does nothing when there is none.
    if (s.table.empty()) {
        if (session::WorkArea* a = session().current()) session().close(a->alias());
        return {};
    }
    std::string name = dbc::Catalog::plain_name(s.table);
    session::UseOptions o;
    o.alias = s.alias.empty() ? name : s.alias;
    // An explicit EXCLUSIVE or SHARED wins; without one the executor's own option decides. So with
    // options_.exclusive true, a USE that says SHARED still opens shared.
    if (s.exclusive)
        o.mode = *s.exclusive ? session::OpenMode::Exclusive : session::OpenMode::Shared;
    else
        o.mode = x_.options_.exclusive ? session::OpenMode::Exclusive : session::OpenMode::Shared;
    o.order = s.order;
    // An alias names one area at a time, so whatever holds it is closed first. With no alias given
    // the table name serves, so a second USE of the same table replaces the area of that name.
    if (session::WorkArea* a = session().find(o.alias)) session().close(a->alias());
    session().use(catalog().table_path(name), o);
    return {};
}

Outcome Executor::Impl::exec(const OpenDatabaseCommand& s) {
    // The name is joined to the catalog's folder and then checked, so a name that leads out of the
    // folder is refused before anything is opened.
    const std::string file = path::join(catalog().folder, utf8(s.name));  // ".dbc" added
    if (!path::is_within(catalog().folder, file))
        throw Error(err::kGeneric,
                    "OPEN DATABASE: " + s.name + " lies outside " + catalog().folder);
    const bool exclusive = s.exclusive.value_or(x_.options_.exclusive);
    dbc::Database& db =
        databases_.open(file, exclusive ? session::OpenMode::Exclusive : session::OpenMode::Shared);
    // The catalog only points at the database, which databases_ keeps. Names resolve to its
    // members from here on, while the folder for free tables stays as it was. The rules are then
    // built on this database, replacing those of the one before.
    catalog().database = &db;
    session().set_rules(session::container_rules(session(), db, ctx_));
    return {};
}

Outcome Executor::Impl::exec(const CloseDatabases&) {
    // Member tables close before their database; an area with pending changes refuses (1545).
    for (session::WorkArea* a : session().areas()) session().close(a->alias());
    // Rules and catalog pointer both refer to the database, so they are cleared before it closes;
    // otherwise a later write or name lookup would reach a closed database.
    session().set_rules({});
    catalog().database = nullptr;
    databases_.close_current();
    return {};
}

Outcome Executor::Impl::exec(const SetOption& s) {
    // Everything other than DELETED lands in the exact setting, so a further option needs a branch
    // of its own here.
    if (s.option == "DELETED")
        session().settings().deleted = s.on;
    else
        session().settings().exact = s.on;
    return {};
}

Outcome Executor::Impl::exec(const SetReprocess& s) {
    // A reference into the session's settings: assigning to it changes the wait in place. The
    // count means extra tries or seconds depending on the kind, and the automatic kind ignores it.
    io::LockWait& wait = session().settings().reprocess;
    switch (s.kind) {
        case SetReprocess::Kind::Tries:
            wait = io::LockWait::extra_tries(s.count);
            break;
        case SetReprocess::Kind::Seconds:
            wait = io::LockWait::timed(std::chrono::seconds(s.count));
            break;
        case SetReprocess::Kind::Automatic:
            wait = io::LockWait::automatic();
            break;
    }
    return {};
}

// While this level is open no_transaction refuses data definition. Row statements still open a
// further level of their own in atomically, so one that fails undoes its own changes and leaves
// the earlier ones pending.
Outcome Executor::Impl::exec(const BeginTransaction&) {
    session().begin_transaction();
    return {};
}

Outcome Executor::Impl::exec(const EndTransaction&) {
    session().end_transaction();
    return {};
}

Outcome Executor::Impl::exec(const Rollback&) {
    session().rollback();
    return {};
}

// The provider and its generation are captured before the body can install other rules, as the
// destructor compares against them.
Executor::Executor(session::Session& session, dbc::Database* database, std::string folder,
                   ExecOptions options)
    : session_(session),
      options_(options),
      found_rules_(session.rules_provider()),
      found_generation_(session.rules_generation()) {
    catalog_.database = database;
    catalog_.clock = &session.clock();
    // A given folder wins, then the database's folder, then the current directory.
    catalog_.folder = !folder.empty() ? std::move(folder)
                      : database      ? database->folder()
                                      : std::string(".");
    // Must exist before set_rules below, because the container's rules are given the context that
    // lives inside it.
    impl_ = std::make_unique<Impl>(*this);
    // The container's rules apply to every write of the session's work areas, the
    // statements' included.
    if (database)
        session_.set_rules(session::container_rules(session_, *database, impl_->context()));
}

// The body runs before impl_ is destroyed, so rules that use its context are replaced while that
// context still exists. An unchanged generation means nobody set rules in the meantime, and the
// session is left alone.
Executor::~Executor() {
    // The rules this executor installed (its database's, OPEN DATABASE's) end with it; whoever
    // made the session keeps the rules it had.
    if (session_.rules_generation() != found_generation_) session_.set_rules(found_rules_);
}

// A statement that does not parse throws here, before any table or setting is touched.
Outcome Executor::run(std::string_view statement) {
    return run(parse(statement));
}
Outcome Executor::run(const Statement& statement) {
    return impl_->run(statement);
}

}  // namespace zorp::engine::statements
