#include "installer/unpack.h"

#include "installer/package.h"
#include "installer/placement.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/no_follow.h"
#include "platform/path.h"
#include "platform/text.h"
#include "zip/zip_archive.h"

namespace zorp::installer {
namespace {

std::vector<std::string> file_names(const std::string& folder, std::string_view mask = "*") {
    std::vector<std::string> out;
    for (const path::Entry& e : path::files_in(folder, mask)) out.push_back(e.name);
    return out;
}

void remove_files(const std::string& folder, std::string_view mask) {
    if (path::is_dir(folder)) files::remove_matching(folder, mask);
}

}  // namespace

std::string UnpackScreen::temp_folder() const {
    return path::join(ctx_.g.gcruta, "Temp");
}

void UnpackScreen::open() {
    title = ctx_.g.gcappname;
    start_text = "Iniciando Instalacion :";
    move_text = cp1252("Se procederá a mover los archivos.");
    status.changed();
}

Outcome UnpackScreen::run() {
    InstallerState& g = ctx_.g;
    if (g.resumed && g.run_record.unpacked) {
        // The run this one continues placed every file already.
        status.set_status(cp1252("Los archivos ya se desempaquetaron en la ejecución anterior."));
        return Outcome::go(ScreenId::Runner);
    }
    // "Salir" cannot stop the steps: it shows disabled while they run.
    quit.enabled = false;
    status.set_status("Iniciando proceso de desempaquetamiento. Espere un momento...");
    if (!g.resumed) {
        // From here on the installation changes: a kill leaves this record behind.
        g.run_record = RunRecord{};
        if (!g.lcdir_backup.empty())
            g.run_record.backup = path::join(g.gcruta_backup, utf8(g.lcdir_backup));
        g.run_record.version = g.gcappvername;
        g.run_record.unit = g.gcsec_ejec;
    }
    write_run_record(g.gcruta, g.run_record);
    try {
        arbol();
        copia_archivos();
        descomprime_archivos();
        mueve_x_ue();
        mueve_archivos();
    } catch (const Unwind&) {
        throw;
    } catch (...) {
        quit.enabled = true;
        status.set_status(cp1252("La instalación se detuvo por un error. Presione Salir."),
                          Colour::Red);
        throw;
    }
    g.run_record.unpacked = true;
    write_run_record(g.gcruta, g.run_record);
    return Outcome::go(ScreenId::Runner);
}

void UnpackScreen::arbol() {
    const std::string& root = ctx_.g.gcruta;
    for (const char* f : {"Temp", "Correo", "Dll", "Reports", "Bitmaps", "Transfer", "MSXML_2",
                          "Xml", "Xml/Receive"}) {
        const std::string folder = path::join(root, f);
        if (!path::is_dir(folder)) files::make_dirs(folder);
    }
    // Every run unpacks into an empty `temp`: subfolders of an earlier package (a unit's
    // override folder) would otherwise be placed again.
    const std::string temp = temp_folder();
    files::deltree(temp).throw_if_failed();
    files::make_dirs(temp);
    remove_files(path::join(root, "sys"), "sys_*.xml");
    remove_files(path::join(root, "xml/receive"), "*.xml");
    remove_files(path::join(root, "transfer"), "*");
}

void UnpackScreen::copia_archivos() {
    const std::string temp = temp_folder();
    const InstallerState& g = ctx_.g;
    each_common_file(ctx_, [&](const CommonFile& f, const FileContents& contents) {
        if (!(f.tipo_ue == "T" || (!g.gctipo_ue.empty() && f.tipo_ue == g.gctipo_ue))) return;
        check_file_name(f.nombre, kSysArchivosComunes);
        files::write_file_no_follow(path::join(temp, utf8(f.nombre)), contents);
    });
    const std::string sec(text::trim(g.gcsec_ejec));
    each_unit_file(ctx_, [&](const UnitFile& f, const FileContents& contents) {
        if (!(f.tipo_ue == "T" || (!sec.empty() && f.sec_ejec == sec))) return;
        check_file_name(f.nombre, kSysXue);
        files::write_file_no_follow(path::join(temp, utf8(f.nombre)), contents);
    });
}

void UnpackScreen::descomprime_archivos() {
    // The extraction library is part of this program (libzip); nothing is loaded from the
    // system folder.
    const std::string temp = temp_folder();
    for (const path::Entry& e : path::files_in(temp, "*.zip")) {
        try {
            zip::extract_zip(e.path, temp, true);
        } catch (const Error& z) {
            // A file that cannot be written is the disk's fault; anything else the archive's.
            if (z.number() == err::kCannotCreateFile) throw;
            throw PackageFault(z);
        }
    }
}

void UnpackScreen::mueve_x_ue() {
    const std::string temp = temp_folder();
    const std::string sec(text::trim(ctx_.g.gcsec_ejec));
    if (sec.empty()) return;
    for (const path::Entry& e : path::list(temp, {.mask = "*", .kind = path::Kind::Folders})) {
        if (!path::same_name(e.name, utf8(sec)) || e.is_symlink) continue;
        if (path::files_in(e.path, "*.xml").empty()) continue;
        for (const path::Entry& f : path::files_in(e.path, "*"))
            files::copy(f.path, path::join(temp, f.name));
    }
}

void UnpackScreen::mueve_archivos() {
    const InstallerState& g = ctx_.g;
    const std::string temp = temp_folder();
    const std::vector<PlacementRule> rules = read_rules(ctx_);
    const std::vector<std::string> names = file_names(temp);
    long total = 0;
    for (const PlacementRule& r : rules) total += count_rule(r, names, g.gcsec_ejec, g.gctipo_ue);
    long copied = 0;
    for (const PlacementRule& r : rules) {
        RulePlan plan = plan_rule(r, names, g.gcsec_ejec, g.gctipo_ue);
        if (plan.files.empty()) continue;
        const std::string folder = destination_folder(g.gcruta, plan.destino);
        if (!path::is_dir(folder)) files::make_dirs(folder);
        for (const std::string& name : plan.files) {
            // Written under a temporary name and renamed: a kill leaves the old file or the new
            // one, never a part; a symbolic link at the target is replaced, not followed.
            const std::string target = path::join(folder, name);
            // A run killed while placing this file left its temporary beside it.
            files::remove_stale_copies(target);
            files::copy_atomic(path::join(temp, name), target);
            status.set_status(cp1252("Extrayendo archivo : ...\\") +
                              (plan.to_installation ? cp1252(name) : plan.destino + cp1252(name)));
            ++copied;
            const int p = percent(copied, total);
            status.set_progress(p, text::right_aligned(p, 10) + " %");
        }
    }
    // The formula's count may include files no rule moves (every "*.exe" for the program
    // rule), so it can stop short: once every rule is done the bar shows the whole.
    status.set_progress(100, text::right_aligned(100, 10) + " %");
    status.set_status("Proceso finalizado. Presione Siguiente para continuar...");
}

}  // namespace zorp::installer
