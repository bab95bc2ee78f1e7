// updateversion and upd_files: the version update. Update archives come with the package, so
// they are code from outside: each is copied to a private file, its signature checked on that
// copy with the installation's public key, and only the checked copy is started (see
// docs/architecture.md, "Update archives").
#include "archive/update_archive.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unique_name.h"

#include <csignal>
#include <filesystem>

#include <sys/stat.h>

namespace zorp::zprutina {
namespace {

// The command line every update archive is given.
const std::vector<std::string> kArchiveArguments = {
    "-o",    "*.DLL", "*.EXE", "*.bmp", "*.XML", "*.dcx",   "*.dct",
    "*.DBC", "*.ovr", "*.dat", "*.txt", "*.F*",  "sys_*.*", "zcontrol.zzz"};

constexpr std::string_view kInProgress = "Actualización en proceso... ";
constexpr std::chrono::milliseconds kPoll{250};
constexpr std::chrono::seconds kProgressEvery{5};

// yyyymmddhhmmss
std::string stamp(const LocalDateTime& t) {
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    return compact_date_text(t.date) + two(t.hour) + two(t.minute) + two(t.second);
}

// The Runtime's current folder set to `folder` until the scope ends, however it ends.
class FolderScope {
  public:
    FolderScope(std::string& current, std::string folder) : current_(current), saved_(current) {
        current_ = std::move(folder);
    }
    ~FolderScope() { current_ = saved_; }
    FolderScope(const FolderScope&) = delete;
    FolderScope& operator=(const FolderScope&) = delete;

  private:
    std::string& current_;
    std::string saved_;
};

// What the delivered executable `name` (in capitals) is.
enum class Delivered { FurtherArchive, Executable, Replacement, Kept };

Delivered classify(const std::string& name) {
    const auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
    if (has("ZORPDATA") && has(".EXE") && !has("ZORPDATA.EXE")) return Delivered::FurtherArchive;
    if (has(".EXE"))
        return has("ZORPMAIN.EXE") || has("ZORPEXE") || has("ZORPDATA") ? Delivered::Kept
                                                                        : Delivered::Executable;
    if (has(".EX_")) return Delivered::Replacement;
    return Delivered::Kept;
}

// A private, executable copy of an archive beside it (hidden, so no listing of the folder
// sees it), removed when the scope ends.
class PrivateCopy {
  public:
    PrivateCopy(const std::string& archive)
        : path_(path::concat(path::parent(archive), "." + unique_name() + ".run")) {
        files::copy(archive, path_);
        if (::chmod(path_.c_str(), 0700) != 0)
            throw zorp::Error(err::kAccessDenied, "No se puede preparar " + text::cp1252(archive));
    }
    ~PrivateCopy() { files::remove(path_); }
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    const std::string& path() const { return path_; }
    // "." + a unique name + ".run"
    static inline const std::size_t kNameLength = 1 + unique_name().size() + 4;

  private:
    std::string path_;
};

}  // namespace

void ZorpRutina::updateversion(std::string_view mode) {
    ProcedureScope scope("updateversion");
    Statements run = statements();
    ui::Ui& ui = rt_.ui();
    // Absolute: the archive is started in transfer, where a relative path would not lead.
    const std::string installation =
        std::filesystem::absolute(rt_.current_folder).lexically_normal().string();
    const std::string transfer = path::join(installation, "transfer");
    const std::string control = path::join(transfer, archive::kControlFile);

    run("CLOSE DATABASES ALL", [&] {
        for (const std::string& alias : rt_.aliases()) rt_.close(alias);
        rt_.close_database();
    });
    const LocalDateTime started = rt_.clock().now();
    run("DELETE FILE ZCONTROL.ZZZ", [&] {
        files::remove(control);
        // The private copy of an archive an update killed while it ran left behind.
        for (const path::Entry& e :
             path::list(transfer, {.mask = ".*.run", .kind = path::Kind::Files}))
            if (e.name.size() == PrivateCopy::kNameLength) files::remove(e.path);
    });
    ui.status(cp1252(kInProgress));

    if (const auto first = path::find(transfer, "ZORPDATA.EXE"); first && path::is_file(*first))
        run_update_archive(run, installation, path::file_name(*first), kArchiveArguments, started);

    ui.status(cp1252(kInProgress));
    for (const path::Entry& e : path::files_in(transfer, "ZORP*.EX*")) {
        const std::string name = text::upper(e.name);
        const Delivered kind = classify(name);
        if (kind == Delivered::Kept) continue;
        ui.status(cp1252("Actualizando archivo " + name + " ... "));
        if (kind == Delivered::FurtherArchive)
            run_update_archive(run, installation, e.name, kArchiveArguments, rt_.clock().now());
        else
            upd_files(kind == Delivered::Executable ? "EXE" : "EX_", name,
                      path::with_trailing_slash(transfer), path::with_trailing_slash(installation));
    }

    opendbc("1");
    run("ZORPMNT", [&] {
        if (schema_maintenance) schema_maintenance(mode);
    });
}

void ZorpRutina::run_update_archive(Statements& run, const std::string& installation,
                                    const std::string& file,
                                    const std::vector<std::string>& arguments,
                                    const LocalDateTime& when) {
    ui::Ui& ui = rt_.ui();
    const std::string transfer = path::join(installation, "transfer");
    const std::string control = path::join(transfer, archive::kControlFile);
    const std::string archive = path::join(transfer, file);
    std::optional<PrivateCopy> copy;
    bool verified = false;
    run("VERIFY " + file, [&] {
        copy.emplace(archive);
        archive::Verdict verdict;
        const std::string key_file = path::join(installation, update_key_file);
        try {
            verdict = archive::verify_archive(copy->path(), archive::read_public_key(key_file));
        } catch (const zorp::Error& e) {
            verdict = {false, cp1252("El archivo de actualización ") + text::cp1252(archive) +
                                  " no se puede comprobar: " +
                                  (path::exists(key_file)
                                       ? e.message()
                                       : cp1252("falta la clave pública de la instalación ") +
                                             text::cp1252(key_file))};
        }
        verified = verdict.valid;
        if (!verified) {
            const std::string reason = text::replace_all(verdict.reason, text::cp1252(copy->path()),
                                                         text::cp1252(archive));
            ui.message(ui::Message{
                reason + cp1252(".\r\nNo se ejecuta: el archivo queda en su lugar con su "
                                "nombre y la actualización sigue."),
                cp1252("Actualización"), ui::Icon::Warning, ui::Buttons::Ok, 0,
                "archivo_no_verificado"});
        }
    });
    if (!verified) return;
    bool completed = false;
    run("RUN " + file, [&] {
        // A control file that could not be deleted would end the wait at once.
        if (path::exists(control))
            throw zorp::Error(err::kAccessDenied,
                              "No se puede borrar " + text::cp1252(control) +
                                  cp1252(" de una actualización anterior: ") + text::cp1252(file) +
                                  " no se ejecuta",
                              archive::kControlFile);
        FolderScope in_transfer(rt_.current_folder, transfer);
        StartedProcess child = start_program(copy->path(), arguments, transfer);
        const std::int64_t begin = rt_.clock().monotonic_ms();
        const std::int64_t limit =
            std::chrono::duration_cast<std::chrono::milliseconds>(archive_wait).count();
        std::int64_t next_progress = kProgressEvery.count() * 1000;
        for (;;) {
            if (path::is_file(control)) break;
            if (child.finished()) {
                if (path::is_file(control)) break;
                throw zorp::Error(err::kGeneric,
                                  cp1252("El archivo de actualización ") + text::cp1252(archive) +
                                      cp1252(" terminó (estado ") +
                                      std::to_string(child.exit_code()) + ") sin escribir " +
                                      archive::kControlFile,
                                  file);
            }
            const std::int64_t waited = rt_.clock().monotonic_ms() - begin;
            if (waited >= limit) {
                child.kill(SIGKILL);
                child.wait();
                files::remove(control);
                throw zorp::Error(err::kGeneric,
                                  cp1252("El archivo de actualización ") + text::cp1252(archive) +
                                      cp1252(" no escribió ") + archive::kControlFile + " en " +
                                      std::to_string(archive_wait.count()) + " segundos: se detuvo",
                                  file);
            }
            if (waited >= next_progress) {
                ui.status(cp1252(kInProgress) + "esperando " + file + " (" +
                          std::to_string(waited / 1000) + " de " +
                          std::to_string(archive_wait.count()) + " s)");
                next_progress += kProgressEvery.count() * 1000;
            }
            rt_.clock().sleep_for(kPoll);
        }
        // The control file is written last; the archive is ending. Let it end unobserved.
        child.detach();
        completed = true;
    });
    copy.reset();
    if (!completed) return;
    ui.pause(std::chrono::seconds(5), true);
    run("DELETE FILE ZCONTROL.ZZZ", [&] { files::remove(control); });
    ui.status(cp1252(kInProgress), ui::Wait::Timed, std::chrono::seconds(10));
    run("RENAME " + file, [&] {
        // Two archives run within one second would get one name, and the rename would
        // erase the first spent archive: the next free second is taken instead.
        LocalDateTime t = when;
        std::string spent = path::join(transfer, stamp(t) + ".SSP");
        for (int i = 0; path::exists(spent) && i < 3600; ++i) {
            t = add_ms(t, 1000);
            spent = path::join(transfer, stamp(t) + ".SSP");
        }
        files::rename(archive, spent);
    });
}

void ZorpRutina::upd_files(std::string_view kind, const std::string& name,
                           const std::string& source_folder, const std::string& target_folder) {
    ProcedureScope scope("upd_files");
    Statements run = statements();
    const std::string upper = text::upper(name);
    std::string target_name = upper;
    if (text::iequal(kind, "EX_") && text::ends_with_ci(target_name, ".EX_"))
        target_name.replace(target_name.size() - 4, 4, ".EXE");
    const std::string source = path::join(source_folder, upper);
    const std::string target = path::join(target_folder, target_name);
    run("COPY FILE " + upper, [&] {
        // Copied under a temporary name and renamed over the old one, so a failure leaves the
        // old executable whole; the result of the copy decides, not the target's existence.
        bool copied = false;
        try {
            files::copy_atomic(source, target);
            copied = true;
        } catch (const zorp::Error&) {
        }
        if (copied) {
            files::remove(source);
            return;
        }
        rt_.ui().status(cp1252("Error al grabar el archivo : ") + text::cp1252(source),
                        ui::Wait::Timed, std::chrono::seconds(2));
    });
}

}  // namespace zorp::zprutina
