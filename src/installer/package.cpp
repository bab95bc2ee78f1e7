/*
 * Reads the package's DBF tables through `ctx.tables` and turns their rows into plain structs,
 * separating faults of the package from errors of the caller on the way. A table is either
 * collected whole into a vector (`read_rows` over `each_row`) or visited row by row, with the
 * file's bytes pulled from the memo on demand (`each_file`). The row makers `common_file` and
 * `unit_file` serve both ways. File names come out as stored apart from trimming;
 * `check_file_name` is a separate step for the caller.
 */
#include "installer/package.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <optional>

namespace zorp::installer {
namespace {

// DBF character fields are padded with blanks to their full width, so an untrimmed `nombre` would
// match neither a mask nor a file on disk.
std::string trimmed(const Row& r, std::string_view field) {
    return std::string(text::trim(r.get(field)));
}

// Every live row of a package table made into a T by `make` and given to `visit`, one at a
// time. An error reading the table is the package's; one raised by `visit` is passed on.
template <class T, class Make>
void each_row(Context& ctx, std::string_view table, Make make,
              const std::function<void(const T&)>& visit) {
    std::optional<T> item;
    // Stays true when `visit` throws, because the reset after the call is then skipped. That is
    // how the handler below tells the caller's error from one raised by the table or by `make`.
    bool visiting = false;
    try {
        ctx.tables.each_row(package_table(ctx, table), [&](const Row& r) {
            item.emplace(make(r));
            visiting = true;
            visit(*item);
            visiting = false;
        });
    } catch (const PackageFault&) {
        // A PackageFault is itself an Error, so it has to be caught first; the next handler could
        // wrap it a second time.
        throw;
    } catch (const Error& e) {
        if (visiting) throw;
        throw PackageFault(e);
    }
}

// The same with the memo `archivo` streamed (TableAccess::each_row_streamed).
template <class T, class Make>
void each_file(Context& ctx, std::string_view table, Make make,
               const std::function<void(const T&, const FileContents&)>& visit) {
    std::optional<T> item;
    bool visiting = false;
    try {
        ctx.tables.each_row_streamed(
            package_table(ctx, table), [&](const Row& r, const TableAccess::MemoReader& memo) {
                item.emplace(make(r));
                // Refers to `memo` by reference, so it must not be kept or called once `visit` has
                // returned. The memo is not asked for until `visit` calls this.
                const FileContents contents =
                    [&](const std::function<void(std::string_view)>& sink) {
                        // The same device one level down. A sink that fails on the second piece
                        // leaves this true and its error passes unchanged; a memo read that fails
                        // between two pieces finds it false and becomes a PackageFault.
                        bool in_sink = false;
                        try {
                            memo("archivo", [&](std::string_view piece) {
                                in_sink = true;
                                sink(piece);
                                in_sink = false;
                            });
                        } catch (const PackageFault&) {
                            throw;
                        } catch (const Error& e) {
                            if (in_sink) throw;
                            throw PackageFault(e);
                        }
                    };
                visiting = true;
                visit(*item, contents);
                visiting = false;
            });
    } catch (const PackageFault&) {
        // Also reached with `visiting` true, when `contents` has turned a failed memo read into a
        // PackageFault in the middle of a visit.
        throw;
    } catch (const Error& e) {
        if (visiting) throw;
        throw PackageFault(e);
    }
}

template <class T, class Make>
std::vector<T> read_rows(Context& ctx, std::string_view table, Make make) {
    std::vector<T> out;
    // Copies the whole struct, file bytes included, so the result holds all the files of the table
    // in memory at once.
    each_row<T>(ctx, table, make, [&](const T& t) { out.push_back(t); });
    return out;
}

CommonFile common_file(const Row& r) {
    return CommonFile{trimmed(r, "nombre"), trimmed(r, "extension"), trimmed(r, "tipo_ue"),
                      r.get("archivo")};
}

UnitFile unit_file(const Row& r) {
    return UnitFile{trimmed(r, "nombre"), trimmed(r, "tipo_ue"), trimmed(r, "sec_ejec"),
                    r.get("archivo")};
}

}  // namespace

std::string package_table(const Context& ctx, std::string_view table) {
    return path::join(ctx.package_dir, {"sys", std::string(table) + ".dbf"});
}

PackageDescription read_description(Context& ctx) {
    const std::string file = package_table(ctx, kSysInstall);
    std::vector<Row> rows;
    try {
        rows = ctx.tables.rows(file);
    } catch (const Error& e) {
        throw PackageFault(e);
    }
    if (rows.empty())
        throw PackageFault(err::kGeneric, cp1252("La tabla del paquete ") + kSysInstall +
                                              " no tiene registros: " + file);
    const Row& r = rows.front();
    // An Error raised while taking the fields is wrapped too, so the caller meets the same type as
    // for a table that cannot be read.
    try {
        return {trimmed(r, "appname"), trimmed(r, "appvername"), trimmed(r, "defaultdir")};
    } catch (const Error& e) {
        throw PackageFault(e);
    }
}

std::vector<CommonFile> read_common_files(Context& ctx) {
    return read_rows<CommonFile>(ctx, kSysArchivosComunes, common_file);
}

std::vector<UnitFile> read_unit_files(Context& ctx) {
    return read_rows<UnitFile>(ctx, kSysXue, unit_file);
}

void each_common_file(Context& ctx,
                      const std::function<void(const CommonFile&, const FileContents&)>& visit) {
    each_file<CommonFile>(ctx, kSysArchivosComunes, common_file, visit);
}

void each_unit_file(Context& ctx,
                    const std::function<void(const UnitFile&, const FileContents&)>& visit) {
    each_file<UnitFile>(ctx, kSysXue, unit_file, visit);
}

std::vector<PlacementRule> read_rules(Context& ctx) {
    return read_rows<PlacementRule>(ctx, kSysEmpaquetados, [](const Row& r) {
        return PlacementRule{trimmed(r, "extension"), trimmed(r, "tipo_arch"),
                             trimmed(r, "flag_xml"), trimmed(r, "destino")};
    });
}

bool is_package_file_name(std::string_view nombre) {
    // is_plain_name refuses separators, ".", "..", "" and NUL; "x..y" is refused as well.
    return path::is_plain_name(nombre) && nombre.find("..") == std::string_view::npos;
}

void check_file_name(std::string_view nombre, std::string_view table) {
    if (!is_package_file_name(nombre))
        throw PackageFault(
            err::kAccessDenied,
            cp1252("Nombre de archivo no válido en la tabla del paquete ") + std::string(table) +
                ": \"" + std::string(nombre) +
                cp1252("\" (debe ser un nombre de archivo, sin carpetas ni \"..\")."));
}

}  // namespace zorp::installer
