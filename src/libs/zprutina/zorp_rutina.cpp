/*
 * Carries out the maintenance primitives the other steps rest on: opening and closing the database
 * and its tables, moving a file into place, resetting the globals and checking the free space.
 * Operations that touch tables or files pass their work as lambdas, each with a statement text, to
 * a runner from statements(); a lambda that fails reaches Error, whose answer continues or ends
 * the program. All lasting state sits in the Runtime, so order matters: opentable looks names up
 * in the database that opendbc left current, and without one it finds only override files.
 */
#include "libs/zprutina/zorp_rutina.h"

#include "engine/dbc/tags.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unique_name.h"

#include <type_traits>

namespace zorp::zprutina {
namespace {

using engine::session::Buffering;
using engine::session::OpenMode;
using engine::session::UseOptions;

constexpr std::string_view kDatabase = "DATA/ZORP.DBC";

// Case and surrounding blanks are ignored, so " shared " gives Shared; other text, empty included,
// falls to Default instead of failing.
OpenMode open_mode(std::string_view mode) {
    if (text::iequal(text::trim(mode), "EXCLUSIVE")) return OpenMode::Exclusive;
    if (text::iequal(text::trim(mode), "SHARED")) return OpenMode::Shared;
    return OpenMode::Default;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference the constructor stores
// stays valid.
Disk& ZorpRutina::real_disk() {
    static RealDisk disk;
    return disk;
}

ZorpRutina::ZorpRutina(runtime::Runtime& rt, Disk& disk) : rt_(rt), disk_(disk) {}

// The handler captures this object, so a runner must not outlive it; the methods here keep theirs
// as locals.
Statements ZorpRutina::statements() {
    return Statements([this](const FailedStep& f) { return Error(f); });
}

Resolution ZorpRutina::Error(const FailedStep& failed) {
    engine::session::WorkArea* current = rt_.session().current();
    ReportFields fields =
        report_fields(failed.error, current ? current->alias() : std::string(), rt_.clock().now());
    // A zero line or an empty statement means the step did not supply one, and the value from
    // report_fields stands.
    if (failed.line != 0) fields.line = failed.line;
    if (!failed.statement.empty()) fields.line_contents = failed.statement;
    const ui::Answer a = rt_.ui().message(handler_report(fields), std::string(kErrorReportTitle),
                                          ui::Icon::Information, ui::Buttons::OkCancel);
    // Any answer other than Ok cancels.
    if (a == ui::Answer::Ok) return Resolution::Continue;
    rt_.session().rollback_all();
    rt_.ui().clear_screen();
    return Resolution::Cancel;
}

void ZorpRutina::varmain(const OldSettings& old) {
    ProcedureScope scope("varmain");
    runtime::SystemGlobals& g = rt_.globals;
    // Starting from fresh globals matters for gcoldpath, which is built by appending: folders A
    // and B give "A;B", and a second call gives the same instead of a doubled list.
    g = runtime::SystemGlobals{};
    g.gcolddir = rt_.current_folder;
    g.gcoldtalk = old.talk;
    g.gcoldescape = old.escape;
    g.gcoldclasslib = old.classlib;
    g.gcoldcaption = old.caption;
    g.gcoldicon = old.icon;
    for (const std::string& p : rt_.search_path)
        g.gcoldpath += (g.gcoldpath.empty() ? "" : ";") + text::cp1252(p);
    // The installation folder with its separator, as the configuration later sets it; the XML
    // engine's folders hang from it even when no configuration is read.
    g.gcrutacli = path::with_trailing_slash(rt_.current_folder);
    g.glindicador_ovr = path::find(rt_.current_folder, "SYS/sys_cont.ovr").has_value();
    // The main window is not maximised: our programs have no main window of that kind.
}

void ZorpRutina::releasevarmain() {
    ProcedureScope scope("releasevarmain");
    runtime::SystemGlobals& g = rt_.globals;
    // The copy must be taken before the visit clears everything, because the four surviving
    // globals are put back from it.
    const runtime::SystemGlobals kept = g;
    // v is a reference, so decay_t strips it to get a type that can be built empty; each global is
    // reset to the default of its own type.
    g.visit([](const char*, auto& v) { v = std::decay_t<decltype(v)>{}; });
    g.gdfecha_creacion_ini = kept.gdfecha_creacion_ini;
    g.gctipo_ue = kept.gctipo_ue;
    g.gctipo_ue_bak = kept.gctipo_ue_bak;
    g.gctipo_pliego = kept.gctipo_pliego;
}

void ZorpRutina::opendbc(std::string_view mode) {
    ProcedureScope scope("opendbc");
    if (mode != "0" && mode != "1" && mode != "2") return;
    Statements run = statements();
    run("OPEN DATABASE DATA\\ZORP.DBC", [&] {
        const auto dbc = path::find(rt_.current_folder, kDatabase);
        if (!dbc)
            throw zorp::Error(err::kFileNotFound,
                              "File " + text::cp1252(path::join(rt_.current_folder, kDatabase)) +
                                  " does not exist",
                              "ZORP.DBC");
        // Mode "0" leaves a database that is already open as it is; with none open it goes on to
        // the same exclusive opening as "1".
        if (mode == "0" && rt_.database()) return;
        if (mode == "2") {
            UseOptions o;
            o.alias = "ZORP";
            o.mode = OpenMode::Exclusive;
            rt_.open(*dbc, o);
            return;
        }
        rt_.open_database(*dbc, /*exclusive=*/true);
    });
}

// The result is set as the last step of each branch, so a failure in opening, ordering or
// buffering that the user answers with OK returns false.
bool ZorpRutina::opentable(std::string_view name, std::string_view alias, std::string_view tag,
                           std::string_view reopen, std::string_view mode, int buffering) {
    ProcedureScope scope("opentable");
    bool opened = false;
    Statements run = statements();
    run("USE " + std::string(name), [&] {
        UseOptions o;
        o.alias = std::string(text::trim(alias).empty() ? text::trim(name) : text::trim(alias));
        o.mode = open_mode(mode);
        o.again = !text::trim(reopen).empty();
        engine::dbc::Database* db = rt_.database();
        if (const auto member = db ? db->table(text::trim(name)) : std::nullopt) {
            std::vector<std::string> columns;
            for (const auto& f : db->fields(member->name)) columns.push_back(f.name);
            runtime::Area& a = rt_.open(db->table_file(*member), o, std::move(columns));
            // The dictionary's names can stand for the file's fields only one to one; if the
            // counts differ, say 12 names for 11 fields, they are dropped.
            if (static_cast<int>(a.columns.size()) != a.table().field_count()) a.columns.clear();
            std::string order(text::trim(tag));
            if (order.empty() && !member->primary_tag.empty()) {
                const auto tags = engine::dbc::tags::list(a.table());
                // Indexes 0 to 14 are searched: a primary tag in sixteenth place is not found, and
                // the table opens with no order set.
                for (std::size_t i = 0; i < tags.size() && i < 15; ++i)
                    if (text::iequal(tags[i].name, member->primary_tag)) order = tags[i].name;
            }
            a.primary_tag = member->primary_tag;
            if (!order.empty()) a.set_order(order);
            // A value outside 1 to 5 is skipped, and the table keeps the buffering it was opened
            // with.
            if (buffering >= 1 && buffering <= 5)
                a.work_area().set_buffering(static_cast<Buffering>(buffering));
            rt_.session().select(a.alias);
            opened = true;
            return;
        }
        // Not a table of the database: the dictionary's override file, if there is one.
        const std::string plain(text::trim(name));
        // The name becomes part of a path below, so one that is not a plain file name ends here
        // with nothing opened.
        if (!path::is_plain_name(plain)) return;
        const auto ovr = path::find(rt_.current_folder, "SYS/" + text::utf8(plain) + ".OVR");
        if (!ovr) return;
        // The caller's alias is replaced here, and tag and buffering are not applied to an
        // override file. The comparison is case-sensitive: "sys_cont" opens as "c_sys_cont".
        o.alias = plain == "SYS_CONT" ? plain : "c_" + plain;
        runtime::Area& a = rt_.open(*ovr, o);
        rt_.session().select(a.alias);
        opened = true;
    });
    return opened;
}

void ZorpRutina::closetable() {
    ProcedureScope scope("closetable");
    Statements run = statements();
    // Each alias is a statement of its own, so after OK on a failed close the remaining ones are
    // still closed.
    for (const std::string& alias : rt_.aliases())
        run("USE IN " + alias, [&] { rt_.close(alias); });
}

void ZorpRutina::copyfile(const std::string& from, const std::string& to) {
    ProcedureScope scope("copyfile");
    Statements run = statements();
    run("COPY FILE", [&] {
        const std::string source = path::join(rt_.current_folder, from);
        // A missing source is a normal case and raises no error.
        if (!path::is_file(source)) return;
        const std::string target = path::join(rt_.current_folder, to);
        // Copied under a temporary name and renamed: the target is the old file or the whole
        // new one, never a part.
        const std::string partial = target + "." + unique_name() + ".partial";
        try {
            files::copy(source, partial);
            files::rename(partial, target);
        } catch (...) {
            files::remove(partial);
            throw;
        }
        // Reached only after the rename succeeded; an earlier failure leaves the source for
        // another attempt.
        files::remove(source);
    });
}

void ZorpRutina::checkspace() {
    ProcedureScope scope("checkspace");
    // The limit is inclusive: 10,485,760 free bytes pass, one byte less ends the program.
    if (disk_.free_bytes(rt_.current_folder) >= kMinimumFreeSpace) return;
    rt_.ui().message("Espacio Insuficiente", "Sistema no se puede ejecutar...", ui::Icon::Question,
                     ui::Buttons::Ok);
    rt_.globals.visit([](const char*, auto& v) { v = std::decay_t<decltype(v)>{}; });
    // Open transactions are undone while their tables are still open, then the tables and last the
    // database are closed.
    rt_.session().rollback_all();
    for (const std::string& alias : rt_.aliases()) rt_.close(alias);
    rt_.close_database();
    // Thrown outside any statement runner, so Error never offers to continue.
    throw ProgramEnd("Espacio Insuficiente");
}

bool ZorpRutina::install_xml() {
    ProcedureScope scope("install_xml");
    if (parser_present()) return true;
    bool result = false;
    Statements run = statements();
    run("MESSAGEBOX", [&] {
        rt_.ui().message(cp1252("El Sistema ha detectado que faltan las Liberias XML\r\n\r\n"
                                "Se procederá con la Instalación"),
                         "Alerta", ui::Icon::Warning, ui::Buttons::Ok);
    });
    run("RUN MSXML_2\\msxml2.bat", [&] {
        const auto folder = path::find(rt_.current_folder, "MSXML_2");
        if (!folder || !path::find(*folder, "msxml2.msi")) return;
        const auto bat = path::find(*folder, "msxml2.bat");
        if (!bat) return;
        // The component's own installer script, delivered with the installation.
        start_program("/bin/sh", {*bat}, *folder).detach();
        // True means the installer was started, not that it finished; running out of time below
        // does not change it.
        result = true;
        // The deadline uses the monotonic clock, so a change of the system time cannot stretch or
        // cut the wait. The default 300 s is 300,000 ms, or about 600 checks at 500 ms.
        const std::int64_t until =
            rt_.clock().monotonic_ms() +
            std::chrono::duration_cast<std::chrono::milliseconds>(component_wait).count();
        while (path::find(*folder, "msxml2.txt") && rt_.clock().monotonic_ms() < until)
            rt_.clock().sleep_for(std::chrono::milliseconds(500));
        // The check of an old operating system version that needs a further installer does
        // not apply here: ours never reports itself as that version.
    });
    // Outside the runner's steps, so the pause also comes when no installer was found.
    rt_.ui().pause(std::chrono::seconds(15), true);
    return result;
}

}  // namespace zorp::zprutina
