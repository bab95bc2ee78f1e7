/*
 * Writes the files of a demo installation and of a demo package source. The installation is handed
 * over to refinst with the options translated. The package source is built here: small pictures
 * and text files first, then configuration and reference files, either copied from an installation
 * being upgraded or made up, then the zips, and last a rules.txt that names them. The lists of
 * copied files gathered on the way decide which rules are written, so a file and its rule must be
 * changed together.
 */
#include "tools/demokit/demokit.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/pictures.h"
#include "tools/refinst/refinst.h"

#include <zip.h>

namespace zorp::demokit {
namespace {

using refinst::tiny_bmp;
using refinst::tiny_ico;

// Creates the parent folder first, so callers can name files in subfolders in any order.
void put(const std::string& dir, const std::string& rel, const std::string& bytes) {
    const std::string p = path::concat(dir, rel);
    files::make_dirs(path::parent(p));
    files::write(p, bytes);
}

// A zip with the given entries (name -> bytes).
void write_zip(const std::string& zip_path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
    int code = 0;
    // ZIP_TRUNCATE drops the contents of an existing archive, so a second run replaces the zip
    // instead of adding to it. libzip does not create folders; the target folder must exist.
    zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) throw Error(err::kCannotCreateFile, cp1252("cannot create " + zip_path));
    for (const auto& [name, bytes] : entries) {
        // The last argument 0 means libzip neither copies nor frees the bytes. They are read only
        // in zip_close, so the entries must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes ownership of the source only when it succeeds, so after a failure
            // it must be freed here. zip_discard then drops the archive without writing it.
            if (s) zip_source_free(s);
            zip_discard(z);
            throw Error(err::kCannotCreateFile, cp1252("cannot add " + name + " to " + zip_path));
        }
    }
    if (zip_close(z) != 0) {
        // A failed zip_close leaves the handle open, so it still has to be released.
        zip_discard(z);
        throw Error(err::kCannotCreateFile, cp1252("cannot write " + zip_path));
    }
}

}  // namespace

// Copies the demo settings field by field into refinst's options. A new field in DemoInstallation
// has no effect until it is copied here. Note that with_xml_receive feeds the option called
// with_old_receive.
void make_installation(const std::string& dir, const DemoInstallation& demo) {
    refinst::Options o;
    o.sec_ejec = demo.sec_ejec;
    o.tipo_unidad = demo.tipo_unidad;
    o.nombre = demo.nombre;
    o.year = demo.year;
    o.with_user = demo.with_user;
    o.with_reports = demo.with_reports;
    o.with_old_receive = demo.with_xml_receive;
    o.exes = demo.exes;
    o.other_exes = demo.other_exes;
    refinst::make_installation(dir, o);
}

void make_package_source(const std::string& dir, const DemoPackage& demo) {
    const std::string& sec = demo.sec_ejec;
    put(dir, "bitmaps/zorp.bmp", tiny_bmp(0, 90, 160));
    put(dir, "bitmaps/5.ico", tiny_ico(240, 200, 0));
    put(dir, "bitmaps/zorpprog.ico", tiny_ico(0, 90, 160));
    put(dir, "bitmaps/busca_dir.bmp", tiny_bmp(200, 170, 60, 16, 16));
    put(dir, "bitmaps/proceso.ico", tiny_ico(230, 160, 0));
    put(dir, "bitmaps/checkmrk.ico", tiny_ico(0, 160, 60));
    put(dir, "files/zpfoxzip.dll", "zip extension library, new\n");
    put(dir, "files/ZORP.exe", "ZORP program, new version\n");
    put(dir, "files/InstMsiA_setup.exe", "setup program\n");
    put(dir, "files/balance.frx", "report, new version\n");
    // The configuration and the dictionary: the upgraded installation's own, else stand-ins.
    std::vector<std::string> sys_files, reference_files;
    if (!demo.upgrade_of.empty()) {
        const std::string sys = path::join(demo.upgrade_of, "Sys");
        for (const path::Entry& e : path::files_in(sys, "Sys_*.xml")) {
            // With sec "000123" the mask starts "Sys_Cont_000123_", followed by tipo_ue.
            // Configuration files of other units fail it and are skipped below, unless their name
            // contains "005000".
            const bool config =
                path::match_mask("Sys_Cont_" + sec + "_" + demo.tipo_ue + "*", e.name);
            if (!config && e.name.find("005000") == std::string::npos) continue;
            put(dir, "files/" + e.name, files::read(e.path));
            sys_files.push_back(e.name);
        }
        const std::string receive = path::join(demo.upgrade_of, "Ftp/Receive");
        // An installation without this folder is accepted: reference_files stays empty, and the
        // reference zip and its rules are then left out.
        if (path::is_dir(receive))
            for (const path::Entry& e : path::files_in(receive, "FTDMA*.XML")) {
                put(dir, "reference/" + e.name, files::read(e.path));
                reference_files.push_back(e.name);
            }
    } else {
        put(dir, "files/Sys_Cont_" + sec + "_" + demo.tipo_ue + ".xml",
            "<sys_cont common=\"1\"/>\n");
        put(dir, "files/sys_dbf_005000.xml", "<sys_dbf/>\n");
        // Lists the made-up files just as the upgrade branch lists its copies, so the loop that
        // writes the rules serves both cases.
        sys_files = {"Sys_Cont_" + sec + "_" + demo.tipo_ue + ".xml", "sys_dbf_005000.xml"};
    }
    put(dir, "files/sys_dbf_999999.xml", "<sys_dbf other=\"1\"/>\n");
    const bool stand_ins = demo.upgrade_of.empty();
    if (stand_ins) put(dir, "files/FTDMA005000A.XML", "<ftdma common=\"1\"/>\n");
    put(dir, "files/only_regional.txt", "for regional governments only\n");
    put(dir, "files/LEAME.txt", "notes for every unit\n");
    put(dir, "files/other_unit.txt", "for unit 999999\n");
    // The unit's zip: a folder named after the unit that overrides a common file, and a
    // reference file of the unit (an upgrade carries real reference files instead: its unit
    // folder holds a note).
    files::make_dirs(path::concat(dir, "files"));
    if (stand_ins)
        write_zip(path::concat(dir, "files/unidad_" + sec + ".zip"),
                  {{sec + "/FTDMA005000A.XML", "<ftdma unit=\"" + sec + "\"/>\n"},
                   {sec + "/FTDMA" + sec + "B.XML", "<ftdma own=\"1\"/>\n"}});
    else
        write_zip(path::concat(dir, "files/unidad_" + sec + ".zip"),
                  {{sec + "/notas_" + sec + ".xml", "<notas unidad=\"" + sec + "\"/>\n"}});
    // Paths in the rules are relative to dir and must match the names given to put and write_zip
    // above.
    std::string rules =
        "# Demo package: one statement a line (see zorp package build --help).\n"
        "install appname=\"" +
        demo.appname + "\" appvername=\"" + demo.appvername + "\" defaultdir=\"" + demo.defaultdir +
        "\"\n"
        "bitmaps dir=bitmaps\n"
        "common file=files/zpfoxzip.dll category=dll type=T\n"
        "common file=files/ZORP.exe type=T\n"
        "common file=files/InstMsiA_setup.exe type=T\n"
        "common file=files/balance.frx type=T\n";
    // Sys_Cont files get the type tipo_ue, the others T.
    for (const std::string& f : sys_files)
        rules += "common file=files/" + f +
                 " type=" + (path::match_mask("Sys_Cont_*", f) ? demo.tipo_ue : std::string("T")) +
                 "\n";
    // Reference files travel in a zip, as packages carry them, and go to the receive folder
    // of the configuration's transmission type.
    if (!reference_files.empty()) {
        std::vector<std::pair<std::string, std::string>> entries;
        // Reads back the copies placed under reference/ earlier. The entries vector owns the bytes
        // while write_zip runs.
        for (const std::string& f : reference_files)
            entries.emplace_back(f, files::read(path::concat(dir, "reference/" + f)));
        write_zip(path::concat(dir, "files/referencia.zip"), entries);
        rules += "common file=files/referencia.zip type=T\n";
    }
    // The std::string around each conditional is needed because two plain character pointers
    // cannot be joined with +. Each "\\\n" writes one backslash and a line end, so destinations
    // end in a backslash, as in destino=Reports\.
    rules += "common file=files/sys_dbf_999999.xml type=T\n" +
             std::string(stand_ins ? "common file=files/FTDMA005000A.XML type=T\n" : "") +
             "common file=files/only_regional.txt type=R\n"
             "unit file=files/LEAME.txt type=T\n"
             "unit file=files/unidad_" +
             sec + ".zip sec_ejec=" + sec +
             "\n"
             "unit file=files/other_unit.txt sec_ejec=999999\n"
             "place mask=*.exe tipo_arch=InstMsiA destino=Install\\\n"
             "place mask=*.exe destino=Ignored\\\n"
             "place mask=*.xml flag_xml=1 destino=Sys\\\n"
             "place mask=*.xml flag_xml=2 destino=Sys\\\n"
             "place mask=*.xml flag_xml=3 destino=Xml\\Receive\\\n"
             "place mask=*.xml flag_xml=4 destino=Xml\\Receive\\\n"
             "place mask=*.xml flag_xml=9 destino=Nowhere\\\n" +
             std::string(
                 reference_files.empty() ? "" : "place mask=FTDMA*.XML destino=Ftp\\Receive\\\n") +
             "place mask=*.frx destino=Reports\\\n"
             "place mask=*.txt destino=Docs\\\n";
    // Written last, so an Error from write_zip leaves no new rules.txt behind for an incomplete
    // package source.
    put(dir, "rules.txt", rules);
}

}  // namespace zorp::demokit
