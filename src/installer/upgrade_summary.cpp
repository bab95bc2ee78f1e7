/*
 * Takes pictures of an installation's tables and loader folders and turns the difference between
 * two of them into Spanish lines. read_shape builds a picture from the disk, with shape_of opening
 * a table and stamp_of telling whether an earlier reading still holds. describe_changes works on
 * two finished pictures alone and never goes back to the disk.
 */
#include "installer/upgrade_summary.h"

#include "engine/session/session.h"
#include "engine/table/table.h"
#include "platform/path.h"
#include "platform/text.h"

#include <sys/stat.h>

namespace zorp::installer {
namespace {

// The folders whose files the loaders rename by their result.
constexpr const char* kLoaderFolders[] = {"Xml/Receive", "Ftp/Receive", "Transfer"};

// A failure at any point ends in readable = false, but the fields and rows gathered before it stay
// in the result, so callers must test readable before they use either.
TableShape shape_of(const std::string& dbf) {
    TableShape s;
    try {
        engine::session::Session session;
        // With this setting on, go_top and skip pass over rows marked deleted, which is what makes
        // the loop below count live rows.
        session.settings().deleted = true;
        engine::session::UseOptions o;
        o.mode = engine::session::OpenMode::Shared;
        o.read_only = true;
        engine::session::WorkArea& a = session.use(dbf, o);
        for (const auto& f : a.table().fields()) {
            if (f.system()) continue;
            // A character field NOMBRE of width 40 becomes "NOMBRE C 40.0". field_name relies on
            // the first space ending the name, and any change of type, width or decimals makes the
            // text differ.
            s.fields.push_back(f.name + " " + f.type + " " + std::to_string(f.width) + "." +
                               std::to_string(f.decimals));
        }
        for (a.go_top(); !a.eof(); a.skip(1)) ++s.rows;
    } catch (const std::exception&) {
        s.readable = false;
    }
    return s;
}

// Any write to the file changes its modification and status-change times.
std::string stamp_of(const std::string& file) {
    struct ::stat st {};
    // An empty stamp means "unknown": read_shape never matches on it and reads the table.
    if (::stat(file.c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// Cuts at the last dot, so "a.b.xml" gives "A.B"; a name without a dot is kept whole.
std::string stem(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return text::upper(dot == std::string::npos ? name : name.substr(0, dot));
}

std::string field_name(const std::string& f) {
    return f.substr(0, f.find(' '));
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

}  // namespace

// A missing Data or loader folder adds nothing and is no error, so it looks the same as an empty
// one.
InstallationShape read_shape(const std::string& installation, const InstallationShape* earlier) {
    InstallationShape shape;
    if (auto data = path::find(installation, "Data"); data && path::is_dir(*data))
        for (const path::Entry& e : path::files_in(*data, "*.dbf")) {
            // The stamp is taken before the table is read. If another program writes during the
            // reading, the stored stamp is already out of date and a later comparison reads the
            // table again.
            const std::string name = stem(e.name), stamp = stamp_of(e.path);
            // An earlier reading is reused only if it succeeded; a table that could not be read is
            // tried again even when its file has not changed.
            if (earlier && !stamp.empty())
                if (auto was = earlier->tables.find(name); was != earlier->tables.end() &&
                                                           was->second.readable &&
                                                           was->second.stamp == stamp) {
                    shape.tables.emplace(name, was->second);
                    continue;
                }
            TableShape t = shape_of(e.path);
            t.stamp = stamp;
            shape.tables.emplace(name, std::move(t));
        }
    // The folder part of each entry is the spelling in kLoaderFolders, not the one on disk, so
    // entries of two pictures can be compared as text.
    for (const char* folder : kLoaderFolders)
        if (auto f = path::find(installation, folder); f && path::is_dir(*f))
            for (const path::Entry& e : path::files_in(*f, "*"))
                shape.files.insert(std::string(folder) + "/" + e.name);
    return shape;
}

std::vector<std::string> describe_changes(const InstallationShape& before,
                                          const InstallationShape& after) {
    // One list for each heading. A table can be in several: a new one that cannot be read is both
    // created and unreadable, and an altered one may also have another row count.
    std::vector<std::string> created, dropped, altered, rows, renamed, unreadable;
    for (const auto& [name, a] : after.tables) {
        if (!a.readable) unreadable.push_back(name);
        auto b = before.tables.find(name);
        if (b == before.tables.end()) {
            created.push_back(name);
            continue;
        }
        // A failed reading may hold part of the fields and rows, and comparing it would report
        // changes that did not happen.
        if (!a.readable || !b->second.readable) continue;
        if (a.fields != b->second.fields) {
            std::vector<std::string> changes;
            for (const std::string& f : a.fields) {
                const std::string n = field_name(f);
                bool had = false, same = false;
                // Fields are matched by name first, then by full text: "CODIGO C 4.0" before and
                // "CODIGO C 6.0" after set had but not same, giving "~CODIGO".
                for (const std::string& g : b->second.fields)
                    if (field_name(g) == n) had = true, same = g == f;
                if (!had)
                    changes.push_back("+" + n);
                else if (!same)
                    changes.push_back("~" + n);
            }
            for (const std::string& g : b->second.fields) {
                bool kept = false;
                for (const std::string& f : a.fields) kept = kept || field_name(f) == field_name(g);
                if (!kept) changes.push_back("-" + field_name(g));
            }
            // The lists differ yet no field was added, removed or redefined: the same fields stand
            // in another order.
            altered.push_back(name + " (" +
                              (changes.empty() ? cp1252("orden de campos") : joined(changes)) +
                              ")");
        }
        if (a.rows != b->second.rows)
            rows.push_back(name + " " + std::to_string(b->second.rows) + " -> " +
                           std::to_string(a.rows));
    }
    for (const auto& [name, b] : before.tables)
        if (!after.tables.count(name)) dropped.push_back(name);
    // A file gone whose name, without its extension, now has another extension: renamed.
    for (const std::string& gone : before.files) {
        // "Transfer/DATOS.xml" gone and "Transfer/DATOS.XMQ" new share folder and stem, giving
        // "Transfer/DATOS.xml -> DATOS.XMQ". The new name must be absent from the earlier picture;
        // a file gone without such a partner is not listed.
        if (after.files.count(gone)) continue;
        const std::string folder = gone.substr(0, gone.rfind('/'));
        for (const std::string& now : after.files)
            if (!before.files.count(now) && now.substr(0, now.rfind('/')) == folder &&
                stem(now.substr(folder.size() + 1)) == stem(gone.substr(folder.size() + 1)))
                renamed.push_back(cp1252(gone) + " -> " + cp1252(now.substr(folder.size() + 1)));
    }
    std::vector<std::string> out;
    // An empty list gives no line, so an empty out afterwards means nothing was found to report.
    auto add = [&](const char* what, const std::vector<std::string>& items) {
        if (!items.empty())
            out.push_back(cp1252(what) + " (" + std::to_string(items.size()) +
                          "): " + joined(items));
    };
    add("Tablas creadas", created);
    add("Tablas eliminadas", dropped);
    add("Tablas con estructura modificada", altered);
    add("Tablas con otro número de filas", rows);
    add("Archivos renombrados", renamed);
    add("Tablas que no se pudieron leer", unreadable);
    if (out.empty()) out.push_back(cp1252("La base de datos no cambió."));
    return out;
}

}  // namespace zorp::installer
