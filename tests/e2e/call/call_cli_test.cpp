// zorp call: one library operation over an installation, its exit status by how it ended, the
// globals and cursors it leaves printed as JSON.
#include "../../support/run_zorp.h"
#include "../../support/temp_dir.h"

#include <gtest/gtest.h>

namespace zorp {
namespace {

constexpr const char* kErrorTitle = "Error del Sistema - Se recomienda llamar a Soporte ZORP";

TEST(ZorpCall, ExitStatusTellsHowTheOperationEnded) {
    testing::TempDir dir;
    const std::string inst = "--installation " + dir.path();
    // No DATA/ZORP.DBC: the error goes to the object's handler. OK goes on (status 0), Cancel
    // ends the program (status 2); the report names the missing file.
    testing::Outcome ok = testing::run_zorp("call rutina opendbc 1 " + inst, dir.path());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("ZORP.DBC"), std::string::npos) << ok.err;
    testing::Outcome cancel = testing::run_zorp(
        "call rutina opendbc 1 " + inst + " --answer '" + kErrorTitle + "=Cancel'", dir.path());
    EXPECT_EQ(cancel.status, 2) << cancel.err;
    // Outside the libraries: an unknown operation, a missing installation.
    EXPECT_EQ(testing::run_zorp("call rutina nada " + inst, dir.path()).status, 1);
    EXPECT_EQ(
        testing::run_zorp("call rutina varmain --installation " + dir.path() + "/no", dir.path())
            .status,
        1);
}

TEST(ZorpCall, PrintsTheGlobalsAndTheOperationsResult) {
    testing::TempDir dir;
    dir.file("SYS/sys_cont.ovr");
    const testing::Outcome r = testing::run_zorp(
        "call rutina opentable No_Existe --print-globals --installation " + dir.path(), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 6), "false\n");
    EXPECT_NE(r.out.find("\"gcversion\": \"Versión 4.9.9\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"glindicador_ovr\": true"), std::string::npos);
    EXPECT_NE(r.out.find("\"gdfecha_creacion_ini\": \"2006-08-01T00:00:00\""), std::string::npos);
    EXPECT_NE(r.out.find("\"gcrutacli\": \"" + dir.path() + "/\""), std::string::npos);
    // Without the set-up, varmain has not run: nothing was looked up.
    const testing::Outcome bare = testing::run_zorp(
        "call rutina closetable --no-setup --print-globals --installation " + dir.path(),
        dir.path());
    EXPECT_NE(bare.out.find("\"glindicador_ovr\": false"), std::string::npos) << bare.out;
}

// A structure file of one table: its description, then one row.
std::string structure(const std::string& table,
                      const std::vector<std::pair<std::string, std::string>>& columns,
                      const std::vector<std::string>& values) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n"
        "<NewDataSet>\n   <" +
        table + ">\n";
    for (const auto& [name, type] : columns) s += "      <" + name + " " + type + "/>\n";
    s += "   </" + table + ">\n   <" + table + ">\n";
    for (std::size_t i = 0; i < values.size(); ++i)
        s += "      <" + columns[i].first + " value=\"" + values[i] + "\"/>\n";
    return s + "   </" + table + ">\n</NewDataSet>\n";
}

TEST(ZorpCall, SetUpReadsTheConfigurationSoAStepRunAloneSeesTheUnit) {
    testing::TempDir dir;
    const std::string inst = " --installation " + dir.path();
    const std::string c = "type=\"C\" width=\"16\"";
    dir.file("SYS/Sys_Cont_000123_M.xml",
             structure("c_sys_cont",
                       {{"ano_ini", "type=\"N\" width=\"4\" precision=\"0\""},
                        {"sec_ejec", "type=\"C\" width=\"6\""},
                        {"tipo_unidad", "type=\"C\" width=\"1\""},
                        {"clave_sat_aplicacion", c}},
                       {"2007", "123", "M", "s3cr3t-key"}));
    dir.file("SYS/Sys_Rela_M.XML", structure("c_sys_rela", {{"table_name", c}}, {"HIJA.DBF"}));
    dir.file("SYS/Sys_Rela_R.XML", structure("c_sys_rela", {{"table_name", c}}, {"REGIONAL.DBF"}));

    // The set-up's configuration is closed again: mode 42 leaves one row, the unit's
    // dictionary is the M one. The configuration names missing columns in a report (OK).
    const testing::Outcome r = testing::run_zorp(
        "call correoue lee_sys 45 --print-globals --print-cursors" + inst, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"gcano_eje\": \"2007\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"gcsec_ejec\": \"000123\""), std::string::npos);
    EXPECT_NE(r.out.find("\"gcnom_fuente\": \"RUBRO\""), std::string::npos);
    EXPECT_NE(r.out.find("\"table_name\": \"HIJA.DBF"), std::string::npos);
    EXPECT_EQ(r.out.find("REGIONAL"), std::string::npos);
    EXPECT_NE(r.err.find("sec_ejec2"), std::string::npos) << r.err;
    // Cancel there ends the call before the operation runs.
    const testing::Outcome stopped =
        testing::run_zorp("call correoue lee_sys 45 --print-cursors --answer '" +
                              std::string(kErrorTitle) + "=Cancel'" + inst,
                          dir.path());
    EXPECT_EQ(stopped.status, 2) << stopped.err;
    EXPECT_EQ(stopped.out.find("HIJA"), std::string::npos);

    // The transmission keys never appear in clear, neither as globals nor as the cursor's.
    const testing::Outcome cont = testing::run_zorp(
        "call correoue lee_sys 42 --print-globals --print-cursors" + inst, dir.path());
    ASSERT_EQ(cont.status, 0) << cont.err;
    EXPECT_EQ(cont.out.find("s3cr3t"), std::string::npos) << cont.out;
    EXPECT_EQ(cont.err.find("s3cr3t"), std::string::npos);
    EXPECT_NE(cont.out.find("\"gckey_apl\": \"********\""), std::string::npos) << cont.out;
    std::size_t rows = 0;
    for (std::size_t at = 0;
         (at = cont.out.find("\"_cursor\": \"c_Sys_Cont\"", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_EQ(rows, 1u) << cont.out;

    // --no-setup: varmain has not run and no unit is known.
    // The engine has no handler of its own: its error ends the call as one outside the objects.
    const testing::Outcome bare = testing::run_zorp(
        "call xml asigna_variables --no-setup --print-globals" + inst, dir.path());
    EXPECT_EQ(bare.status, 1);
    EXPECT_NE(bare.err.find("c_Sys_Cont"), std::string::npos) << bare.err;
    const testing::Outcome unset =
        testing::run_zorp("call correoue lee_sys 42 --no-setup --print-globals" + inst, dir.path());
    EXPECT_NE(unset.out.find("\"gcano_eje\": \"\""), std::string::npos) << unset.out;

    const testing::Outcome help = testing::run_zorp("call --help", dir.path());
    for (const char* op : {"correoue lee_sys MODE", "xml asigna_variables", "rutina varmain"})
        EXPECT_NE(help.out.find(op), std::string::npos) << op;
}

}  // namespace
}  // namespace zorp
