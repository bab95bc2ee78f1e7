// The unattended front-end's exit statuses and transcript, over fixed clock and disk.
#include "installer/unattended.h"
#include "fixture.h"

#include <sstream>

namespace zorp::installer::testing {
namespace {

class UnattendedTest : public InstallerFixture {
  protected:
    int run(UnattendedOptions o, std::string* out = nullptr) {
        o.package_dir = pkg;
        o.system_dir = sysdir;
        o.transcript = root + "/t.txt";
        std::ostringstream s;
        int code = run_unattended(o, s, &clock, &disk, tables.get());
        if (out) *out = s.str();
        return code;
    }
    std::string transcript() const { return files::read(root + "/t.txt"); }
};

TEST_F(UnattendedTest, StatusTellsHowTheWizardEnded) {
    make_installation();
    make_package();
    UnattendedOptions o;
    o.target = inst;

    disk.set_default(10);  // too little for the backup: a refusal
    EXPECT_EQ(run(o), 2);
    EXPECT_NE(transcript().find("message\tAdvertencia\tNo hay espacio suficiente en disco.\tOK"),
              std::string::npos);
    EXPECT_NE(transcript().find("Usted requiere al menos"), std::string::npos);
    EXPECT_NE(transcript().find("\tred"), std::string::npos);

    o.backup_dir = root + "/elsewhere";  // a folder that does not exist yet
    disk.set_default(std::uint64_t{1} << 40);
    std::string out;
    EXPECT_EQ(run(o, &out), 0) << out;
    EXPECT_TRUE(path::is_dir(root + "/elsewhere/BACKUP_20260314_0905/Exes"));
    EXPECT_FALSE(path::exists(inst + "/BACKUP_20260314_0905"));
    EXPECT_NE(out.find("[exit] 0"), std::string::npos);

    // A malformed --answer is an error before any screen.
    o.answers = {"no equals sign"};
    EXPECT_EQ(run(o), 1);
}

}  // namespace
}  // namespace zorp::installer::testing
