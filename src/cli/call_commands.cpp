// The operation table of the libraries (call_operations.h): every operation `zorp call` and
// the installer's process runner can run, with its arguments and what it prints.
#include "cli/call_operations.h"
#include "libs/zprutina/regenerate.h"
#include "libs/zprutina/zorpmnt.h"
#include "platform/path.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zorp::cli {
namespace {

// Builds the table of operations that can be run by object and name, and looks entries up in it.
// Each entry joins its help text and argument bounds to a function that takes the shared Objects
// and the arguments, calls one of the three library objects and turns the answer into text. The
// bounds are only stored here: the functions index every required argument directly, so a caller
// must check the count against min_args and max_args before calling run. Optional arguments are
// read through a helper that gives an empty string when they are missing. Entries keep no state
// themselves, and errors from the libraries pass through to the caller.
std::string arg(const Args& a, std::size_t i) {
    return i < a.size() ? a[i] : std::string();
}
// The refresh actions the last run met that this build does not carry, one a line.
Result not_built(Objects& o) {
    // An empty list gives a Result without a value, which differs from a Result that holds an
    // empty text.
    if (o.rutina.not_built_actions.empty()) return {};
    std::string out;
    // The line break goes before every name but the first, so two names give two lines and no
    // break at the end.
    for (const std::string& n : o.rutina.not_built_actions)
        out += (out.empty() ? "" : "\n") + n + ": not part of this build";
    return out;
}

// Both answers are a Result with a value: false comes out as the word, not as an absent result.
Result logical(bool b) {
    return std::string(b ? "true" : "false");
}

}  // namespace

// Every operation `zorp call` can run. Operations of further library classes are added here.
const std::vector<Operation>& operations() {
    // Built once, on the first call, and kept until the program ends, so references to the table
    // and pointers to its entries stay valid. The order here is the order of the help. Each
    // function names Result as its return type because a bare `return {}` gives the compiler
    // nothing to deduce it from.
    static const std::vector<Operation> all = {
        {"rutina", "varmain", "", "create the system globals with their start values", 0, 0,
         [](Objects& o, const Args&) -> Result {
             o.rutina.varmain();
             return {};
         }},
        {"rutina", "releasevarmain", "", "release the system globals but the four that stay", 0, 0,
         [](Objects& o, const Args&) -> Result {
             o.rutina.releasevarmain();
             return {};
         }},
        {"rutina", "opendbc", "MODE",
         "0 open DATA/ZORP.DBC when none is open, 1 open it exclusive, 2 open the container "
         "file as the table ZORP",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             o.rutina.opendbc(a[0]);
             return {};
         }},
        {"rutina", "opentable", "NAME [ALIAS [TAG [REOPEN [MODE [BUFFERING]]]]]",
         "open a table of the database (or its SYS override file); prints whether it opened", 1, 6,
         [](Objects& o, const Args& a) -> Result {
             // Defaults depend on how many arguments came, not on their content: an empty fifth
             // argument stays an empty mode. With two arguments, NAME and ALIAS, the tag and the
             // reopen argument are passed as empty strings, the mode is EXCLUSIVE and the
             // buffering 1.
             const std::string mode = a.size() > 4 ? a[4] : "EXCLUSIVE";
             // Text that does not start with a number becomes 0 through atoi; 1 is used only when
             // the argument is missing.
             const int buffering = a.size() > 5 ? std::atoi(a[5].c_str()) : 1;
             return logical(
                 o.rutina.opentable(a[0], arg(a, 1), arg(a, 2), arg(a, 3), mode, buffering));
         }},
        {"rutina", "closetable", "", "close every open table and cursor", 0, 0,
         [](Objects& o, const Args&) -> Result {
             o.rutina.closetable();
             return {};
         }},
        {"rutina", "copyfile", "FROM TO",
         "replace TO by FROM and remove FROM (paths relative to the installation)", 2, 2,
         [](Objects& o, const Args& a) -> Result {
             // Arguments arrive in cp1252 while paths are handled as UTF-8, so both names are
             // converted before the call.
             o.rutina.copyfile(text::utf8(a[0]), text::utf8(a[1]));
             return {};
         }},
        {"rutina", "checkspace", "", "end the program when less than 10 MB are free", 0, 0,
         [](Objects& o, const Args&) -> Result {
             o.rutina.checkspace();
             return {};
         }},
        {"rutina", "install_xml", "", "check the XML parser component; prints the result", 0, 0,
         [](Objects& o, const Args&) -> Result { return logical(o.rutina.install_xml()); }},
        {"rutina", "zorpmnt", "ACTION [MODE]",
         "schema maintenance: ACTION 1 opens the database exclusively and brings it in line "
         "with the dictionary (MODE 1 every row, 2 the rows from the news date, other: asks); "
         "0 the about text, other the user's profile. With --dry-run it prints the "
         "statements it would run, in order, and changes nothing",
         1, 2,
         [](Objects& o, const Args& a) -> Result {
             // Lives only for this call. The library gets a pointer to it in a dry run alone;
             // otherwise the pointer is left as it was until it is cleared below.
             zprutina::SchemaPreview preview;
             if (o.dry_run) o.rutina.preview = &preview;
             // The maintenance of ACTION 1 needs the database open exclusively, and this happens
             // in a dry run too. The other actions go on without opening it here.
             if (a[0] == "1") o.rutina.opendbc("1");
             o.rutina.zorpmnt(a[0], arg(a, 1));
             // The pointer refers to a local variable, so it must be cleared before this function
             // returns; a later run on the same Objects would otherwise use a dead object.
             o.rutina.preview = nullptr;
             // A real run has no result. A dry run that finds nothing to do still returns one, an
             // empty text.
             if (!o.dry_run) return {};
             std::string out;
             for (const std::string& s : preview.statements)
                 out += (out.empty() ? "" : "\n") + text::utf8(s);
             return out;
         }},
        {"rutina", "updateversion", "MODE",
         "run the signed update archives of transfer, place the delivered executables, then "
         "the schema maintenance (1 everything, 2 news only)",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             o.rutina.updateversion(a[0]);
             return {};
         }},
        {"rutina", "upd_files", "KIND NAME FROM TO",
         "replace TO/NAME by FROM/NAME (KIND EX_: as NAME.EXE) and remove FROM/NAME", 4, 4,
         [](Objects& o, const Args& a) -> Result {
             // Makes a folder argument absolute in the sense of the run: it is joined to the
             // current folder and given a closing slash, the form in which both FROM and TO are
             // handed to upd_files.
             const auto folder = [&](const std::string& f) {
                 return path::with_trailing_slash(path::join(o.rt.current_folder, text::utf8(f)));
             };
             o.rutina.upd_files(a[0], text::utf8(a[1]), folder(a[2]), folder(a[3]));
             return {};
         }},
        {"rutina", "upd_severalprocesses", "PARM",
         "refresh the unit's data, every action in order (1 ends with the confirmation "
         "message); prints the actions this build does not carry",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             o.rutina.upd_severalprocesses(a[0]);
             // Must come after the run, since the list it reads is filled while the actions are
             // carried out.
             return not_built(o);
         }},
        {"rutina", "utility", "ACTION CAPTION",
         "run one refresh action by its exact name, showing CAPTION (an unknown name only "
         "shows it)",
         2, 2,
         [](Objects& o, const Args& a) -> Result {
             // The list belongs to the shared object and outlasts a call. Without clearing it,
             // names met by an earlier run would be printed as if this action had met them.
             o.rutina.not_built_actions.clear();
             o.rutina.utility(a[0], a[1]);
             return not_built(o);
         }},
        {"rutina", "regeneratedata", "ACTION MODE",
         "rebuild from the dictionary: ACTION 1 the tags, then relations and triggers, 5 the "
         "tags alone, 2 reindex, 3 pack; MODE 1 every row (full), 2 the news (incremental), "
         "other: asked; --dry-run lists the changes and makes none",
         2, 2,
         [](Objects& o, const Args& a) -> Result {
             // The real run ends here with no result; everything below serves the dry run only.
             if (!o.dry_run) {
                 o.rutina.regeneratedata(a[0], a[1]);
                 return {};
             }
             zprutina::RegenerationPlan plan;
             // Setting this pointer is what separates the dry run from the real one: the call
             // below is the same, with the same arguments. It points at a local, so it is reset
             // straight after the call.
             o.rutina.regeneration_plan = &plan;
             o.rutina.regeneratedata(a[0], a[1]);
             o.rutina.regeneration_plan = nullptr;
             std::string out;
             // Every change ends its own line and the count follows, so two changes give three
             // lines, the last being "2 changes, none made". With no changes the count line still
             // appears, with 0.
             for (const std::string& line : plan.changes) out += text::utf8(line) + "\n";
             out += fmt::format("{} changes, none made", plan.changes.size());
             return out;
         }},
        {"rutina", "createrelation", "MODE",
         "the relations of the dictionary (MODE 1 every row, 2 the news), with the database "
         "and the dictionary read first",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             // The order matters: the database is opened exclusively first, then 44 reads the
             // tables, fields and tags and 45 the relations, and only then can the relations be
             // built from those cursors.
             o.rutina.opendbc("1");
             o.correoue.lee_sys("44");
             o.correoue.lee_sys("45");
             // Only the exact text 2 limits the work to the news, counted from the creation date
             // in the globals, which must be set by then. Any other MODE, not just 1, takes every
             // row.
             o.rutina.createrelation(
                 a[0] == "2" ? zprutina::DateFilter::news(o.rt.globals.gdfecha_creacion_ini)
                             : zprutina::DateFilter::all());
             return {};
         }},
        {"rutina", "foreingkey", "CHILD KEY TAG PARENT",
         "the child's foreign key on KEY under TAG to the parent's primary key, when both are "
         "tables of the database and the parent has a tag TAG",
         4, 4,
         [](Objects& o, const Args& a) -> Result {
             // Only the database is opened here. The dictionary cursors are not read, because the
             // key, the tag and both tables come from the arguments.
             o.rutina.opendbc("1");
             o.rutina.foreingkey(a[0], a[1], a[2], a[3]);
             return {};
         }},
        {"rutina", "createtrigger", "",
         "load Correo/zorp.trg into the stored procedures, create or delete the tables' "
         "referential triggers by them, every relation restricting",
         0, 0,
         [](Objects& o, const Args&) -> Result {
             // Opens the database and reads the tables, fields and tags with 44, both before the
             // triggers are made. Unlike createrelation, it does not read the relations with 45.
             o.rutina.opendbc("1");
             o.correoue.lee_sys("44");
             o.rutina.createtrigger();
             return {};
         }},
        {"rutina", "validatedbc", "",
         "remove tables whose files are gone from the database, move foreign DBFs of Data to "
         "TEMP, validate",
         0, 0,
         [](Objects& o, const Args&) -> Result {
             o.rutina.validatedbc();
             return {};
         }},
        {"rutina", "procesarxml", "",
         "load the reference files of the receive folder into the master tables (the common "
         "files, then the unit's own), renaming each by its result, with the run log in Correo",
         0, 0,
         [](Objects& o, const Args&) -> Result {
             o.rutina.procesarxml();
             return {};
         }},
        {"rutina", "catch_txt", "",
         "run a waiting update archive of transfer, then apply every TXT update file there in "
         "name order (each in one transaction; an applied file is deleted, a failed or unknown "
         "one stays)",
         0, 0,
         [](Objects& o, const Args&) -> Result {
             o.rutina.catch_txt();
             return {};
         }},
        {"rutina", "update_oper_temp", "YEAR",
         "rebuild OPERACION_TEMP for YEAR from the operations and their phases", 1, 1,
         [](Objects& o, const Args& a) -> Result {
             o.rutina.update_oper_temp(a[0]);
             return {};
         }},
        {"correoue", "actualiza_maestros", "",
         "read and merge the reference files of WCPathRec (the engine and the master working "
         "set must be prepared); prints whether a file was loaded",
         0, 0,
         [](Objects& o, const Args&) -> Result {
             return logical(o.correoue.actualiza_maestros());
         }},
        {"correoue", "acumula_mfp", "KEY",
         "recompute the distributed amounts of the formulation ceilings of the stage KEY "
         "(ano_eje+sec_ejec+tipo_presupuesto) from the stage's expense and income lines",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             // The database is opened through the XML object before the amounts are worked out, so
             // this operation can be called by itself, without an opendbc before it.
             o.xml.open_dbc();
             o.correoue.acumula_mfp(a[0]);
             return {};
         }},
        {"correoue", "carga_fichas", "KEY",
         "carry the project and result sheets of KEY (ano_eje+tipo_ue+sec_ejec+"
         "tipo_presupuesto) into the next formulation stage where it has none yet",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             // Opens the database the same way as acumula_mfp, before the sheets are carried over.
             o.xml.open_dbc();
             o.correoue.carga_fichas(a[0]);
             return {};
         }},
        {"xml", "dbc_loadxml_master", "FILE",
         "merge the received rows of FILE (name without folder) into the master tables; prints "
         "the result code (0 loaded, 1 failed, 2 a record in use)",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             // The code is returned as a number in text, so 1 (failed) and 2 (a record in use) are
             // ordinary results here and not errors; a caller has to look at the text to tell them
             // from 0.
             return std::to_string(static_cast<int>(o.xml.dbc_loadxml_master(a[0])));
         }},
        {"xml", "inicia", "KIND", "start the XML engine (01 lists and folders, 02 zip components)",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             o.xml.inicia(a[0]);
             return {};
         }},
        {"xml", "destruye", "KIND", "shut the XML engine down (01 or 02)", 1, 1,
         [](Objects& o, const Args& a) -> Result {
             o.xml.destruye(a[0]);
             return {};
         }},
        {"xml", "asigna_variables", "",
         "set the system globals from the open configuration cursor c_Sys_Cont", 0, 0,
         [](Objects& o, const Args&) -> Result {
             // Works from the cursor c_Sys_Cont, so that cursor must already be open in the same
             // Objects; lee_sys with MODE 42 is the operation that reads it.
             o.xml.asigna_variables();
             return {};
         }},
        {"correoue", "lee_sys", "MODE",
         "read SYS into cursors: 42 the configuration (c_Sys_Cont), 43 the configuration into "
         "the globals, the menu catalogue and the default users (initial passwords from "
         "ZORP_ADMIN_PASSWORD and ZORP_PROCESS_PASSWORD), 44 the tables, fields and tags "
         "(c_Sys_File, "
         "c_Sys_Flds, c_Sys_Indi), 45 the relations (c_Sys_Rela), 46 the changes (c_Sys_Drop, "
         "c_Sys_Modi)",
         1, 1,
         [](Objects& o, const Args& a) -> Result {
             o.correoue.lee_sys(a[0]);
             return {};
         }},
        {"correoue", "registralog", "MESSAGE FILE", "append MESSAGE to the log FILE", 2, 2,
         [](Objects& o, const Args& a) -> Result {
             // Only the file name is converted and joined to the current folder. The message is
             // passed on in cp1252, as it came.
             o.correoue.registralog(a[0], path::join(o.rt.current_folder, text::utf8(a[1])));
             return {};
         }},
    };
    return all;
}

// Both parts must match, so lee_sys is found under correoue but not under rutina. The scan runs in
// table order and returns the first match. The pointer leads into the static table: it stays valid
// for the whole run and must not be deleted.
const Operation* find_operation(std::string_view object, std::string_view name) {
    for (const Operation& op : operations())
        if (text::iequal(op.object, object) && text::iequal(op.name, name)) return &op;
    return nullptr;
}

// Each operation takes two lines, the call with its arguments and then the indented help text.
// Since the text comes from the same table that is searched, a new entry shows up here without
// further work.
std::string operations_help() {
    std::string s = "Operations (OBJECT OPERATION ARGS):\n";
    for (const Operation& op : operations())
        s += fmt::format("  {} {} {}\n      {}\n", op.object, op.name, op.usage, op.help);
    return s;
}

}  // namespace zorp::cli
