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

}  // namespace
}  // namespace zorp
