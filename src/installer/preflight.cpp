/*
 * Checks, before an installation changes anything, that the package can be read to its end, that
 * the database tables can be opened exclusively, and that the disk has room. The three checks run
 * in that order and the first failure shows a message, sets the exit status and returns false.
 * Along the way the sizes they meet are gathered into PreflightFigures, which the space check adds
 * up at the end.
 */
#include "installer/preflight.h"

#include "archive/update_archive.h"
#include "installer/destination.h"
#include "installer/package.h"
#include "installer/wizard.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/unique_name.h"

#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace zorp::installer {
namespace {

// The installer's setting for the update archives' public key, as the version update reads it.
constexpr const char* kUpdateKeyFile = "zorp_update.pub";

// Rounds up, so a requirement is not understated: 1 byte shows as 1 MB and 1048577 bytes as 2 MB,
// while 0 stays 0 MB.
std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// Compares the device numbers of the two paths; if either cannot be examined the answer is false.
bool same_disk(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The largest table of Data with its memo and index files: what a rebuild writes aside.
std::uint64_t largest_table(const std::string& data) {
    // Sizes are summed under the upper-case name without extension: `client.dbf` of 10 MB,
    // `CLIENT.FPT` of 5 MB and `Client.cdx` of 1 MB make one entry of 16 MB. Files with other
    // extensions, or none, are left out.
    std::map<std::string, std::uint64_t> by_table;
    for (const path::Entry& e : path::files_in(data, "*")) {
        const std::size_t dot = e.name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string ext = text::upper(e.name.substr(dot + 1));
        if (ext == "DBF" || ext == "FPT" || ext == "CDX")
            by_table[text::upper(e.name.substr(0, dot))] += e.size;
    }
    std::uint64_t most = 0;
    for (const auto& [name, size] : by_table) most = std::max(most, size);
    return most;
}

}  // namespace

// Returns true when the installation may go on, and leaves `status` untouched then. An Unwind
// passes through both catch blocks instead of being reported as a failed check.
bool preflight(Context& ctx, bool backup, int& status, PreflightFigures* out) {
    InstallerState& g = ctx.g;
    PreflightFigures f;
    // Ends a check: shows the message, sets the status, and returns false so that the caller can
    // write `return stop(...)`.
    auto stop = [&](int code, const std::string& key, const std::string& text) {
        say(ctx, key, text, "Error", ui::Icon::Error);
        status = code;
        return false;
    };

    // The package: every file readable whole; update archives checked with the key.
    std::optional<archive::PublicKey> key;
    const std::string key_file = path::join(g.gcruta, kUpdateKeyFile);
    // One scratch name serves all the archives of this run, one after another; the unique part
    // keeps simultaneous runs apart.
    const std::string scratch =
        (std::filesystem::temp_directory_path() / ("zorpinstall_" + unique_name() + ".exe"))
            .string();
    try {
        auto visit = [&](const std::string& nombre, const FileContents& contents) {
            std::uint64_t size = 0;
            const bool is_archive = path::match_mask("ZORPDATA*.EXE", utf8(nombre));
            if (!is_archive) {
                // Adding up the pieces also forces the memo to be read to its end, which is the
                // actual test for an ordinary file.
                contents([&](std::string_view piece) { size += piece.size(); });
            } else {
                // `verify_archive` works on a file path, so the streamed bytes are first written
                // out, and counted in the same pass.
                files::write(scratch, [&](const auto& sink) {
                    contents([&](std::string_view piece) {
                        size += piece.size();
                        sink(piece);
                    });
                });
                // The key is looked for when the first archive turns up and then kept, so a
                // package without archives installs where no key file exists.
                if (!key) {
                    if (!path::is_file(key_file))
                        throw PackageFault(err::kFileNotFound,
                                           cp1252("El paquete trae el archivo de actualización ") +
                                               nombre +
                                               cp1252(" y la instalación no tiene la clave para "
                                                      "comprobar su firma (") +
                                               kUpdateKeyFile + ").");
                    key = archive::read_public_key(key_file);
                }
                const archive::Verdict v = archive::verify_archive(scratch, *key);
                // Removed before the verdict is looked at, since the file is no longer needed
                // either way.
                files::remove(scratch);
                if (!v.valid)
                    throw PackageFault(err::kAccessDenied,
                                       cp1252("El archivo de actualización ") + nombre +
                                           cp1252(" del paquete no tiene una firma válida: ") +
                                           v.reason);
                f.archives.push_back(nombre);
            }
            // A 10 MB file therefore asks for 20 MB.
            f.unpacking += 2 * size;  // in Temp, and placed
        };
        each_common_file(ctx, [&](const CommonFile& c, const FileContents& contents) {
            // The test for an empty `gctipo_ue` keeps an unset type from matching rows whose own
            // `tipo_ue` is blank. Rows for other unit types are still read to the end, so damage
            // in them is found, but they add nothing to the space figure.
            if (c.tipo_ue == "T" || (!g.gctipo_ue.empty() && c.tipo_ue == g.gctipo_ue))
                visit(c.nombre, contents);
            else
                contents([](std::string_view) {});
        });
        each_unit_file(ctx, [&](const UnitFile& u, const FileContents& contents) {
            contents([](std::string_view) {});  // read whole whoever it is for
            (void)u;
        });
    } catch (const Unwind&) {
        files::remove(scratch);
        throw;
    } catch (const std::exception& e) {
        // Whatever went wrong above, a missing key and an invalid signature included, ends as a
        // package fault with the scratch file removed.
        files::remove(scratch);
        return stop(exit_status::kPackageFault, "preflight.paquete",
                    cp1252("El paquete de instalación está incompleto o dañado; no se cambió "
                           "nada.\r\n") +
                        error_text(e));
    }

    // The database: nobody else has it open.
    const auto data = path::find(g.gcruta, "Data");
    // Without a Data folder there is nothing to lock or rebuild, and `f.rebuild` keeps its initial
    // value.
    if (data) {
        for (const path::Entry& e : path::files_in(*data, "*")) {
            const std::string upper = text::upper(e.name);
            if (!(upper.ends_with(".DBF") || upper.ends_with(".DBC"))) continue;
            try {
                // The opened table is not used; what matters is that the open succeeds. Any
                // failure to open, not just a sharing conflict, is reported as the database being
                // in use.
                ctx.tables.open_exclusive(e.path);
            } catch (const Unwind&) {
                throw;
            } catch (const std::exception& x) {
                return stop(exit_status::kDatabaseInUse, "preflight.base_en_uso",
                            cp1252("La base de datos está en uso por otro programa (") +
                                cp1252(e.name) +
                                cp1252("). Ciérrelo en todas las estaciones y vuelva a "
                                       "intentar; no se cambió nada.\r\n") +
                                error_text(x));
            }
        }
        f.rebuild = largest_table(*data);
    }

    // Free space on the installation's disk.
    const std::uint64_t block = ctx.disk.block_bytes(g.gcruta);
    // A backup that goes to another disk takes no space from this one, so it is left out of the
    // sum.
    if (backup && same_disk(g.gcruta, g.gcruta_backup))
        f.backup = backup_space_required(g.gcruta, block);
    f.free = ctx.disk.free_bytes(g.gcruta);
    // Handed over before the space is judged, so the caller has the figures even when the answer
    // is kNoSpace; after a package or database failure `out` is left as it was.
    if (out) *out = f;
    // The three are added as if needed at the same time. With 300 MB of backup, 80 MB of unpacking
    // and 120 MB of rebuild, 500 MB free is just enough, because the test below is a strict
    // less-than.
    const std::uint64_t need = f.backup + f.unpacking + f.rebuild;
    if (backup && f.free <= f.backup) return true;  // the backup's own check reports it
    if (f.free < need)
        return stop(exit_status::kNoSpace, "preflight.sin_espacio",
                    cp1252("No hay espacio suficiente en disco para la actualización: se "
                           "requieren ") +
                        megabytes(need) + " (copia de respaldo " + megabytes(f.backup) +
                        ", desempaquetamiento " + megabytes(f.unpacking) +
                        cp1252(", reconstrucción de la tabla más grande ") + megabytes(f.rebuild) +
                        ") y hay " + megabytes(f.free) + cp1252(" libres. No se cambió nada."));
    return true;
}

}  // namespace zorp::installer
