// zorp call rutina zorpmnt over a small installation: the preview lists the statements and
// changes nothing; the run leaves tables that `zorp db check` finds clean and that the
// independent readers (python3-dbf, dbfread, Perl's index_dump) read with the expected
// columns, values and tag order.
#include "../../libs/zprutina/zorpmnt_fixture.h"
#include "../../support/run_zorp.h"
#include "../../support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zorp {
namespace {

// Checks a schema maintenance from the outside, first by its printed plan and then through tools
// that share no code with it. This helper returns what a shell command writes to standard output;
// it drops the exit status, so the reader commands add 2>&1 and a failure shows up as unexpected
// text. The test takes a dump of the fixture database, previews, compares the dump, then does the
// real run. Only after that are the files read back, so the expected texts describe the state left
// by that single run.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    // If the shell cannot be started the result is empty, which none of the exact comparisons
    // below accepts.
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

TEST(ZorpCallZorpmnt, DryRunThenTheRunThatIndependentReadersRead) {
    testing::TempDir dir;
    const std::string inst = dir / "inst";
    zprutina::fixture::build_database(inst);
    zprutina::fixture::write_dictionary(inst);
    // Taken before the preview, to be compared with a second dump right after it.
    const std::string before = zprutina::fixture::dump(inst);

    const testing::Outcome preview =
        testing::run_zorp("call rutina zorpmnt 1 2 --dry-run --installation " + inst, dir.path());
    ASSERT_EQ(preview.status, 0) << preview.err;
    // The first statement is 20 characters plus the line break, hence 21. It pins the order: the
    // drop comes before anything else.
    EXPECT_EQ(preview.out.substr(0, 21), "DROP TABLE Old_Tabla\n") << preview.out;
    // The leading line break ties each text to the start of a line. The last entry spans several
    // lines, so it also checks that the tags on the column are deleted before the column is
    // dropped.
    for (const char* s :
         {"\nCREATE TABLE Old_Tabla.DBF (codigo C(4) NOT NULL,", "\nDROP TABLE tipo_cambio\n",
          "\nALTER TABLE Clientes ADD COLUMN telefono C(12)\n",
          "\nDELETE TAG COD_ZONA\nDELETE TAG ZONA_COD\nUSE\nALTER TABLE Clientes DROP COLUMN "
          "zona\n"})
        EXPECT_NE(preview.out.find(s), std::string::npos) << s << "\n" << preview.out;
    EXPECT_EQ(preview.err.find("Error occurred"), std::string::npos) << preview.err;
    EXPECT_EQ(zprutina::fixture::dump(inst), before);
    // A dry run is refused with status 1 for this routine.
    EXPECT_EQ(
        testing::run_zorp("call rutina opendbc 1 --dry-run --installation " + inst, dir.path())
            .status,
        1);

    ::setenv("ZORP_ADMIN_PASSWORD", zprutina::fixture::kAdminPassword, 1);
    // The password is in the environment for this run alone; the preview above and the table
    // checks below go without it.
    const testing::Outcome done =
        testing::run_zorp("call rutina zorpmnt 1 2 --installation " + inst, dir.path());
    ::unsetenv("ZORP_ADMIN_PASSWORD");
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err.find("Error occurred"), std::string::npos) << done.err;

    const std::string data = inst + "/DATA/";
    // Includes tables that were dropped and created again, not only those altered in place.
    for (const char* t : {"clientes", "old_tabla", "tipo_cambio", "tipo_cambio_mep", "credito",
                          "par_ope", "users"}) {
        const testing::Outcome check =
            testing::run_zorp("db check " + data + t + ".dbf", dir.path());
        EXPECT_EQ(check.status, 0) << t << ": " << check.out << check.err;
    }

    // python3-dbf: the altered table's columns (short names) and values, its memo kept.
    EXPECT_EQ(run("/usr/bin/python3 -c \"import dbf\nt=dbf.Table('" + data +
                  "clientes.dbf'); t.open(dbf.READ_ONLY)\nprint(t.field_names)\nfor r in t: "
                  "print(r.codigo, r.nombre.strip(), r.nota, repr(r.telefono.strip()))\" 2>&1"),
              "['codigo', 'nombre', 'nota', 'telefono']\nA001 Ana primera nota ''\n"
              "B002 Beto segunda ''\n");
    // dbfread: the created tables' structures, and the exchange rates carried over once.
    EXPECT_EQ(run("/usr/bin/python3 -c \"from dbfread import DBF\nfor n in ('old_tabla', "
                  "'tipo_cambio'):\n  t=DBF('" +
                  data +
                  "'+n+'.dbf')\n  print([(f.name, f.type, f.length, f.decimal_count) for f in "
                  "t.fields if f.name != '_NullFlags'], len(list(t)))\nfor r in DBF('" +
                  data +
                  "tipo_cambio_mep.dbf'): print(r['ORGANISMO'], r['FECHA'], r['IMPORTE'])\" "
                  "2>&1"),
              "[('CODIGO', 'C', 4, 0), ('MONTO', 'N', 12, 2), ('ALTA', 'D', 8, 0), "
              "('INDICADOR_', 'L', 1, 0)] 0\n"
              "[('FECHA', 'D', 8, 0), ('IMPORTE', 'N', 10, 4)] 0\n"
              "001 2006-01-02 3.4\n001 2006-01-03 3.5\n002 2006-01-02 3.3\n");
    // index_dump: the tags left and made, in key order.
    EXPECT_EQ(run("index_dump --type=char " + data + "tipo_cambio_mep.cdx INX1 2>&1"),
              "00120060102 1\n00120060103 2\n00220060102 3\n");
    // Each line is a key followed by its record number. The keys are in capitals although the
    // table holds "Ana" and "Beto".
    EXPECT_EQ(run("index_dump --type=char " + data + "clientes.cdx NOMBRE 2>&1"),
              "ANA 1\nBETO 2\n");
    // The tag went away with its column. The test looks for the absence of an entry for record 1,
    // so it does not depend on how the tool words its complaint about a missing tag.
    EXPECT_EQ(run("index_dump --type=char " + data + "clientes.cdx ZONA_COD 2>&1").find(" 1\n"),
              std::string::npos);
}

}  // namespace
}  // namespace zorp
