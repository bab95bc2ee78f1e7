/*
 * Builds a whole installation in an empty place: the database first, then the configuration,
 * dictionary and optional files, and last the plain folders around them. All steps share one
 * runtime, whose clock stands still at the options' stamp and whose user interface turns a message
 * into an error. Each step records its paths in the returned Installation, which the later steps
 * for reference and TXT files receive, so the database fields must be filled before them.
 */
#include "tools/refinst/refinst.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "tools/refinst/catalogue.h"
#include "tools/refinst/pictures.h"
#include "tools/refinst/reference_files.h"
#include "tools/refinst/sys_files.h"
#include "tools/refinst/tables.h"
#include "tools/refinst/txt_files.h"
#include "ui/ui.h"

namespace zorp::refinst {

namespace {

// Nothing asks the user anything while an installation is written: a message means a step
// failed, and the generator stops with it.
class GeneratorUi final : public ui::Ui {
  public:
    ui::Answer message(const ui::Message& m) override {
        throw Error(err::kCannotCreateFile, m.title + ": " + m.text);
    }
    void status(std::string_view, ui::Wait, std::chrono::milliseconds) override {}
    void clear_status() override {}
    // No folder is ever picked; the caller sees an empty result.
    std::optional<std::string> pick_folder(std::string_view, std::string_view,
                                           std::string_view) override {
        return std::nullopt;
    }
    void pause(std::chrono::milliseconds, bool) override {}
    void clear_screen() override {}
};

// Makes the parent folders first, so a caller can name a file in a folder that does not exist yet.
void put(const std::string& dir, const std::string& rel, const std::string& bytes) {
    const std::string p = path::concat(dir, rel);
    files::make_dirs(path::parent(p));
    files::write(p, bytes);
}

// The folders and files around the database: pictures, libraries, reports, programs, the
// mail and transfer folders.
void write_folders(const std::string& dir, const Options& o) {
    put(dir, "Bitmaps/zorp.bmp", tiny_bmp(0, 90, 160));
    put(dir, "Bitmaps/logo.bmp", tiny_bmp(200, 30, 30));
    put(dir, "Dll/zpfoxzip.dll", "demo library\n");
    if (o.with_reports) put(dir, "Reports/balance.frx", "demo report\n");
    put(dir, "Sys/config.ini", "[zorp]\nversion=old\n");
    for (const std::string& e : o.exes) put(dir, e, "old program " + e + "\n");
    for (const std::string& e : o.other_exes) put(dir, e, "not a ZORP program\n");
    if (o.with_old_receive) put(dir, "Xml/Receive/FTDMA005000OLD.XML", "<old/>\n");
    // These two folders get no file here, so they have to be made explicitly; `put` makes the
    // others.
    files::make_dirs(path::concat(dir, "Correo"));
    files::make_dirs(path::concat(dir, "Xml/Send"));
    put(dir, "Transfer/ZORPDATA_OLD.EXE", "spent archive\n");
}

}  // namespace

Installation make_installation(const std::string& dir, const Options& o) {
    Installation out;
    out.folder = dir;
    out.data = path::concat(dir, "Data");
    out.database = path::concat(out.data, "ZORP.DBC");
    out.sys = path::concat(dir, "Sys");
    // Checked before any folder is made, so a refused call leaves `dir` as it was. Only the
    // container counts: other files in `dir` do not stop the run.
    if (path::exists(out.database))
        throw Error(err::kCannotCreateFile, "an installation exists in " + dir);
    files::make_dirs(out.data);
    files::make_dirs(out.sys);

    FixedClock clock(o.stamp);
    GeneratorUi ui;
    // The clock and the interface are declared before the runtime, so they are destroyed after it.
    runtime::Runtime rt(clock, ui, dir);

    const std::vector<TableDef> tables = all_tables(o);
    const std::vector<RelationDef> relations = all_relations(o);
    const DictionaryNews news = all_news(o);
    // The row count is taken here only; rows that write_reference_files adds to the master tables
    // later are not in it.
    out.rows = write_database(rt, out.database, tables, relations, o);
    for (const TableDef& t : tables) out.tables.push_back(t.name);

    out.configuration = write_configuration(rt, o);
    // One dictionary set for each unit type letter, all from the same tables, relations and news;
    // the paths are collected in the order of the letters.
    for (const std::string& tipo : o.dictionary_types)
        for (std::string& f : write_dictionary(rt, o, tipo, tables, relations, news))
            out.dictionary.push_back(std::move(f));
    if (o.with_menu_catalogue)
        out.menu_catalogue = write_menu_catalogue(rt, o, path::concat(dir, "Xml/Receive"), tables);
    if (o.with_reference_files) out.reference_files = write_reference_files(rt, out, o);
    if (o.with_txt_updates) out.txt_files = write_txt_updates(rt, out, o);
    write_folders(dir, o);
    // Runs after write_folders, which has made the Correo folder the package goes into.
    if (o.with_trigger_package) out.trigger_package = write_trigger_package(dir);
    return out;
}

}  // namespace zorp::refinst
