// zorp call rutina catch_txt over the reference installation with its TXT update files: the
// files are applied in name order, each applied one deleted and each faulty or unknown one
// left; the tables, read by an independent reader (dbfread), hold what the lines say.
#include "../../support/reference_installation.h"
#include "../../support/run_zorp.h"

#include "platform/files.h"
#include "platform/path.h"
#include "tools/refinst/txt_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace zorp {
namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// Prints the live rows of each table (trimmed values joined by '|', sorted) and how many rows
// are marked deleted; for the chart of accounts, the rows whose tipo_ctb breaks the rule.
constexpr const char* kReader = R"(import sys
from dbfread import DBF
data = sys.argv[1]
def rows(name, year=None):
    t = DBF(data + '/' + name + '.dbf', encoding='cp1252', char_decode_errors='strict')
    live = sorted('|'.join(str(v).strip() for v in r.values()) for r in t
                  if year is None or list(r.values())[0] == year)
    return live, len(t.deleted)
for name in sys.argv[2:]:
    live, deleted = rows(name)
    print(name, deleted, 'deleted')
    for r in live: print('  ' + r)
live, _ = rows('operacion_temp', '2026')
print('operacion_temp 2026:', len(live))
for r in live: print('  ' + r)
wrong = [r for r in DBF(data + '/plan_ctb_mayor.dbf', encoding='cp1252')
         if r['TIPO_CTB'] != ('3' if r['MAYOR'][:1] == '0' else '2' if r['MAYOR'][:1] == '9' else '1')]
print('plan_ctb_mayor rows against the rule:', len(wrong))
)";

TEST(ZorpCallCatchTxt, AppliesTheTransferFilesAndLeavesTheFaultyOnes) {
    refinst::Options o;
    o.with_txt_updates = true;
    const testing::ReferenceInstallation ref(o);
    const std::string scratch = path::parent(ref.path());
    files::write(scratch + "/reader.py", kReader);

    const testing::Outcome done =
        testing::run_zorp("call rutina catch_txt --installation " + ref.path(), scratch);
    ASSERT_EQ(done.status, 0) << done.out << done.err;

    std::vector<std::string> left;
    for (const path::Entry& e : path::files_in(ref / refinst::kTransferFolder, "*.TXT"))
        left.push_back(e.name);
    const refinst::TxtFaultNames faults = refinst::txt_fault_names();
    EXPECT_EQ(left, (std::vector<std::string>{faults.too_short, faults.too_long, faults.missing_tag,
                                              faults.unknown}));
    const std::string said = done.out + done.err;
    for (const std::string& s :
         {std::string("No existe indice : VALIDACION en la tabla : VALIDACION_PRESUPUESTAL"),
          faults.too_short + ", line 2: the line has", faults.too_long + ", line 2: the line has"})
        EXPECT_NE(said.find(s), std::string::npos) << s << "\n" << said;

    const std::string data = ref / "Data";
    EXPECT_EQ(
        run("/usr/bin/python3 " + scratch + "/reader.py " + data +
            " tipo_complementaria elemento_complementaria operacion operacion_fase "
            "operacion_asiento operacion_cuenta operacion_cuenta_ue2 plantilla plantilla_asiento "
            "plantilla_cuenta to to_detalle validacion_contable validacion_presupuestal 2>&1"),
        "tipo_complementaria 1 deleted\n"
        "  2026|01|Cuentas de orden deudoras\n"
        "  2026|02|Contingencias revividas\n"
        "  2026|03|Garantías recibidas\n"
        "elemento_complementaria 0 deleted\n"
        "  2026|01|001|Bienes en custodia\n"
        "  2026|01|002|Valores en garantía\n"
        "  2026|02|001|Litigios\n"
        // The common file's operations gave way to the unit's (0004 and 0005 revived
        // generated rows); 0005 went with 18_11.
        "operacion 8 deleted\n"
        "  2026|0001|G|210101|Planilla de la unidad|A\n"
        "operacion_fase 2 deleted\n"
        "  2026|0001|G|C|001|Compromiso\n"
        "  2026|0001|G|D|002|Devengado de la unidad\n"
        "  2026|0002|G|C|001|De una operación borrada\n"
        "operacion_asiento 1 deleted\n"
        "  2026|0001|G|C|1|01|Compromiso de planilla\n"
        "  2026|0001|G|D|1|01|Devengado de planilla\n"
        "operacion_cuenta 2 deleted\n"
        "  2026|0001|G|C|1|01|8401|0101|D\n"
        "  2026|0001|G|D|1|01|8401|0101|H\n"
        "operacion_cuenta_ue2 2 deleted\n"
        "  2026|0001|G|D|1|01|8401|0101|H|01|9101|0101|H\n"
        "plantilla 0 deleted\n"
        "  2026|0001|Planilla mensual\n"
        "  2026|0002|Servicios mensuales\n"
        "plantilla_asiento 0 deleted\n"
        "  2026|0001|01|Asiento de planilla\n"
        "plantilla_cuenta 0 deleted\n"
        "  2026|0001|01|8401|0101|D\n"
        "to 2 deleted\n"
        "  2026|I|130101|Tasas\n"
        "to_detalle 2 deleted\n"
        "  2026|I|130101|0003|01|001|Determinado (unidad)\n"
        "validacion_contable 0 deleted\n"
        "  2026|0001|001|Debe igual al haber\n"
        "  2026|0002|001|Saldo deudor de caja\n"
        "validacion_presupuestal 0 deleted\n"
        "  2026|0001|001|Compromiso sin exceder el calendario\n"
        // The combinations of the last phase file, and the 999 rows of the classifiers
        // without a sequence 000 (230101 lost its 000 phase with operation 0005).
        "operacion_temp 2026: 16\n"
        "  2026|G|210101|001|C\n"
        "  2026|G|210101|002|D\n"
        "  2026|G|210101|999|C\n"
        "  2026|G|210101|999|D\n"
        "  2026|G|210101|999|G\n"
        "  2026|G|210101|999|P\n"
        "  2026|G|210101|999|R\n"
        "  2026|G|230101|999|C\n"
        "  2026|G|230101|999|D\n"
        "  2026|G|230101|999|G\n"
        "  2026|G|230101|999|P\n"
        "  2026|G|230101|999|R\n"
        "  2026|I|130101|999|D\n"
        "  2026|I|130101|999|R\n"
        "  2026|I|150101|999|D\n"
        "  2026|I|150101|999|R\n"
        "plan_ctb_mayor rows against the rule: 0\n");
}

}  // namespace
}  // namespace zorp
