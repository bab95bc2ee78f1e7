// zorp call correoue lee_sys over the reference installation: each mode leaves exactly its
// cursors with the rows of the file it read, and the set-up's globals are the configuration's.
// The expected values are taken from the files themselves, read here as plain text.
#include "../../support/reference_installation.h"
#include "../../support/run_zorp.h"

#include "platform/files.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace zorp {
namespace {

// Row elements per table of a structure file (its description element is not a row).
std::map<std::string, int> rows_in(const std::string& file) {
    std::map<std::string, int> out;
    const std::string s = files::read(file);
    // Indentation picks the elements to count: three spaces before "<c_" mark a row, so deeper
    // elements don't match. The skip of 5 covers the newline, the spaces and "<", leaving `at` on
    // the "c"; "<c_MENUS>" is then counted as "c_menus".
    for (std::size_t at = 0; (at = s.find("\n   <c_", at)) != std::string::npos;) {
        at += 5;
        const std::size_t end = s.find_first_of(" />", at);
        ++out["c_" + text::lower(s.substr(at + 2, end - at - 2))];
    }
    // The first element of each name is the description, so three elements mean two rows. A table
    // with only its description would stay in the map with 0, a key rows_printed never creates, so
    // the two maps could not be equal.
    for (auto& [table, n] : out) --n;
    return out;
}

// Rows printed per cursor by --print-cursors, by lower-case alias.
std::map<std::string, int> rows_printed(const std::string& out) {
    std::map<std::string, int> n;
    const std::string key = "\"_cursor\": \"";
    for (std::size_t at = 0; (at = out.find(key, at)) != std::string::npos;) {
        at += key.size();
        // Each printed row carries its cursor's name, so occurrences are rows. Lower case makes
        // the keys comparable with those of rows_in.
        ++n[text::lower(out.substr(at, out.find('"', at) - at))];
    }
    return n;
}

// The value attributes of the configuration's one row, by column.
std::map<std::string, std::string> configuration_row(const std::string& file) {
    const std::string s = files::read(file);
    std::map<std::string, std::string> row;
    // The first element is the description, so the search restarts one character after it. With no
    // second element the position is npos, the loop never runs and the map comes back empty.
    const std::size_t second = s.find("<c_sys_cont>", s.find("<c_sys_cont>") + 1);
    // Columns are indented by six spaces; with the newline and "<" that makes the 8 characters
    // skipped below.
    for (std::size_t at = second; (at = s.find("\n      <", at)) != std::string::npos;) {
        at += 8;
        const std::size_t name_end = s.find(' ', at);
        const std::size_t v = s.find("value=\"", name_end);
        if (v == std::string::npos) break;
        row[s.substr(at, name_end - at)] = s.substr(v + 7, s.find('"', v + 7) - v - 7);
    }
    return row;
}

// Gives the first path whose file name fits, ignoring case, or an empty string, which the caller
// must check before reading.
std::string dictionary_file(const refinst::Installation& made, const std::string& prefix) {
    for (const std::string& p : made.dictionary) {
        const std::string name = std::filesystem::path(p).filename().string();
        if (text::starts_with_ci(name, prefix) && text::ends_with_ci(name, "M.XML")) return p;
    }
    return {};
}

TEST(LeeSysOverTheReferenceInstallation, EachModeLeavesItsCursorsWithTheFilesRows) {
    testing::ReferenceInstallation ref;
    const std::string dbf = dictionary_file(ref.made, "Sys_Dbf");
    const std::string rela = dictionary_file(ref.made, "Sys_Rela");
    const std::string modi = dictionary_file(ref.made, "Sys_Modi");
    ASSERT_FALSE(dbf.empty() || rela.empty() || modi.empty());
    const std::vector<std::pair<std::string, std::string>> modes = {
        {"42", ref.made.configuration}, {"44", dbf}, {"45", rela}, {"46", modi}};
    for (const auto& [mode, file] : modes) {
        const testing::Outcome r = testing::run_zorp(
            "call correoue lee_sys " + mode + " --print-cursors --installation " + ref.path(),
            ref.path());
        ASSERT_EQ(r.status, 0) << mode << r.err;
        std::map<std::string, int> expected = rows_in(file);
        // Without this, a file with no matching elements and a run that prints no cursors would
        // compare as equal.
        EXPECT_FALSE(expected.empty()) << file;
        // Whole maps are compared, so an extra cursor fails as well as a missing one or a wrong
        // count.
        EXPECT_EQ(rows_printed(r.out), expected) << "mode " << mode;
    }
}

TEST(LeeSysOverTheReferenceInstallation, TheSetUpsGlobalsAreTheConfigurations) {
    testing::ReferenceInstallation ref;
    std::map<std::string, std::string> row = configuration_row(ref.made.configuration);
    // Stops here if the configuration was not parsed, since operator[] below would quietly give an
    // empty string for a missing column.
    ASSERT_GT(row.size(), 40u);
    const testing::Outcome r = testing::run_zorp(
        "call rutina closetable --print-globals --installation " + ref.path(), ref.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // every column the globals need is there

    // Trims, then fills with zeros on the left or keeps the first w characters: "5" at width 2
    // gives "05", "123" at width 6 gives "000123".
    auto pad = [](const std::string& v, std::size_t w) {
        const std::string t(text::trim(v));
        return t.size() >= w ? t.substr(0, w) : std::string(w - t.size(), '0') + t;
    };
    // Only backslashes are escaped, which Windows-style paths need to match the printed JSON.
    auto json = [](const std::string& v) {
        return "\"" + text::replace_all(v, "\\", "\\\\") + "\"";
    };
    const bool muni = row["tipo_unidad"] == "M";
    // Always four characters, so comparing it as text with "2006" below follows the numeric order:
    // "2006" gives FUENTE, "2007" gives RUBRO.
    const std::string year = pad(row["ano_ini"], 4);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"gcano_eje", json(year)},
        {"gcsec_ejec", json(pad(row["sec_ejec"], 6))},
        {"gcsec_ejec_pliego", json(pad(row["sec_ejec_pliego"], 6))},
        {"gcmes_eje", json(pad(row["mes_ini"], 2))},
        {"gctipo_unidad", json(row["tipo_unidad"])},
        {"glflg_muni", muni ? "true" : "false"},
        {"gcespliego", json(muni ? "S" : row["espliego"])},
        {"glflg_planilla", row["verifica_planilla"] == "1" ? "true" : "false"},
        {"gcliquidacion", json(row["verifica_liquidacion"] == "1" ? "S" : "N")},
        {"gcnom_fuente", json(year > "2006" ? "RUBRO" : "FUENTE")},
        {"gctipo_presupuesto", json(row[muni ? "tipo_presupuesto_gl" : "tipo_presupuesto_gn"])},
        {"gcruta_destino_xml", json(std::string(text::trim(row["ruta_destino_xml"])))},
        {"gcarchivo_tci", json(std::string(text::trim(row["archivo_tci"])))},
        {"gnflg_env", row["indicador_envio_sat"]},
        {"gcrutacli", json(ref.path() + "/")},
        // The keys are set, and never shown.
        {"gckey_apl", "\"********\""},
        {"gckey_adj", "\"********\""},
    };
    for (const auto& [name, value] : expected)
        EXPECT_NE(r.out.find("\"" + name + "\": " + value), std::string::npos)
            << name << " = " << value << "\n"
            << r.out;
    // The key must be non-empty in the configuration, as an empty string is found at position 0
    // and would fail this check.
    EXPECT_EQ(r.out.find(row["clave_sat_aplicacion"]), std::string::npos);
}

}  // namespace
}  // namespace zorp
