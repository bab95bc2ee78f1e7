/*
 * Turns a rules text into the package folder that the installer reads. `parse_package_rules` cuts
 * the text into lines, `tokens` and `pairs` break a line into a kind and its keys, and the checked
 * result is a PackageRules. `build_package` then writes the four tables into a partial folder,
 * lists the pictures, swaps the partial folder in as `sys`, and copies the pictures last. Text is
 * UTF-8 in the rules and becomes cp1252 on its way into a table or an error message. The field
 * names written here must stay equal to those package.cpp reads.
 */
#include "installer/package_builder.h"

#include "engine/table/table.h"
#include "installer/package.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <filesystem>
#include <map>
#include <set>

namespace zorp::installer {
namespace {

using engine::Value;
using engine::table::FieldSpec;
using engine::table::Table;

// Gives messages such as `rules.txt:3: type is one letter`. Being noreturn matters to the callers:
// `require` goes on to use its iterator straight after the check.
[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    throw Error(err::kGeneric, cp1252(file + ":" + std::to_string(line) + ": " + what));
}

// Splits a line into tokens: blanks separate, double quotes group (with \" and \\), an
// unquoted '#' at the start of a token begins a comment.
std::vector<std::string> tokens(const std::string& line, const std::string& file, int n) {
    // `common file="my lib.dll" # note` gives the two tokens `common` and `file=my lib.dll`.
    // Quotes may open in the middle of a token and do not end it; a '#' inside a token, as in
    // `a#b`, is an ordinary character.
    std::vector<std::string> out;
    std::string cur;
    bool in_token = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                cur.push_back(line[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                cur.push_back(c);
            }
            continue;
        }
        // Counting '\r' as a blank lets files with CRLF line ends parse like those with LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            if (in_token) out.push_back(cur);
            cur.clear();
            in_token = false;
        } else if (c == '#' && !in_token) {
            break;
        } else if (c == '"') {
            // Opening a quote already starts the token, so `""` yields an empty token instead of
            // vanishing.
            quoted = in_token = true;
        } else {
            cur.push_back(c);
            in_token = true;
        }
    }
    // The text is split into lines before it gets here, so a quoted value cannot run on to the
    // next line.
    if (quoted) fail(file, n, "unterminated quote");
    if (in_token) out.push_back(cur);
    return out;
}

using Pairs = std::map<std::string, std::string>;

// Starts at token 1, since token 0 is the statement's kind. The first '=' splits the pair and
// later ones belong to the value: `name=a=b` gives "a=b". `key=` is accepted with an empty value,
// while `=x` is refused.
Pairs pairs(const std::vector<std::string>& t, const std::set<std::string>& allowed,
            const std::string& file, int n) {
    Pairs out;
    for (std::size_t i = 1; i < t.size(); ++i) {
        auto eq = t[i].find('=');
        if (eq == std::string::npos || eq == 0)
            fail(file, n, "expected key=value, found \"" + t[i] + "\"");
        std::string key = t[i].substr(0, eq);
        if (!allowed.count(key)) fail(file, n, "unknown key \"" + key + "\" for " + t[0]);
        if (out.count(key)) fail(file, n, "key \"" + key + "\" given twice");
        out[key] = t[i].substr(eq + 1);
    }
    return out;
}

// The fallback stands in for an absent key, not for an empty value: `type=` on a common line
// yields "" and then fails the type check instead of becoming T.
std::string get(const Pairs& p, const std::string& key, const std::string& fallback = {}) {
    auto it = p.find(key);
    return it == p.end() ? fallback : it->second;
}

// Unlike `get`, treats a key given with an empty value as missing.
std::string require(const Pairs& p, const std::string& key, const std::string& kind,
                    const std::string& file, int n) {
    auto it = p.find(key);
    if (it == p.end() || it->second.empty()) fail(file, n, kind + " needs " + key + "=");
    return it->second;
}

bool unit_type(const std::string& t) {
    return t == "T" || t == "M" || t == "R" || t == "E" || t == "O";
}

// `file=lib/foo.dll` without a name gives `foo.dll`. The test is the one `check_file_name`
// applies, so a name accepted here is not refused by it later.
std::string name_of(const std::string& name, const std::string& file, const std::string& rules,
                    int n) {
    std::string out = name.empty() ? path::file_name(file) : name;
    if (!is_package_file_name(out)) fail(rules, n, "\"" + out + "\" is not a plain file name");
    return out;
}

std::string source(const std::string& from, const std::string& file) {
    const std::string p = path::join(from, file);
    if (!path::is_file(p)) throw Error(err::kFileNotFound, cp1252("package file not found: " + p));
    return p;
}

// Values go in by position, so their order must follow the field list given to Table::create.
// Starting from a blank record leaves fields beyond the last value blank.
void append(Table& t, const std::vector<Value>& values) {
    std::string image = t.blank_record();
    for (int f = 0; f < static_cast<int>(values.size()); ++f) t.put(image.data(), f, values[f]);
    t.append_record(image.data());
}

Value c(const std::string& utf8_text) {
    return Value::character(cp1252(utf8_text));
}

}  // namespace

PackageRules parse_package_rules(const std::string& text, const std::string& file) {
    PackageRules r;
    bool have_install = false;
    int n = 0;
    std::size_t at = 0;
    // The comparison is <= so that a last line without a newline, or an empty text, still passes
    // through. With "a\nb" (size 3) `at` runs 0, 2, 4 and the loop ends after two lines; a final
    // newline merely adds an empty line, which is skipped.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++n;
        std::vector<std::string> t = tokens(line, file, n);
        if (t.empty()) continue;
        const std::string& kind = t[0];
        if (kind == "install") {
            Pairs p = pairs(t, {"appname", "appvername", "defaultdir"}, file, n);
            if (have_install) fail(file, n, "install given twice");
            have_install = true;
            r.install = {require(p, "appname", kind, file, n), get(p, "appvername"),
                         get(p, "defaultdir")};
        } else if (kind == "bitmaps") {
            r.bitmaps_dir = require(pairs(t, {"dir"}, file, n), "dir", kind, file, n);
        } else if (kind == "common") {
            Pairs p = pairs(t, {"file", "name", "type", "category"}, file, n);
            PackageRules::Common e{require(p, "file", kind, file, n), "", get(p, "type", "T"), ""};
            // The name must be settled before the category, which comes from the name's extension
            // and not from the source file's: `file=a.bin name=B.DLL` gets category "dll".
            e.name = name_of(get(p, "name"), e.file, file, n);
            std::string ext = path::extension(e.name);
            e.category = get(p, "category", ext.empty() ? "" : text::lower(ext.substr(1)));
            if (!unit_type(e.type)) fail(file, n, "type must be T, M, R, E or O");
            r.common.push_back(e);
        } else if (kind == "unit") {
            Pairs p = pairs(t, {"file", "name", "type", "sec_ejec"}, file, n);
            PackageRules::Unit e{require(p, "file", kind, file, n), "", get(p, "type"),
                                 get(p, "sec_ejec")};
            e.name = name_of(get(p, "name"), e.file, file, n);
            // The row needs at least one of the two to say which units it is for; both may be
            // given.
            if (e.type.empty() && e.sec_ejec.empty())
                fail(file, n, "unit needs sec_ejec=CODE or type=T");
            if (!e.sec_ejec.empty() &&
                (e.sec_ejec.size() != 6 ||
                 e.sec_ejec.find_first_not_of("0123456789") != std::string::npos))
                fail(file, n, "sec_ejec must be six digits");
            if (!e.type.empty() && e.type.size() != 1) fail(file, n, "type is one letter");
            r.units.push_back(e);
        } else if (kind == "place") {
            Pairs p = pairs(t, {"mask", "destino", "tipo_arch", "flag_xml"}, file, n);
            PackageRules::Place e{require(p, "mask", kind, file, n), get(p, "destino"),
                                  get(p, "tipo_arch"), get(p, "flag_xml")};
            if (e.flag_xml.size() > 1) fail(file, n, "flag_xml is one character");
            // The root "/x" serves only for a path computation: what counts is whether the joined
            // path leaves it. `..\y` would lead out and is refused, whatever folder the package is
            // later installed in.
            std::string d = path::slashes(e.destino);
            if (path::is_absolute(d) || !path::is_within("/x", path::concat("/x", d)))
                fail(file, n, "destino must be a folder inside the installation");
            // `Data` is stored as `Data\`, while `Data/` stays as written. An empty destino stays
            // empty, which `destination_folder` reads as the installation folder itself.
            if (!e.destino.empty() && e.destino.back() != '\\' && e.destino.back() != '/')
                e.destino += '\\';
            r.places.push_back(e);
        } else {
            fail(file, n,
                 "unknown statement \"" + kind + "\" (install, bitmaps, common, unit, place)");
        }
    }
    // Can be judged only after the last line, because the install statement may stand anywhere in
    // the file.
    if (!have_install)
        throw Error(err::kGeneric,
                    cp1252(file + ": the rules need an install line (install appname=...)"));
    return r;
}

PackageRules read_package_rules(const std::string& rules_file) {
    return parse_package_rules(files::read(rules_file), rules_file);
}

namespace {

// The memos carry whole files, arbitrary bytes and not text, so the field is marked binary.
FieldSpec binary_memo(const char* name) {
    FieldSpec memo{name, 'M'};
    memo.binary = true;
    return memo;
}

// The four package tables into `folder`.
void write_tables(const std::string& from, const PackageRules& rules, const std::string& folder,
                  void (*progress)(const std::string&), BuildReport& report) {
    auto table_path = [&](const char* name) {
        return path::concat(folder, std::string(name) + ".dbf");
    };
    auto note = [&](const std::string& s) {
        if (progress) progress(s);
    };
    {
        Table t = Table::create(
            table_path(kSysInstall),
            {{"appname", 'C', 80}, {"appvername", 'C', 80}, {"defaultdir", 'C', 200}});
        // The install table gets exactly one row, which is the one `read_description` takes.
        append(t, {c(rules.install.appname), c(rules.install.appvername),
                   c(rules.install.defaultdir)});
        t.close();
    }
    {
        Table t = Table::create(table_path(kSysArchivosComunes), {{"nombre", 'C', 100},
                                                                  {"extension", 'C', 10},
                                                                  binary_memo("archivo"),
                                                                  {"tipo_ue", 'C', 1}});
        for (const auto& e : rules.common) {
            // The source is looked up before the progress note, so no file is announced that does
            // not exist.
            const std::string src = source(from, e.file);
            note("common " + e.name + " (" + e.type + ", " + e.category + ")");
            append(t, {c(e.name), c(e.category), Value::memo(files::read(src)), c(e.type)});
            ++report.common;
        }
        t.close();
    }
    {
        Table t = Table::create(table_path(kSysXue), {{"nombre", 'C', 100},
                                                      binary_memo("archivo"),
                                                      {"tipo_ue", 'C', 1},
                                                      {"sec_ejec", 'C', 6}});
        for (const auto& e : rules.units) {
            const std::string src = source(from, e.file);
            note("unit " + e.name + " (" + (e.sec_ejec.empty() ? e.type : e.sec_ejec) + ")");
            // The order here differs from the common table's: the memo comes second and there is
            // no category.
            append(t, {c(e.name), Value::memo(files::read(src)), c(e.type), c(e.sec_ejec)});
            ++report.units;
        }
        t.close();
    }
    {
        // The rule's mask goes into the column called `extension`. Rows keep the order of the
        // rules file, in which the rules are later applied.
        Table t = Table::create(table_path(kSysEmpaquetados), {{"extension", 'C', 20},
                                                               {"tipo_arch", 'C', 20},
                                                               {"flag_xml", 'C', 1},
                                                               {"destino", 'C', 100}});
        for (const auto& e : rules.places) {
            append(t, {c(e.mask), c(e.tipo_arch), c(e.flag_xml), c(e.destino)});
            ++report.rules;
        }
        t.close();
    }
}

// Only lists the pictures, without copying them. Being called before the old `sys` is removed, it
// lets a missing bitmaps folder stop the build while the earlier package is still in place.
std::vector<path::Entry> pictures_of(const std::string& from, const PackageRules& rules) {
    if (rules.bitmaps_dir.empty()) return {};
    const std::string dir = path::join(from, rules.bitmaps_dir);
    if (!path::is_dir(dir))
        throw Error(err::kFileNotFound, cp1252("bitmaps folder not found: " + dir));
    return path::files_in(dir);
}

}  // namespace

BuildReport build_package(const std::string& from, const PackageRules& rules,
                          const std::string& out_dir, void (*progress)(const std::string&)) {
    BuildReport report;
    files::make_dirs(out_dir);
    // Lies inside `out_dir`, beside its final place, so that the later rename normally stays
    // within one file system.
    const std::string partial = path::concat(out_dir, ".sys.partial");
    const std::string sys = path::concat(out_dir, "sys");
    // Clears what an interrupted build may have left, so that no stale table ends up in the new
    // `sys`.
    files::deltree(partial).throw_if_failed();
    files::make_dirs(partial);
    std::vector<path::Entry> pictures;
    try {
        write_tables(from, rules, partial, progress, report);
        pictures = pictures_of(from, rules);
        // Everything read and written aside: put it in place.
        files::deltree(sys).throw_if_failed();
        std::error_code ec;
        // A directory cannot be renamed over one that has contents, which is why the old `sys` is
        // deleted just before. The error_code form lets the failure be reported as an Error naming
        // the folder.
        std::filesystem::rename(partial, sys, ec);
        if (ec)
            throw Error(err::kCannotCreateFile, cp1252("cannot put the package tables in " + sys),
                        cp1252(ec.message()));
    } catch (...) {
        (void)files::deltree(partial);  // a failed build leaves nothing of itself in OUT
        // The result of the cleanup is dropped, so the caller sees the error that stopped the
        // build and not one from deleting the partial folder.
        throw;
    }
    if (!pictures.empty()) {
        const std::string bitmaps = path::concat(out_dir, "bitmaps");
        files::make_dirs(bitmaps);
        for (const path::Entry& e : pictures) {
            files::copy(e.path, path::concat(bitmaps, e.name));
            ++report.bitmaps;
        }
    }
    report.sys_folder = sys;
    return report;
}

}  // namespace zorp::installer
