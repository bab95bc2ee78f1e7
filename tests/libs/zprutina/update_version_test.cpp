// updateversion over a small installation whose transfer folder holds real, signed update
// archives (run as processes), delivered executables and a stale control file.
#include "archive/update_archive.h"
#include "engine/dbc/database.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zorp::zprutina {
namespace {

using testing::TempDir;
using Members = std::vector<std::pair<std::string, std::string>>;

// A clock that lets a real child process make progress: each sleep really waits a little
// while the reading moves forward by the whole amount, so long bounds pass quickly.
class PacedClock final : public Clock {
  public:
    LocalDateTime now() override {
        return add_ms(LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}, mono_);
    }
    std::int64_t monotonic_ms() override { return mono_; }
    void sleep_for(std::chrono::milliseconds d) override {
        std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(20)));
        mono_ += d.count();
    }

  private:
    std::int64_t mono_ = 0;
};

class UpdateVersionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::dbc::Database::create(dir_.dir("Data") + "/ZORP.DBC");
        dir_.dir("transfer");
        archive::generate_key_pair(keys_ / "key", dir_ / "zorp_update.pub");
        secret_ = archive::read_secret_key(keys_ / "key");
        rutina_.schema_maintenance = [this](std::string_view mode) {
            const bool exclusive = rt_.database() && rt_.database()->exclusive();
            schema_runs_.push_back(std::string(mode) + (exclusive ? " exclusive" : " closed"));
        };
    }

    // Writes to `out` a signed archive delivering `members` (name, bytes).
    void build(const std::string& out, const Members& members,
               const archive::SecretKey* key = nullptr) {
        const std::string folder = keys_.dir("in" + std::to_string(++inputs_));
        std::vector<std::string> inputs;
        for (const auto& [name, bytes] : members) inputs.push_back(path::concat(folder, name));
        for (std::size_t i = 0; i < members.size(); ++i) files::write(inputs[i], members[i].second);
        archive::build_archive(ZORP_EXTRACT_STUB, inputs, key ? *key : secret_, out);
    }
    // A signed archive in transfer whose program is the shell script `script`.
    void signed_script(const std::string& name, const std::string& script) {
        archive::seal_archive(
            keys_.file("script" + std::to_string(++inputs_), "#!/bin/sh\n" + script + "\n"), "",
            secret_, transfer(name));
    }
    std::string transfer(const std::string& name) const { return dir_ / ("transfer/" + name); }
    std::vector<std::string> transfer_names() const {
        std::vector<std::string> names;
        for (const auto& e : path::list(dir_ / "transfer")) names.push_back(e.name);
        return names;
    }
    std::string last_message() const {
        const auto m = ui_.events("message");
        return m.empty() ? std::string() : m.back().text;
    }

    TempDir dir_, keys_;
    int inputs_ = 0;
    archive::SecretKey secret_{};
    PacedClock clock_;
    ui::ScriptedUi ui_;
    runtime::Runtime rt_{clock_, ui_, dir_.path()};
    ZorpRutina rutina_{rt_};
    std::vector<std::string> schema_runs_;
};

TEST_F(UpdateVersionTest, RunsBothArchivesPlacesTheExecutablesByTheTableAndEndsWithTheSchema) {
    // The first archive delivers the dictionary, a further archive and an executable.
    build(keys_ / "ZORPDATA2.EXE", {{"extra.dat", "extra"}});
    build(transfer("ZORPDATA.EXE"), {{"SYS_DBF2026.XML", "<dicc/>"},
                                     {"ZORPDATA2.EXE", files::read(keys_ / "ZORPDATA2.EXE")},
                                     {"ZORPAUX.EXE", "aux new"},
                                     {"notes.doc", "matched by no mask"}});
    dir_.file("transfer/ZORPMAIN.EXE", "main delivered");
    dir_.file("transfer/zorpmain.ex_", "main replacement");
    dir_.file("transfer/ZORPEXE.EXE", "kept");
    dir_.file("transfer/ZCONTROL.ZZZ", "stale");
    dir_.file("transfer/.ABCDE12345.run", "the copy a killed update left");
    dir_.file("ZORPMAIN.EXE", "main old");
    dir_.file("ZORPAUX.EXE", "aux old");

    rutina_.updateversion("2");

    const std::vector<std::string> t = transfer_names();
    std::string listing;
    for (const std::string& n : t) listing += n + " ";
    // Two spent archives (each run once, two names), nothing hidden left behind.
    EXPECT_EQ(std::count_if(t.begin(), t.end(),
                            [](const std::string& n) { return text::ends_with_ci(n, ".SSP"); }),
              2)
        << listing;
    EXPECT_EQ(t.size(), 6u) << listing;
    for (const char* kept : {"ZORPMAIN.EXE", "ZORPEXE.EXE", "SYS_DBF2026.XML", "extra.dat"})
        EXPECT_EQ(std::count(t.begin(), t.end(), kept), 1) << kept << ": " << listing;
    EXPECT_EQ(files::read(dir_ / "ZORPAUX.EXE"), "aux new");
    EXPECT_EQ(files::read(dir_ / "ZORPMAIN.EXE"), "main replacement");
    EXPECT_EQ(files::read(transfer("ZORPMAIN.EXE")), "main delivered");

    std::vector<std::string> handled;
    for (const auto& e : ui_.events("status"))
        if (e.text.rfind("Actualizando archivo ", 0) == 0) handled.push_back(e.text);
    EXPECT_EQ(handled, (std::vector<std::string>{"Actualizando archivo ZORPAUX.EXE ... ",
                                                 "Actualizando archivo ZORPDATA2.EXE ... ",
                                                 "Actualizando archivo ZORPMAIN.EX_ ... "}));
    EXPECT_EQ(schema_runs_, std::vector<std::string>{"2 exclusive"});
    EXPECT_EQ(rt_.current_folder, dir_.path());
}

// Archives that must not run: a warning naming the archive and why, the archive keeps its
// name, nothing of it is extracted, and the update goes on with the delivered executables.
TEST_F(UpdateVersionTest, AnArchiveThatFailsItsCheckIsNotRun) {
    archive::generate_key_pair(keys_ / "other", keys_ / "other.pub");
    const archive::SecretKey other = archive::read_secret_key(keys_ / "other");
    const Members members = {{"SYS_DBF2026.XML", "<dicc/>"}};
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"tampered",
         [&] {
             build(transfer("ZORPDATA.EXE"), members);
             std::string bytes = files::read(transfer("ZORPDATA.EXE"));
             bytes[bytes.size() / 2] ^= 1;
             files::write(transfer("ZORPDATA.EXE"), bytes);
         },
         "firma no válida"},
        {"another key", [&] { build(transfer("ZORPDATA.EXE"), members, &other); },
         "firma no válida"},
        {"unsigned", [&] { files::copy(ZORP_EXTRACT_STUB, transfer("ZORPDATA.EXE")); },
         "no está firmado"},
        {"no key in the settings",
         [&] {
             build(transfer("ZORPDATA.EXE"), members);
             files::rename(dir_ / "zorp_update.pub", keys_ / "saved.pub");
         },
         "zorp_update.pub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        dir_.file("transfer/ZORPAUX.EXE", "aux new");
        ui_.expect_message("Actualización", ui::Answer::Ok);
        rutina_.updateversion("1");
        EXPECT_EQ(ui_.pending(), 0u);
        EXPECT_NE(last_message().find(c.reason), std::string::npos) << last_message();
        EXPECT_NE(last_message().find("El archivo de actualización " + transfer("ZORPDATA.EXE")),
                  std::string::npos)
            << last_message();
        EXPECT_EQ(transfer_names(), std::vector<std::string>{"ZORPDATA.EXE"});
        EXPECT_EQ(files::read(dir_ / "ZORPAUX.EXE"), "aux new");
        EXPECT_EQ(schema_runs_.back(), "1 exclusive");
        if (!path::exists(dir_ / "zorp_update.pub"))
            files::rename(keys_ / "saved.pub", dir_ / "zorp_update.pub");
    }
}

// An archive that ends without the control file is noticed when it ends; one that never
// writes it is stopped at the bound, which a stale control file does not shorten. Either way
// the error names the archive, no control file is left, and the archive keeps its name.
TEST_F(UpdateVersionTest, AnArchiveWithoutAControlFileEndsWithAMessageWithinTheBound) {
    rutina_.archive_wait = std::chrono::seconds(600);
    signed_script("ZORPDATA.EXE", "echo partial > part.XML; exit 3");
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    rutina_.updateversion("2");
    EXPECT_NE(last_message().find("terminó (estado 3) sin escribir ZCONTROL.ZZZ"),
              std::string::npos)
        << last_message();
    EXPECT_LT(clock_.monotonic_ms(), 60'000);  // long before the bound
    EXPECT_FALSE(path::exists(transfer("ZCONTROL.ZZZ")));
    EXPECT_TRUE(path::is_file(transfer("ZORPDATA.EXE")));
    EXPECT_EQ(schema_runs_, std::vector<std::string>{"2 exclusive"});

    // Cancel ends the program; the current folder is the installation again.
    files::remove(transfer("part.XML"));
    rutina_.archive_wait = std::chrono::seconds(3);
    signed_script("ZORPDATA.EXE", "exec sleep 120");
    dir_.file("transfer/ZCONTROL.ZZZ", "stale");
    const std::int64_t before = clock_.monotonic_ms();
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Cancel);
    EXPECT_THROW(rutina_.updateversion("2"), ProgramEnd);
    EXPECT_GE(clock_.monotonic_ms() - before, 3000);
    EXPECT_NE(last_message().find("no escribió ZCONTROL.ZZZ en 3 segundos"), std::string::npos)
        << last_message();
    EXPECT_EQ(transfer_names(), std::vector<std::string>{"ZORPDATA.EXE"});
    EXPECT_EQ(rt_.current_folder, dir_.path());
}

TEST_F(UpdateVersionTest, AFailedCopyLeavesTheDeliveredFileInTransferAndGoesOn) {
    dir_.file("transfer/ZORPAUX.EXE", "aux new");
    dir_.file("transfer/ZORPBIS.EXE", "bis new");
    dir_.dir("ZORPAUX.EXE/in_the_way");  // a folder where the executable goes
    rutina_.updateversion("1");
    const std::string expected = "Error al grabar el archivo : " + transfer("ZORPAUX.EXE");
    const auto s = ui_.events("status");
    EXPECT_TRUE(std::any_of(s.begin(), s.end(), [&](const auto& e) { return e.text == expected; }));
    EXPECT_EQ(files::read(transfer("ZORPAUX.EXE")), "aux new");
    EXPECT_EQ(files::read(dir_ / "ZORPBIS.EXE"), "bis new");
    EXPECT_FALSE(path::exists(transfer("ZORPBIS.EXE")));
    EXPECT_EQ(schema_runs_, std::vector<std::string>{"1 exclusive"});
}

}  // namespace
}  // namespace zorp::zprutina
