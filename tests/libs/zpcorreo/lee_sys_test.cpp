// lee_sys and asigna_variables: which file of SYS each mode reads, the cursors it leaves, and
// every global the configuration row sets; correoue's error handler.
#include "libs/zpcorreo/correoue.h"
#include "xml_fixture.h"

#include <map>
#include <set>
#include <variant>

namespace zorp::zpcorreo::xmltest {
namespace {

// A structure file: for each table its description (name, type, width, decimals) and rows
// (one value text per column, in order).
struct Column {
    // Width and decimals stay at zero for types that need no size, such as T; structure_file
    // writes a width just for C and N, and a precision just for N.
    std::string name;
    char type;
    int width = 0, decimals = 0;
};
// Values match columns by position, so removing a column means removing the same position from
// each row.
struct StructureTable {
    std::string name;  // without c_
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
};

// Writes each table as one description element followed by one element per row, all under the same
// name. The ano_ini column, N of width 4, is described with type N, width 4 and precision 0, and
// its row then carries the value 2007. Values go in unescaped, so they must not hold quotes,
// ampersands or opening angle brackets.
std::string structure_file(const std::vector<StructureTable>& tables) {
    std::string s = std::string(kDeclaration) + "\n<NewDataSet>\n";
    for (const StructureTable& t : tables) {
        // The element name is in lower case: Sys_Cont becomes c_sys_cont, although the tests ask
        // for the cursor as c_Sys_Cont.
        const std::string element = "c_" + text::lower(t.name);
        s += "   <" + element + ">\n";
        for (const Column& c : t.columns) {
            s += "      <" + c.name + " type=\"" + c.type + "\"";
            if (c.type == 'C' || c.type == 'N') s += " width=\"" + std::to_string(c.width) + "\"";
            if (c.type == 'N') s += " precision=\"" + std::to_string(c.decimals) + "\"";
            s += "/>\n";
        }
        s += "   </" + element + ">\n";
        for (const auto& row : t.rows) {
            s += "   <" + element + ">\n";
            // The loop follows the row's length, so a row may stop early but must not hold more
            // values than there are columns.
            for (std::size_t i = 0; i < row.size(); ++i)
                s += "      <" + t.columns[i].name + " value=\"" + row[i] + "\"/>\n";
            s += "   </" + element + ">\n";
        }
    }
    return s + "</NewDataSet>\n";
}

// A configuration row with every column the globals read; `over` replaces values by column.
StructureTable configuration(const std::map<std::string, std::string>& over = {}) {
    // Many values are deliberately untidy, such as 45 for a six-digit code or a key with spaces
    // around it, so that padding and trimming show in the globals.
    const std::vector<std::pair<Column, std::string>> all = {
        {{"ano_ini", 'N', 4}, "2007"},
        {{"sec_ejec", 'N', 6}, "123"},
        {{"sec_ejec2", 'C', 6}, "45"},
        {{"sec_ejec_pliego", 'C', 6}, "000777"},
        {{"sec_area", 'N', 4}, "9"},
        {{"mes_ini", 'C', 2}, "3"},
        {{"hoja_calculo", 'C', 4}, "ODS"},
        {{"archivo_bmp", 'C', 20}, "  logo.bmp  "},
        {{"tipo_unidad", 'C', 1}, "M"},
        {{"espliego", 'C', 1}, "N"},
        {{"esregion", 'C', 1}, "N"},
        {{"esprovincial", 'C', 1}, "S"},
        {{"acceso_consucode", 'C', 1}, "1"},
        {{"verifica_generica_act_proy", 'N', 1}, "1"},
        {{"indicador_operacion", 'N', 1}, "0"},
        {{"indicador_firma_digital", 'N', 1}, "2"},
        {{"verifica_planilla", 'N', 1}, "1"},
        {{"verifica_presupuesto", 'N', 1}, "1"},
        {{"verifica_liquidacion", 'N', 1}, "0"},
        {{"verifica_liquidacion_pliego", 'N', 1}, "1"},
        {{"indicador_web_service", 'N', 1}, "1"},
        {{"sector", 'C', 2}, "01"},
        {{"pliego", 'C', 3}, "001"},
        {{"ejecutora", 'C', 4}, "12"},
        {{"ubigeo", 'C', 6}, "150101"},
        {{"mes_apertura", 'C', 2}, "01"},
        {{"mes_cierre", 'C', 2}, "12"},
        {{"tipo_liquidacion", 'N', 1}, "2"},
        {{"mes_ctb_cierre", 'N', 2}, "5"},
        {{"mes_liquidacion_cierre", 'C', 2}, "6"},
        {{"tipo_presupuesto_gl", 'C', 1}, "3"},
        {{"tipo_presupuesto_gr", 'C', 1}, "2"},
        {{"tipo_presupuesto_gn", 'C', 1}, "1"},
        {{"clave_sat_aplicacion", 'C', 16}, " k-apl "},
        {{"clave_sat_database", 'C', 16}, "k-dbc"},
        {{"clave_sat_transaccion", 'C', 16}, "k-trn"},
        {{"clave_sat_adjunto", 'C', 16}, "k-adj"},
        {{"casilla_origen", 'C', 20}, " ori@unit "},
        {{"casilla_destino", 'C', 20}, "dst@centre"},
        {{"servidor_destino", 'C', 20}, "server"},
        {{"ruta_destino_xml", 'C', 20}, " XML\\Receive\\ "},
        {{"ruta_origen_xml", 'C', 20}, "XML\\Send\\"},
        {{"ruta_drive", 'C', 10}, "C:"},
        {{"ruta_correo", 'C', 10}, "Correo\\"},
        {{"ruta_web_service", 'C', 30}, "http://ws"},
        {{"ruta_sat", 'C', 10}, "SAT\\"},
        {{"ruta_mensaje_sat", 'C', 10}, "MSG\\"},
        {{"tipo_transmision", 'C', 1}, "1"},
        {{"indicador_sobreescritura_sat", 'N', 5, 2}, "2.75"},
        {{"indicador_envio_sat", 'N', 1}, "1"},
        {{"indicador_busqueda_sat", 'N', 1}, "0"},
        {{"archivo_ftp", 'C', 12}, "ftp.txt "},
        {{"archivo_tci", 'C', 12}, "tci.txt"},
    };
    // The table starts with one empty row, which the loop fills in step with the columns.
    StructureTable t{"Sys_Cont", {}, {{}}};
    for (const auto& [column, value] : all) {
        t.columns.push_back(column);
        // An override whose name matches no column is ignored without notice, so a misspelt key
        // leaves the base value in place.
        const auto o = over.find(column.name);
        t.rows[0].push_back(o == over.end() ? value : o->second);
    }
    return t;
}

StructureTable sys_file(const std::string& table) {
    return {"Sys_File",
            {{"table_name", 'C', 40}, {"estado", 'C', 1}, {"fecha_creacion", 'T'}},
            {{table + ".DBF", "A", "01/09/2006 00:00:00"}, {"OTRA.DBF", "I", ""}}};
}
StructureTable one_column(const std::string& name, const std::string& value) {
    return {name, {{"table_name", 'C', 40}}, {{value}}};
}

using Global = std::variant<std::string, bool, double>;

// Sets up the correoue object over the engine of the base fixture and offers helpers to write
// files into SYS, read a global by name and see which cursors a call left open.
class LeeSys : public XmlEngine {
  protected:
    // The aliases open at this point are remembered, so opened() can leave them out later; a
    // cursor opened before this loop would not be reported. The runtime gets a plain pointer, and
    // xml_ keeps ownership.
    LeeSys() : correoue_(*rt_) {
        rt_->oCorreoXML = xml_.get();
        for (const std::string& alias : rt_->aliases()) started_.insert(alias);
    }

    void sys_file_named(const std::string& name, const std::vector<StructureTable>& tables) {
        files::write((dir_ / "SYS" / name).string(), structure_file(tables));
    }
    // Walks all the globals, because the name is known only at run time. The value is copied out
    // when its type is text, bool or double; a global of another type counts as found but comes
    // back as an empty text.
    Global global(const std::string& name) {
        Global out;
        bool found = false;
        rt_->globals.visit([&](const char* n, const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if (name != n) return;
            found = true;
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                          std::is_same_v<T, double>)
                out = v;
        });
        EXPECT_TRUE(found) << name;
        return out;
    }
    // The cursors open now besides those the engine's start-up opened, with their rows.
    std::map<std::string, std::uint32_t> opened() {
        std::map<std::string, std::uint32_t> out;
        for (const std::string& alias : rt_->aliases())
            if (!started_.count(alias)) out[alias] = rows(alias);
        return out;
    }
    void close_opened() {
        // opened() returns a map of its own, so closing areas does not disturb the loop.
        for (const auto& [alias, n] : opened()) rt_->close(alias);
    }
    // Gives 0 both for an empty cursor and for one that is not open; opened() tells them apart,
    // since it lists just the open ones.
    std::uint32_t rows(const std::string& alias) {
        runtime::Area* a = rt_->area(alias);
        return a ? a->table().record_count() : 0;
    }

    CorreoUE correoue_;
    std::set<std::string> started_;
};

TEST_F(LeeSys, ConfigurationSetsEveryGlobalByItsRule) {
    sys_file_named("Sys_Cont_000123_M.XML", {configuration()});
    ASSERT_TRUE(correoue_.load_configuration());
    // load_configuration() closes the cursor after setting the globals, whereas lee_sys with mode
    // 42 leaves it open for asigna_variables().
    EXPECT_FALSE(rt_->is_open("c_Sys_Cont"));
    // Variants are equal only when they hold the same type, so this list pins types too: gnflg_env
    // is the number 1.0 but gctipo_liquidacion is the text 2. Padding turns 9 into 0009 and 3 into
    // 03, while ejecutora keeps its trailing blanks as read. The 2.75 becomes 2.0, so decimals are
    // cut, not rounded. The value 2 for indicador_firma_digital gives false, and espliego N turns
    // into S because the unit type is M.
    const std::vector<std::pair<std::string, Global>> expected = {
        // Padded with zeros (numbers and texts alike), trimmed, as read.
        {"gcano_eje", "2007"},
        {"gcsec_ejec", "000123"},
        {"gcsec_ejec2", "000045"},
        {"gcsec_ejec_pliego", "000777"},
        {"gcsec_area", "0009"},
        {"gcmes_eje", "03"},
        {"gchoja_calculo", "ODS "},
        {"gcfile_bmp01", "logo.bmp"},
        // A local government unit is always a pliego.
        {"gctipo_unidad", "M"},
        {"glflg_muni", true},
        {"gcespliego", "S"},
        {"gces_region", "N"},
        {"gcesprovincial", "S"},
        {"gces_provincial", "S"},
        {"gcacceso_consucode", "1"},
        // Flags: exactly 1 is yes.
        {"glflg_meta", true},
        {"glflg_operacion", false},
        {"glflg_firma_digital", false},
        {"glflg_planilla", true},
        {"gcverifica", "S"},
        {"gcverifica_presupuesto", "S"},
        {"gcsector", "01"},
        {"gcpliego", "001"},
        {"gcejecutora", "12  "},
        {"gcubigeo", "150101"},
        {"gcmes_apertura", "01"},
        {"gcmes_cierre", "12"},
        {"gcnom_fuente", "RUBRO"},
        {"gcnom_fuente_abrev", "RB"},
        {"glmuestra_fuente_agregada", true},
        {"gctipo_liquidacion", "2"},
        {"gcliquidacion", "N"},
        {"gcliquidacion_pliego", "S"},
        {"gcmes_ctb_cierre", "05"},
        {"gcmes_liquidacion_cierre", "06"},
        {"gctipo_presupuesto", "3"},
        {"gckey_apl", "k-apl"},
        {"gckey_dbc", "k-dbc"},
        {"gckey_trn", "k-trn"},
        {"gckey_adj", "k-adj"},
        {"gccsl_ori", "ori@unit"},
        {"gccsl_dst", "dst@centre"},
        {"gcservidor_destino", "server"},
        {"gcruta_origen_xml", "XML\\Send\\"},
        {"gcruta_destino_xml", "XML\\Receive\\"},
        {"gcrutacli", dir_.string() + "/"},
        {"gcrutadrive", "C:"},
        {"gcruta_correo", "Correo\\"},
        {"gcruta_web_service", "http://ws"},
        {"gcpathsat", "SAT\\"},
        {"gcpathmsg", "MSG\\"},
        {"gctipo_transmision", "1"},
        {"gnflg_wri", 2.0},
        {"gnflg_env", 1.0},
        {"gnflg_bqd", 0.0},
        {"glflgweb", true},
        {"gcarchivo_ftp", "ftp.txt"},
        {"gcarchivo_tci", "tci.txt"},
        // Not from the configuration.
        {"gcversion_correo", "049900"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(global(name), value) << name;
    // An empty message list shows that the error handler had nothing to report during the load.
    EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(LeeSys, UnitTypeAndYearRules) {
    struct Case {
        std::string tipo, espliego, ano;
        bool muni;
        std::string gcespliego, gctipo_presupuesto, gcnom_fuente, abrev;
    };
    // The budget type comes from a different column per unit type: R takes the gr value 2, E and O
    // take the gn value 1, and M took the gl value 3 in the test above. For units other than M,
    // espliego passes through unchanged. The years show RUBRO for 2007 and 2008 but FUENTE for
    // 2006 and 1999.
    const std::vector<Case> cases = {
        {"R", "N", "2006", false, "N", "2", "FUENTE", "FF"},
        {"E", "S", "2008", false, "S", "1", "RUBRO", "RB"},
        {"O", "N", "1999", false, "N", "1", "FUENTE", "FF"},
    };
    for (const Case& c : cases) {
        // Each pass overwrites the same file and loads it into the same runtime, so the rules must
        // also replace what the previous case left. After the 2008 unit sets RUBRO, for example,
        // the 1999 one has to bring back FUENTE.
        sys_file_named("Sys_Cont.XML", {configuration({{"tipo_unidad", c.tipo},
                                                       {"espliego", c.espliego},
                                                       {"ano_ini", c.ano}})});
        ASSERT_TRUE(correoue_.load_configuration());
        EXPECT_EQ(global("glflg_muni"), Global(c.muni)) << c.tipo;
        EXPECT_EQ(global("gcespliego"), Global(c.gcespliego)) << c.tipo;
        EXPECT_EQ(global("gctipo_presupuesto"), Global(c.gctipo_presupuesto)) << c.tipo;
        EXPECT_EQ(global("gcnom_fuente"), Global(c.gcnom_fuente)) << c.ano;
        EXPECT_EQ(global("gcnom_fuente_abrev"), Global(c.abrev)) << c.ano;
        EXPECT_EQ(global("glmuestra_fuente_agregada"), Global(c.gcnom_fuente == "RUBRO"));
    }
}

TEST_F(LeeSys, OnlyTheFirstConfigurationInNameOrderIsRead) {
    // The three names separate the selection rules. By plain byte order the capital S of the B
    // file would come first, but the lower-case a file wins, so order ignores case. The TXT file
    // would sort before both and is passed over for its extension.
    sys_file_named("Sys_Cont_B.XML", {configuration({{"ano_ini", "2009"}})});
    sys_file_named("sys_cont_a.xml", {configuration({{"ano_ini", "2005"}})});
    sys_file_named("Sys_Cont_0.TXT", {configuration({{"ano_ini", "2001"}})});
    correoue_.lee_sys("42");
    // A single row shows that the second matching file was not appended to the cursor.
    ASSERT_EQ(rows("c_Sys_Cont"), 1u);
    runtime::Area* cont = rt_->area("c_Sys_Cont");
    EXPECT_EQ(cont->table().get(1, cont->column("ano_ini")).as_number(), 2005);
    EXPECT_EQ(rt_->list("loCollection"), nullptr);  // the call's own list is released
}

TEST_F(LeeSys, WithoutAConfigurationTheGlobalsKeepTheirValues) {
    // A year that no test file uses, so a reset or a default value would be noticed.
    rt_->globals.gcano_eje = "1990";
    EXPECT_FALSE(correoue_.load_configuration());
    correoue_.lee_sys("43");
    EXPECT_EQ(rt_->globals.gcano_eje, "1990");
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(LeeSys, AMissingColumnIsNamedAndTheOthersAreStillSet) {
    StructureTable t = configuration();
    // Position 1 goes from both the columns and the row, which keeps the later values under their
    // own names.
    t.columns.erase(t.columns.begin() + 1);  // sec_ejec
    t.rows[0].erase(t.rows[0].begin() + 1);
    sys_file_named("Sys_Cont.XML", {t});
    // Loads the row and leaves c_Sys_Cont open, which asigna_variables() needs as its source.
    correoue_.lee_sys("42");
    try {
        xml_->asigna_variables();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kFieldNotFound);
        EXPECT_NE(e.message().find("sec_ejec"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("c_Sys_Cont"), std::string::npos) << e.message();
    }
    // ano_ini stands before the missing column and archivo_tci is the last one, so the error is
    // raised only after the whole row has been applied.
    EXPECT_EQ(rt_->globals.gcano_eje, "2007");
    EXPECT_EQ(rt_->globals.gcarchivo_tci, "tci.txt");
    EXPECT_EQ(rt_->globals.gcsec_ejec, "000123");  // from the fixture, untouched
}

TEST_F(LeeSys, DictionaryModesReadTheUnitTypesFileIntoTheirCursors) {
    sys_file_named("Sys_DbfM.XML",
                   {sys_file("PRESUPUESTO"), one_column("Sys_Flds", "PRESUPUESTO.DBF"),
                    one_column("Sys_Indi", "PRESUPUESTO.DBF")});
    sys_file_named("Sys_Dbf_2007R.XML", {sys_file("REGIONAL")});
    sys_file_named("Sys_Rela_M.XML", {one_column("Sys_Rela", "HIJA.DBF")});
    // The Sys_File table here is a decoy: mode 46 takes Sys_Drop and Sys_Modi from this file and
    // must not open a cursor for the third table.
    sys_file_named("Sys_Modi_M.XML",
                   {one_column("Sys_Drop", "VIEJA.DBF"), one_column("Sys_Modi", "CAMBIA.DBF"),
                    one_column("Sys_File", "NO_LEIDA.DBF")});
    struct Case {
        const char* mode;
        std::map<std::string, std::uint32_t> cursors;
    };
    // Each mode is matched with the complete set of cursors it may leave, so an extra cursor fails
    // as surely as a missing one. Mode 47 leaves none.
    const std::vector<Case> cases = {
        {"44", {{"c_Sys_File", 2}, {"c_Sys_Flds", 1}, {"c_Sys_Indi", 1}}},
        {"45", {{"c_Sys_Rela", 1}}},
        {"46", {{"c_Sys_Drop", 1}, {"c_Sys_Modi", 1}}},
        {"47", {}},
    };
    for (const Case& c : cases) {
        correoue_.lee_sys(c.mode);
        EXPECT_EQ(opened(), c.cursors) << c.mode;
        // Without this, a cursor left open would carry its rows into later reads and spoil the
        // counts.
        close_opened();
    }
    correoue_.lee_sys("44");
    EXPECT_EQ(text("c_Sys_File", 1, "table_name"), text::pad_right("PRESUPUESTO.DBF", 40));

    // A dictionary cursor left open receives the rows again.
    correoue_.lee_sys("44");
    // The file holds two rows and has now been read twice into the same cursor, hence four.
    EXPECT_EQ(rows("c_Sys_File"), 4u);
    close_opened();

    // The R unit's file for a unit of type R, nothing for a unit type without a file.
    rt_->globals.gctipo_unidad = "R";
    // Sys_Dbf_2007R.XML is found for R just as Sys_DbfM.XML was for M: both begin with Sys_Dbf and
    // have the unit's letter right before the extension, whatever stands between.
    correoue_.lee_sys("44");
    EXPECT_EQ(text("c_Sys_File", 1, "table_name"), text::pad_right("REGIONAL.DBF", 40));
    // The R file describes a single table, so closing this one cursor is enough for the empty
    // check below.
    rt_->close("c_Sys_File");
    rt_->globals.gctipo_unidad = "E";
    correoue_.lee_sys("44");
    correoue_.lee_sys("45");
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(ui_.messages().empty());

    // No unit type known: no unit's dictionary is taken, and the handler says why.
    rt_->globals.gctipo_unidad = "";
    // The answer has to be queued before the call, since the handler shows its message while
    // lee_sys is running. With Ok as the answer, lee_sys returns normally and opens nothing.
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    correoue_.lee_sys("44");
    EXPECT_TRUE(opened().empty());
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_NE(ui_.messages()[0].text.find("gctipo_unidad"), std::string::npos);
}

TEST_F(LeeSys, ErrorHandlerReturnsTheReportOrRollsBackAndEnds) {
    const Error failed(err::kRecordInUse, "Record is in use by another user", "Menus");
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    const std::string report = correoue_.Error(failed, failed.message(), 0);
    // The label is converted to code page 1252 before the search, because its accented letter is
    // encoded differently in the report than in a UTF-8 source. The line number passed in, 0,
    // follows it right-aligned.
    EXPECT_NE(report.find(cp1252("[  Línea: ] ") + text::right_aligned(0)), std::string::npos)
        << report;
    // The second argument of the handler lands on this line of the report, so a caller can put
    // there the text that best locates the error.
    EXPECT_NE(report.find("[  Procedimiento: ] Record is in use by another user\r\n"),
              std::string::npos)
        << report;
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_EQ(ui_.messages()[0].buttons, ui::Buttons::OkCancel);
    EXPECT_EQ(ui_.messages()[0].icon, ui::Icon::Information);
    EXPECT_EQ(ui_.messages()[0].default_button, 0);

    // Cancel: every level rolled back, the program ends; also with none open.
    for (int levels : {2, 0}) {
        for (int i = 0; i < levels; ++i) rt_->session().begin_transaction();
        ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Cancel);
        // Cancel leaves through an exception, so no report is returned and the caller's next
        // statement does not run.
        EXPECT_THROW(correoue_.Error(failed, failed.message(), 0), ProgramEnd);
        EXPECT_EQ(rt_->session().level(), 0);
    }
    ui_.verify();
}

TEST_F(LeeSys, AnErrorInAStatementContinuesOnOk) {
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    // The returned object runs each action it is given and passes an error to the handler together
    // with the statement's text. After Ok the call returns normally, so the second statement still
    // runs and sets the flag.
    Statements run = correoue_.statements();
    bool after = false;
    run("USE No_Existe", [] { throw Error(err::kFileNotFound, "File No_Existe does not exist"); });
    run("x = 1", [&] { after = true; });
    EXPECT_TRUE(after);
    // The statement's text, not just the error's own message, must reach the user.
    EXPECT_NE(ui_.messages().at(0).text.find("USE No_Existe"), std::string::npos);
}

}  // namespace
}  // namespace zorp::zpcorreo::xmltest
