// zorp call rutina procesarxml over the reference installation with its reference files: the
// files are loaded in order and renamed by their results, the run log is written, and the
// master tables hold what the merge rules say, read back here straight from the DBF files.
#include "../../support/dbf_rows.h"
#include "../../support/reference_installation.h"
#include "../../support/run_zorp.h"
#include "tools/refinst/reference_files.h"

#include "platform/files.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace zorp {
namespace {

namespace fs = std::filesystem;
using testing::read_dbf;
using testing::Row;
using testing::where;

refinst::Options with_files() {
    refinst::Options o;
    o.tables = refinst::Tables::All;
    o.with_reference_files = true;
    return o;
}

std::string xmq(const std::string& name) {
    return name.substr(0, 40) + ".XMQ";
}

class Procesarxml : public ::testing::Test {
  protected:
    testing::ReferenceInstallation ref{with_files()};
    const refinst::ReferenceFileNames names = refinst::reference_file_names(ref.options());
    fs::path receive() const { return fs::path(ref.path()) / refinst::kReferenceReceiveFolder; }
    std::vector<Row> table(const std::string& name) const {
        return read_dbf(fs::path(ref.made.data) / (text::lower(name) + ".dbf"));
    }
    testing::Outcome run() const {
        return testing::run_zorp("call rutina procesarxml --installation " + ref.path(),
                                 ref.path());
    }
};

TEST_F(Procesarxml, LoadsTheFilesInOrderRenamesThemAndTheTablesHoldWhatTheRulesSay) {
    const std::vector<Row> persons_before = table("Persona");
    const testing::Outcome r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Renamed by result: loaded, rejected, the parser's reject loaded with nothing, the other
    // unit type's file untouched.
    for (const std::string& loaded :
         {names.full_sync, names.ordinary, names.broken, names.ceilings}) {
        EXPECT_TRUE(fs::exists(receive() / xmq(loaded))) << loaded;
        EXPECT_FALSE(fs::exists(receive() / loaded)) << loaded;
    }
    EXPECT_TRUE(fs::exists(receive() / (names.failing.substr(0, 40) + ".ERR")));
    EXPECT_TRUE(fs::exists(receive() / names.other_type));

    // The log of the run.
    std::string log;
    for (const auto& e : fs::directory_iterator(fs::path(ref.path()) / "Correo"))
        if (text::starts_with_ci(e.path().filename().string(), "DM_00012301_"))
            log = files::read(e.path().string());
    EXPECT_NE(log.find("ERROR AL GRABAR EL ARCHIVO : " +
                       names.failing.substr(0, 40).replace(0, 5, "TMDMA")),
              std::string::npos)
        << log;

    // Operation types replaced as a whole by the full synchronisation; the rest inactive.
    const auto maestro = table("Maestro");
    auto op = [&](const char* codigo) {
        return where(maestro, {{"cod_maestro", "TIPO_OPERACION"}, {"codigo", codigo}});
    };
    ASSERT_EQ(op("000001").size(), 1u);
    EXPECT_FALSE(op("000001")[0].deleted);
    EXPECT_EQ(op("000001")[0]["nombre"], "Apertura");
    ASSERT_EQ(op("000002").size(), 1u);
    ASSERT_EQ(op("000009").size(), 1u);
    EXPECT_TRUE(op("000009")[0].deleted);
    for (const Row& m : where(maestro, {{"cod_maestro", "000000000"}})) EXPECT_EQ(m["estado"], "I");
    EXPECT_TRUE(where(table("Maestro_Detalle"), {{"cod_maestro", "TIPO_OPERACION"}})[0].deleted);

    // Sectors: the year the file mentions inactivated unless sent again; last year untouched.
    for (const Row& s : table("Sector")) {
        if (s["ano_eje"] == "2025")
            EXPECT_EQ(s["estado"], "A");
        else if (s["sector"] == "01")
            EXPECT_EQ(s["nombre"], "Sector enviado");
        else
            EXPECT_EQ(s["estado"], "I") << s["sector"];
    }
    // Persons: none inactivated; the failing file's person is not there.
    const auto persons = table("Persona");
    for (const Row& p : persons_before)
        EXPECT_EQ(where(persons, {{"ruc", p["ruc"]}})[0]["estado"], p["estado"]);
    EXPECT_EQ(where(persons, {{"ruc", "20999000001"}}).size(), 1u);
    EXPECT_TRUE(where(persons, {{"ruc", "20999000002"}}).empty());

    // Amount types: the deleted one revived (one row), each enabled for the unit.
    const auto montos = table("Tipo_Monto");
    ASSERT_EQ(where(montos, {{"tipo_monto", "09"}}).size(), 1u);
    EXPECT_FALSE(where(montos, {{"tipo_monto", "09"}})[0].deleted);
    EXPECT_EQ(where(montos, {{"tipo_monto", "02"}})[0]["nombre"], "Monto enviado");
    const auto per_unit = table("Tipo_Monto_Ejec");
    EXPECT_EQ(per_unit.size(), 3u);
    for (const char* t : {"02", "09", "77"})
        EXPECT_EQ(
            where(per_unit, {{"sec_ejec", "000123"}, {"tipo_monto", t}, {"estado_envio", "A"}})
                .size(),
            1u)
            << t;
    EXPECT_EQ(where(table("Entidad_Estado"), {{"sec_ejec", "000123"}}).size(), 1u);

    // The single parameter row.
    const auto par = table("Par_Ope");
    ASSERT_EQ(par.size(), 1u);
    EXPECT_EQ(par[0]["mes_proceso"], "05");

    // A project of an entity without a name gets one; a project name reaches the active rows.
    const auto nombres = table("Act_Proy_Nombre");
    const auto added = where(nombres, {{"act_proy", "0000099"}});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["estado"], "A");
    EXPECT_EQ(added[0]["nombre"], "");
    EXPECT_EQ(where(table("Act_Proy_x_Entidad"), {{"act_proy", "0000099"}}).size(), 1u);
    const auto projects = table("Tmp_Act_Proy");
    EXPECT_EQ(where(projects, {{"sec_act_proy", "9001"}})[0]["proyecto_snip"], "2001000001");
    EXPECT_EQ(where(projects, {{"sec_act_proy", "9002"}})[0]["proyecto_snip"], "");

    // The ceiling becomes the assigned amount of its source of funds.
    const auto plan = where(table("Pp_Formulacion"), {{"tipo_recurso", "01"}, {"origen", "00"}});
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0]["monto_asignado"], "1500.50");
    EXPECT_EQ(plan[0]["monto_distribuido"], "0.00");

    // The registry: loaded files processed, the failing one pending.
    const auto registry = table("Control_Transmision");
    EXPECT_EQ(where(registry, {{"arc_envio", xmq(names.full_sync)}, {"estado_envio", "1"}}).size(),
              1u);
    EXPECT_EQ(where(registry, {{"arc_envio", xmq(names.ceilings)}, {"estado_envio", "1"}}).size(),
              1u);
    EXPECT_EQ(where(registry, {{"arc_envio", names.failing}, {"estado_envio", "0"}}).size(), 1u);
}

TEST_F(Procesarxml, AnEmptyReceiveFolderLoadsNothingAndShowsNothing) {
    for (const std::string& f : ref.made.reference_files) fs::remove(f);
    const testing::Outcome r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zorp
