// procesarxml's steps: the engine and the master working set, the registry locked as a whole
// for the run (a refused lock tried once more), the run log named by the run moment, the
// reference files loaded, everything closed again.
#include "libs/zpcorreo/procesarxml.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/xml.h"

#include "engine/dbc/tags.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

namespace zorp::zpcorreo {

namespace {

constexpr std::string_view kMasterList = "oCollectionMaster";
constexpr std::string_view kRegistry = "Control_Transmision";

// Builds the empty cursor with a descending index on its first column, so a scan in that order
// meets the highest file name first. The key uses the name the table itself holds for that column,
// not the long name given to create_cursor.
void create_files_transferidos(runtime::Runtime& rt) {
    auto c = [](int width) {
        engine::table::FieldSpec s;
        s.type = 'C';
        s.width = width;
        return s;
    };
    runtime::Area& a = rt.create_cursor("files_transferidos", {c(44), c(10), c(8)},
                                        {"c_archivo", "c_fecha", "c_hora"});
    engine::dbc::tags::NewTag tag;
    tag.name = "archivo";
    tag.key = a.table().fields()[0].name;
    tag.descending = true;
    engine::dbc::tags::add(a.table(), tag);
    a.set_order("archivo");
}

// Opens the registry shared, ordered by archivo and table-buffered, when the working set left
// it closed (it always does: the master list skips it), and makes the equivalence table anew.
void open_registry(runtime::Runtime& rt, Xml& xml) {
    // A registry already open is left as it is, and the equivalence table is not remade. Each
    // early return below leaves the registry closed, which process_common_data then finds as a
    // null area.
    if (rt.area(kRegistry)) return;
    engine::dbc::Database* db = xml.open_dbc();
    if (!db) return;
    const auto member = db->table(kRegistry);
    if (!member) return;
    runtime::Area& a = xml.open_member(std::string(kRegistry), *member, false);
    a.set_order("archivo");
    xml.create_equivalences();
}

}  // namespace

// Type "1" gives Receive, "2" gives Ftp/Receive, and any other value, blank included, gives
// XML/Receive, all under gcrutacli.
std::string receive_folder(const runtime::Runtime& rt) {
    const std::string_view type = text::trim(rt.globals.gctipo_transmision);
    std::string rel = "XML/Receive";
    if (type == "1") rel = "Receive";
    if (type == "2") rel = "Ftp/Receive";
    return path::with_trailing_slash(path::join(rt.globals.gcrutacli, rel));
}

std::string common_data_log_name(const runtime::Runtime& rt, const LocalDateTime& moment) {
    const std::string unit(text::trim(rt.globals.gcsec_ejec));
    // Pads with zeros to six characters: "1234" becomes "001234", while a longer unit stays whole.
    // Testing the length first keeps the unsigned 6 - unit.size() from wrapping round.
    const std::string padded = unit.size() >= 6 ? unit : std::string(6 - unit.size(), '0') + unit;
    return std::string(kCommonDataModule) + "_" + padded +
           std::string(text::trim(rt.globals.gctipo_ue)) + "_" + compact_date_text(moment.date) +
           text::replace_all(time_text(moment), ":", "") + "_" +
           std::string(text::trim(rt.globals.gcversion_correo)) + ".LOG";
}

void process_common_data(runtime::Runtime& rt, Xml& xml, CorreoUE& correoue, Statements& run) {
    ProcedureScope scope("procesarxml");
    run("CREATE CURSOR files_transferidos", [&] { create_files_transferidos(rt); });
    run("inicia", [&] { xml.inicia("01"); });
    engine::session::Settings& settings = rt.session().settings();
    // Kept so that the single extra lock try applies to this run and the caller's setting returns
    // afterwards.
    const engine::io::LockWait reprocess = settings.reprocess;
    settings.reprocess = engine::io::LockWait::extra_tries(1);
    rt.work.WCmodulo = std::string(kCommonDataModule);
    // Must be set before actualiza_maestros runs, which takes its search folder from this work
    // variable.
    rt.work.WCPathRec = receive_folder(rt);
    run("arma_arreglo", [&] { xml.arma_arreglo(kCommonDataModule); });
    run("abre_tablas", [&] { xml.abre_tablas(kMasterList); });
    // A registry that cannot be opened is reported below as one in use.
    try {
        open_registry(rt, xml);
    } catch (const Unwind&) {
        // Unwind has to travel on to the caller; any other exception ends here and the run
        // continues with no registry.
        throw;
    } catch (...) {
    }

    runtime::Area* registry = rt.area(kRegistry);
    bool locked = false;
    // Stays false when the registry is not open, when the lock is refused, or when the step fails
    // before assigning.
    run("FLOCK", [&] { locked = registry && registry->work_area().lock_table(); });
    if (locked) {
        // One clock reading serves both the transfer moment and the log name, so the two cannot
        // differ.
        const LocalDateTime moment = rt.clock().now();
        rt.transfer_moment = {moment.date, time_text(moment)};
        rt.work.WCLogError = common_data_log_name(rt, moment);
        // zap_cursor returns true on error, so the merge runs only when it reported none; the
        // unlocking below follows either way.
        if (!xml.zap_cursor("")) run("actualiza_maestros", [&] { correoue.actualiza_maestros(); });
        run("UNLOCK ALL", [&] {
            for (const std::string& alias : rt.aliases())
                if (runtime::Area* a = rt.area(alias); a && !a->cursor) a->work_area().unlock();
        });
    } else {
        rt.ui().message(std::string(kRegistryBusyText), std::string(kRegistryBusyTitle),
                        ui::Icon::Exclamation);
    }
    settings.reprocess = reprocess;
    run("cierra_dbf 01", [&] { xml.cierra_dbf("01", kMasterList); });
    run("cierra_dbf 02", [&] { xml.cierra_dbf("02", kMasterList); });
    rt.close("files_transferidos");
    run("destruye", [&] { xml.destruye("01"); });
}

// Returns true when at least one file was merged as Loaded, even if others were rejected or
// locked.
bool CorreoUE::actualiza_maestros() {
    ProcedureScope scope("actualiza_maestros");
    Statements run = statements();
    std::optional<Xml> own;
    // The local engine is built only when the Runtime has none; `own` lives to the end of the
    // function, so the pointer stays valid.
    Xml* xml = rt_.oCorreoXML ? rt_.oCorreoXML : &own.emplace(rt_);
    run("cierra_dbf 01", [&] { xml->cierra_dbf("01", kMasterList); });
    const std::string tipo(text::trim(rt_.globals.gctipo_unidad));
    const std::string unit(text::trim(rt_.globals.gcsec_ejec));
    const std::string folder = rt_.work.WCPathRec;
    bool loaded = false;
    // With unit "001234" and type "02" the masks are FTDMA005000*02.XML, then FTDMA001234*02.XML.
    // The unit is only trimmed here, not padded as in the log name.
    for (const std::string& prefix : {std::string("FTDMA005000"), "FTDMA" + unit}) {
        const std::string mask = text::utf8(prefix + "*" + tipo + ".XML");
        for (const path::Entry& e : path::files_in(folder, mask)) {
            const std::string name = text::cp1252(e.name);
            const std::string& file = e.path;
            if (!path::exists(file)) continue;  // loaded already by the first pass
            // Takes the 34th to 36th characters of the name: "000" selects the element layout
            // "01", anything else the attribute layout "02". A name under 36 characters gives an
            // empty code and so "02".
            const std::string code = name.size() >= 36 ? name.substr(33, 3) : std::string();
            const std::string_view layout = code == "000" ? "01" : "02";
            rt_.lists.oCollectionFile.push_back(file);
            std::optional<LoadResult> result;
            // The merge is tried only after the reading step succeeded, and `result` is filled
            // only if the merge returns.
            if (run("msxml_loadxml", [&] { xml->msxml_loadxml(layout, file, kMasterList, false); }))
                run("dbc_loadxml_master", [&] { result = xml->dbc_loadxml_master(name); });
            if (!result) continue;  // not read or not merged: the file stays for a later run
            if (*result == LoadResult::Loaded) loaded = true;
            // Comes after the merge because dbc_loadxml_master is given the file's original name
            // to find its pending registrations. Rejected and Locked results are passed on here
            // too.
            run("RENAME", [&] { rename_by_result(file, *result); });
        }
    }
    run("cierra_dbf 01", [&] { xml->cierra_dbf("01", kMasterList); });
    return loaded;
}

}  // namespace zorp::zpcorreo
