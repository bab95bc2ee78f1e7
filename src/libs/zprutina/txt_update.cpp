// catch_txt, upd_txt, txt_to_dbf and copyreg: the TXT update files of the transfer folder
// applied to their tables (docs/architecture.md, "TXT updates"). Each file is read and checked
// whole before anything changes; then one transaction holds everything the file does (the
// clearing of its years, its lines, the cascades, OPERACION_TEMP), so a kill or a failed
// commit leaves every table as before the file, and the file stays for the next run.
#include "libs/zprutina/txt_update.h"

#include "archive/update_archive.h"
#include "engine/dbc/tags.h"
#include "engine/dbc/txt_import.h"
#include "libs/zprutina/txt_update_internal.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace zorp::zprutina {

namespace txt {

// Built once, on the first call, and kept for the life of the program, so the pointers given out
// by target_of stay valid. Some tables appear under two prefixes with the same tag and key but
// different extra work: TABLA_18_01 clears years, while TABLA_18_11 cascades deletions, both on
// OPERACION.
const std::vector<Target>& targets() {
    static const std::vector<Target> kTargets = [] {
        const std::vector<std::string_view> operacion = {"ano_eje", "operacion"};
        const std::vector<std::string_view> fase = {"ano_eje", "operacion", "ciclo", "fase"};
        const std::vector<std::string_view> asiento = {"ano_eje", "operacion", "ciclo",
                                                       "fase",    "tipo_ctb",  "nro_asiento"};
        // The longer keys extend the shorter ones: six fields for an entry, nine with the account
        // fields, thirteen with the four ue2 fields. A change to asiento therefore reaches the
        // account keys too.
        std::vector<std::string_view> cuenta = asiento;
        cuenta.insert(cuenta.end(), {"mayor", "sub_cta", "tipo_d_h"});
        std::vector<std::string_view> cuenta_ue2 = cuenta;
        cuenta_ue2.insert(cuenta_ue2.end(),
                          {"nro_asiento_ue2", "mayor_ue2", "sub_cta_ue2", "tipo_d_h_ue2"});
        const std::vector<std::string_view> to = {"ano_eje", "ciclo", "clasificador"};
        const std::vector<std::string_view> to_detalle = {
            "ano_eje", "ciclo", "clasificador", "codigo_operacion", "asiento", "nro_registro"};
        const std::vector<std::string_view> validacion = {"ano_ctb", "codigo_01", "secuencia_01"};
        return std::vector<Target>{
            {"TABLA_07_01", "TIPO_COMPLEMENTARIA", "TIPO", {"ano_eje", "tipo_complementaria"}},
            {"TABLA_07_02",
             "ELEMENTO_COMPLEMENTARIA",
             "ELEMENTO",
             {"ano_eje", "tipo_complementaria", "elemento_complementaria"}},
            {"TABLA_18_01", "OPERACION", "OPERACION", operacion, Extra::ClearYear},
            {"TABLA_18_02", "OPERACION_FASE", "OPER_FASE", fase, Extra::RebuildTemp},
            {"TABLA_18_03", "OPERACION_ASIENTO", "OPER_ASIE", asiento},
            {"TABLA_18_04", "OPERACION_CUENTA", "OPER_CTA", cuenta},
            {"TABLA_18_05", "OPERACION_CUENTA_UE2", "OPER_CTAUE", cuenta_ue2},
            {"TABLA_18_11", "OPERACION", "OPERACION", operacion, Extra::CascadeOperation},
            {"TABLA_18_12", "OPERACION_FASE", "OPER_FASE", fase, Extra::RebuildTemp},
            {"TABLA_18_13", "OPERACION_ASIENTO", "OPER_ASIE", asiento},
            {"TABLA_18_14", "OPERACION_CUENTA", "OPER_CTA", cuenta},
            {"TABLA_18_15", "OPERACION_CUENTA_UE2", "OPER_CTAUE", cuenta_ue2},
            {"TABLA_19_01",
             "PLAN_CTB_MAYOR",
             "MAYOR",
             {"ano_eje", "mayor"},
             Extra::RecomputeTipoCtb},
            {"TABLA_19_02", "PLAN_CTB_SUB_CTA", "SUB_CTA", {"ano_eje", "mayor", "sub_cta"}},
            {"TABLA_20_01", "PLANTILLA", "PLANTILLA", {"ano_eje", "plantilla"}},
            {"TABLA_20_02",
             "PLANTILLA_ASIENTO",
             "PTLLA_ASI",
             {"ano_eje", "plantilla", "nro_asiento"}},
            {"TABLA_20_03",
             "PLANTILLA_CUENTA",
             "PTLLA_CTA",
             {"ano_eje", "plantilla", "nro_asiento", "mayor", "sub_cta", "tipo_d_h"}},
            {"TABLA_22_01", "TO", "TO", to},
            {"TABLA_22_02", "TO_DETALLE", "TO_DETALLE", to_detalle},
            {"TABLA_22_11", "TO", "TO", to, Extra::CascadeTo},
            {"TABLA_22_12", "TO_DETALLE", "TO_DETALLE", to_detalle},
            {"TABLA_25_01", "VALIDACION_CONTABLE", "VALIDACION", validacion},
            {"TABLA_25_02", "VALIDACION_PRESUPUESTAL", "VALIDACION", validacion},
        };
    }();
    return kTargets;
}

// Whatever follows the eleventh character is ignored, so tabla_18_01_tulue001.txt finds
// TABLA_18_01. A name shorter than eleven characters or with an unlisted prefix gives null.
const Target* target_of(std::string_view file_name) {
    if (file_name.size() < 11) return nullptr;
    const std::string prefix = text::upper(file_name.substr(0, 11));
    for (const Target& t : targets())
        if (t.prefix == prefix) return &t;
    return nullptr;
}

std::vector<std::string> archive_arguments(std::string_view sec_ejec) {
    return {"-o",
            "*.DLL",
            "*.EXE",
            "*.bmp",
            "*.XML",
            "sys_*.*",
            "*.ovr",
            "*.F*",
            "tabla_??_??.txt",
            "tabla_??_??_tulue" + std::string(text::trim(sec_ejec)) + ".txt",
            "zcontrol.zzz"};
}

// OPERACION comes last, after the tables that hold its phases, entries and accounts. The tags here
// are independent of those in targets(): OPERACION_CUENTA_UE2 is walked in oper_cta, though its
// update files are applied in OPER_CTAUE.
const std::vector<Cleared>& cleared_tables() {
    static const std::vector<Cleared> kCleared = {
        {"OPERACION_TEMP", "clasif", false},    {"OPERACION_CUENTA_UE2", "oper_cta", true},
        {"OPERACION_CUENTA", "oper_cta", true}, {"OPERACION_ASIENTO", "oper_asie", true},
        {"OPERACION_FASE", "oper_fase", true},  {"TO", "TO", false},
        {"TO_DETALLE", "to_detalle", false},    {"OPERACION", "OPERACION", true},
    };
    return kCleared;
}

}  // namespace txt

namespace {

using engine::Value;
using engine::session::Buffering;
using engine::session::WorkArea;
using runtime::Area;

// Holds an accented letter, so it goes through cp1252() before it is shown, like the other
// accented messages here.
constexpr std::string_view kInProgress = "Actualización en proceso... ";

// Buffered rows are written into the file's transaction this many lines at a time, so that
// the buffer (whose pending rows every search of the work area looks through) stays small;
// the transaction, not the buffer, is what keeps the file's changes together.
constexpr std::size_t kBufferedLines = 8;

}  // namespace

// Runs the update archive if the transfer folder has one, then hands every TXT file found there to
// upd_txt. Files already in the folder are applied even when there is no archive.
void ZorpRutina::catch_txt() {
    ProcedureScope scope("catch_txt");
    Statements run = statements();
    ui::Ui& ui = rt_.ui();
    std::string installation(text::trim(rt_.globals.gcrutacli));
    // An empty client path falls back to the current folder; either one is then made absolute, and
    // the transfer and data folders are derived from it.
    if (installation.empty()) installation = rt_.current_folder;
    installation = std::filesystem::absolute(installation).lexically_normal().string();
    const std::string transfer = path::join(installation, "transfer");
    const std::string data = path::join(installation, "data");

    run("DELETE FILE ZCONTROL.ZZZ",
        [&] { files::remove(path::join(transfer, archive::kControlFile)); });
    ui.status(cp1252(kInProgress));
    if (const auto first = path::find(transfer, "ZORPDATA.EXE"); first && path::is_file(*first))
        run_update_archive(run, installation, path::file_name(*first),
                           txt::archive_arguments(rt_.globals.gcsec_ejec), rt_.clock().now());

    std::vector<std::string> names;
    run("ADIR *.TXT", [&] {
        for (const path::Entry& e : path::files_in(transfer, "*.TXT"))
            names.push_back(text::upper(e.name));
        // The order matters. TABLA_18_01 clears its years in the operation tables, so it must come
        // before TABLA_18_02 to TABLA_18_05, whose freshly loaded rows it would otherwise clear.
        // Names are put in capitals first so that mixed case cannot upset the sort.
        std::sort(names.begin(), names.end());
    });
    // The database is opened only when there is at least one file to apply.
    if (!names.empty()) opendbc("0");
    for (const std::string& name : names) {
        ui.status("Actualizando archivo " + name + " ... ");
        upd_txt("TXT", name, path::with_trailing_slash(transfer), path::with_trailing_slash(data));
    }
    ui.status(cp1252("Fin de la Actualización... "));
}

// Turns a file name into its table and tag and passes them to txt_to_dbf. A file whose name has no
// target is ignored and stays in the folder.
void ZorpRutina::upd_txt(std::string_view kind, const std::string& name, const std::string& folder,
                         const std::string& data_folder) {
    ProcedureScope scope("upd_txt");
    if (!text::iequal(text::trim(kind), "TXT")) return;
    const txt::Target* target = txt::target_of(name);
    if (!target) return;
    rt_.ui().status("Grabando en tabla " + std::string(target->table) + "...");
    // The file as it is in the folder (names are compared in capitals).
    const std::string file = path::find(folder, name).value_or(path::join(folder, name));
    // The first argument is not used by txt_to_dbf; FILE01 becomes the alias of the staging
    // cursor.
    txt_to_dbf("laTxt", data_folder, target->table, target->tag, "FILE01", file);
}

// All three aliases must already be open. They are checked in the order staging, target, layout,
// and the error names the first one missing, before anything is copied. No record pointer is moved
// here, so the caller positions the areas.
void ZorpRutina::copyreg(std::string_view staging, std::string_view target,
                         std::string_view fields_of) {
    ProcedureScope scope("copyreg");
    Statements run = statements();
    run("COPYREG", [&] {
        Area* from = rt_.area(staging);
        Area* to = rt_.area(target);
        Area* layout = rt_.area(fields_of);
        for (auto [alias, a] : {std::pair{staging, from}, {target, to}, {fields_of, layout}})
            if (!a)
                throw zorp::Error(err::kAliasNotFound,
                                  "Alias '" + std::string(alias) + "' is not found",
                                  std::string(alias));
        txt::FieldCopy copy(*from, *to, *layout);
        copy.apply(from->work_area(), to->work_area());
    });
}

// Applies one file in a fixed order: open the table, stage the file, begin the transaction, clear
// years if asked, apply the lines through a small buffer, do the extra work, commit, and only then
// delete the file.
void ZorpRutina::txt_to_dbf(std::string_view, const std::string& data_folder,
                            std::string_view table, std::string_view tag, std::string_view staging,
                            const std::string& file) {
    ProcedureScope scope("txt_to_dbf");
    Statements run = statements();
    ui::Ui& ui = rt_.ui();
    const std::string file_text = text::cp1252(file);
    // The target is looked up again from the file name. A file without one can still be applied:
    // it brings no extra work, and its key fields are taken from the tag's key expression.
    const txt::Target* target = txt::target_of(path::file_name(file));
    const txt::Extra extra = target ? target->extra : txt::Extra::None;
    if (!rt_.database()) opendbc("0");
    if (!rt_.database()) return;
    (void)data_folder;  // the tables are the open database's (whose folder it is)

    const std::string alias(table);
    if (!opentable(table, alias, "", "", "EXCLUSIVE")) return;
    txt::OpenTables open(rt_);
    open.adopt(alias);
    Area& r = *rt_.area(alias);
    const std::vector<engine::table::TagInfo> tags = engine::dbc::tags::list(r.table());
    const engine::table::TagInfo* found = nullptr;
    // found points into tags, so that vector must stay alive and unchanged until the key has been
    // read further down.
    for (std::size_t i = 0; i < tags.size() && i < 254 && !tags[i].name.empty(); ++i)
        if (text::iequal(tags[i].name, tag)) found = &tags[i];
    if (!found) {
        open.close_all();
        ui.status("No existe indice : " + text::upper(tag) + " en la tabla : " + alias,
                  ui::Wait::Key);
        return;
    }
    r.set_order(found->name);

    // The whole file read into the staging cursor and checked before anything changes.
    std::optional<txt::Staging> stage;
    // The alias is adopted before the step that opens it, so the cursor is already registered if
    // that step fails partway.
    open.adopt(std::string(staging));
    if (!run("APPEND FROM " + file_text + " SDF",
             [&] { stage.emplace(rt_, std::string(staging), r, file); }))
        return;
    engine::session::Session& session = rt_.session();
    engine::session::SettingsRestorer restore(session.settings());
    session.settings().exact = false;
    // Taken before the begin, so that tx is given the level that held outside this file's
    // transaction.
    const int outer = session.level();
    if (!run("BEGIN TRANSACTION", [&] { session.begin_transaction(); })) return;
    txt::Transaction tx(session, outer);
    // A step of the file that failed (and was answered OK) keeps the file from being
    // committed: it stays whole for the next run rather than being deleted with lines unapplied.
    const int failures_before = run.failures() + open.failures();

    // Years are cleared inside the transaction but before buffering starts, so that the file's own
    // lines are added afterwards and are not cleared with the old rows.
    if (extra == txt::Extra::ClearYear)
        for (const std::string& year : stage->years()) txt::clear_year(*this, run, open, r, year);
    // R's own changes wait in its buffer; deleted rows are found by the search from now on.
    std::optional<txt::LineApplier> apply;
    if (!run("SET BUFFERING TO 4", [&] {
            std::vector<std::string> key_fields;
            if (target)
                for (std::string_view k : target->key) key_fields.emplace_back(k);
            else
                key_fields = txt::tag_fields(r, found->key);
            apply.emplace(*this, run, open, r, *stage, key_fields, extra);
            r.work_area().set_buffering(Buffering::TablePessimistic);
        }))
        return;
    session.settings().deleted = false;

    // Once this turns false it stays false: commit_buffer does nothing more and the line loop
    // ends.
    bool committed = true;
    const auto commit_buffer = [&] {
        if (!committed) return;
        bool written = false;
        // An exception leaves written false and its message in tx.failure. A commit that merely
        // returns false also counts as failed, but the final message then has no second line.
        guarded([&] { written = r.work_area().commit(true, false); },
                [&](const zorp::Error& e) { tx.failure = e.message(); });
        committed = written;
    };
    for (std::uint32_t row = 1; row <= stage->rows() && committed; ++row) {
        run("REPLACE FROM FILE01", [&] { (*apply)(row); });
        if (row % kBufferedLines == 0) commit_buffer();
    }
    if (committed && extra == txt::Extra::RecomputeTipoCtb)
        run("REPLACE ALL tipo_ctb", [&] {
            // The callback writes the buffer every eight rows, as the line loop does, and returns
            // committed so that the recomputation learns of a failed write.
            txt::recompute_tipo_ctb(r, [&](std::uint32_t n) {
                if (n % kBufferedLines == 0) commit_buffer();
                return committed;
            });
        });
    commit_buffer();
    // Checked after the last buffer write, so failures in the clearing, the lines and the
    // recomputation are all counted.
    if (committed && run.failures() + open.failures() != failures_before) {
        committed = false;
        tx.failure = cp1252("no se aplicaron todas sus líneas");
    }
    // The buffer has been written by now, so buffering can be turned off, and deleted rows are
    // hidden again before OPERACION_TEMP is rebuilt. This runs after the failure check but before
    // tx.end(), so the rebuild is committed together with the file's changes.
    if (committed && extra == txt::Extra::RebuildTemp) {
        r.work_area().set_buffering(Buffering::None);
        session.settings().deleted = true;
        // A table of the rebuild that cannot be opened has gone to the error handler; the
        // file's own changes stand.
        txt::rebuild_oper_temp(*this, run, open, stage->years());
    }
    // The changes become final here; an error at this point still leads to the rollback below.
    if (committed)
        committed =
            guarded([&] { tx.end(); }, [&](const zorp::Error& e) { tx.failure = e.message(); });
    if (!committed) {
        // Rows still waiting in the buffer are dropped first, then the transaction undoes those
        // already written. The tables are closed before the message, so they are not held open
        // while it waits for an answer. The file is left in place.
        r.work_area().revert(true);
        tx.rollback();
        open.close_all();
        ui.message(ui::Message{"Error actualizando archivo " + file_text +
                                   (tx.failure.empty() ? "" : "\r\n" + tx.failure),
                               "Actualizar Maestros", ui::Icon::Error, ui::Buttons::Ok});
        return;
    }
    // Packing waits until tx.end() has succeeded, so it is outside the file's transaction.
    if (extra == txt::Extra::RebuildTemp) run("PACK", [&] { open.pack("OPERACION_TEMP"); });
    // The file is deleted only after the commit; deleting it earlier would lose its lines if the
    // commit failed.
    if (path::is_file(file)) {
        ui.status("Archivo " + file_text + " actualizado...");
        run("DELETE FILE " + file_text, [&] { files::remove(file); });
    } else {
        ui.status(cp1252("No se encontró archivo ") + file_text + "...", ui::Wait::Key);
    }
    open.close_all();
}

}  // namespace zorp::zprutina
