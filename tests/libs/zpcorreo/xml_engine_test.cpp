/*
 * Runs the zpcorreo XML engine end to end on small tables: rows in c_ cursors are written as XML,
 * files are read back into c_ cursors and registered in Control_Transmision, and rows or single
 * values are moved between areas. Tests and engine share rt_, whose lists name the tables, whose
 * work fields name the output file and folder, and whose areas hold the results. When writing, set
 * the list, call crea_cursor_exit, add rows, then write. Close a received cursor before a second
 * reading if it must be rebuilt, because an open one has rows appended.
 */
#include "xml_fixture.h"

#include "engine/dbc/tags.h"

namespace zorp::zpcorreo {
namespace {

using namespace xmltest;

using engine::Date;
using engine::Value;
using engine::table::FieldSpec;

// Day and month differ and both are valid as a month, so a swapped order would show: the writer
// must give 09/03/2026, not 03/09/2026.
const Value kD = Value::date(Date{jdn_from_civil(2026, 3, 9)});

// Compares the whole file in the attribute layout, so column order, letter case, indentation and
// the two closing elements are all fixed by it. The comparison holds only with the clock at
// 20/12/2026 21:30:00.
TEST_F(XmlEngine, OutgoingTransmissionIsWrittenByteForByte) {
    auto& t = table("Expediente",
                    {field('C', 4), field('C', 6), field('C', 10), field('N', 12, 2), field('D'),
                     field('L'), field('C', 20)},
                    {"ano_eje", "sec_ejec", "expediente", "monto", "fecha", "activo", "nombre"});
    (void)t;
    rt_->lists.oCollectionTable = {"Expediente"};
    // Builds c_Expediente and control_xml from the list set just above. Both areas are looked up
    // below, so this call has to come before the rows are added.
    xml_->crea_cursor_exit("");
    auto& out = *rt_->area("c_Expediente");
    // The cursor also has archivo as its last column; the value not given stays empty and is
    // written as an empty attribute. The name loses its outer blanks and has its markup characters
    // escaped, and 12.5 in a field with two decimals becomes 12.50.
    add_row(out, {Value::character("2026"), Value::character("000123"),
                  Value::character("0000000001"), Value::numeric(12.5, 12, 2), kD,
                  Value::logical(true), Value::character(" A&B <\"x\"> ")});
    // Empty values are still written as attributes: the date as an empty string, false as the word
    // false, and zero as 0 rather than 0.00.
    add_row(out, {Value::character("2026"), Value::character("000123"),
                  Value::character("0000000002"), Value::numeric(0, 12, 2), Value::date({}),
                  Value::logical(false), Value::character("")});
    // Supplies the control_xml element: the table name comes out as c_expediente, followed by
    // version 049900, ano_eje and sec_ejec. ZP and TUL are stored in the row but do not appear in
    // this output.
    add_row(*rt_->area("control_xml"),
            {Value::character("001"), Value::character("Expediente"), Value::character("049900"),
             Value::character("ZP"), Value::character("TUL"), Value::character("2026"),
             Value::character("000123")});
    rt_->work.WCFileTrn = "FTTNS000123ZP0000000000000000000000001M";
    // The result is an error flag: false means the file was written, true that the run failed.
    // "02" selects the attribute layout and "01" the element layout; the last argument asks for a
    // structure file.
    ASSERT_FALSE(xml_->msxml_toxml("02", "", 0, false));
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n"
        "<ZorpTransmision>\n"
        "   <control_xml tabla=\"c_expediente\" version=\"049900\" ano_eje=\"2026\" "
        "sec_ejec=\"000123\" />\n"
        "   <c_expediente ano_eje=\"2026\" sec_ejec=\"000123\" expediente=\"0000000001\" "
        "monto=\"12.50\" fecha=\"09/03/2026\" activo=\"true\" nombre=\"A&amp;B "
        "&lt;&quot;x&quot;&gt;\" "
        "archivo=\"\" />\n"
        "   <c_expediente ano_eje=\"2026\" sec_ejec=\"000123\" expediente=\"0000000002\" "
        "monto=\"0\" fecha=\"\" activo=\"false\" nombre=\"\" archivo=\"\" />\n"
        "   <control_transaccion fecha=\"20/12/2026\" hora=\"21:30:00\" sourcedata=\"\" "
        "observacion=\"Creacion de la transaccion XML\" />\n"
        "   <observacion_transaccion fecha=\"20/12/2026\" hora=\"21:30:00\" storage=\"\" "
        "observacion=\"\" />\n"
        "</ZorpTransmision>\n";
    const std::string send = (dir_ / "XML/Send").string();
    EXPECT_EQ(files::read(send + "/" + rt_->work.WCFileTrn + ".XML"), expected);
    // The .TXT of the same base name is the temporary file, so it must be gone once the .XML
    // stands.
    EXPECT_FALSE(path::exists(send + "/" + rt_->work.WCFileTrn + ".TXT"));
}

TEST_F(XmlEngine, FailedWriteLeavesNoFileAndReportsIt) {
    table("Persona", {field('C', 11)}, {"ruc"});
    rt_->lists.oCollectionTable = {"Persona"};
    xml_->crea_cursor_exit("");
    rt_->work.WCFileTrn = "FTTNS000123ZP0000000000000000000000001M";
    // The folder does not exist, and the run must fail without creating it.
    rt_->work.WCPathSnd = (dir_ / "missing/folder/").string();
    // The log name is relative and the entry is found in the Correo folder, so reporting does not
    // depend on the send folder.
    rt_->work.WCLogError = "run.log";
    // Drops the events of the setup, so the single message counted below belongs to the write
    // alone.
    ui_.clear_events();
    EXPECT_TRUE(xml_->msxml_toxml("02", "", 0, false));
    EXPECT_FALSE(path::exists(rt_->work.WCPathSnd));
    ASSERT_EQ(ui_.events("message").size(), 1u);
    EXPECT_EQ(ui_.events("message")[0].title,
              "Error del Sistema - Se recomienda llamar a Soporte ZORP");
    EXPECT_TRUE(files::read((dir_ / "Correo/run.log").string())
                    .starts_with("Error occurred in CATCH block"));
    // A base name that is not a plain file name never reaches the file system.
    rt_->work.WCFileTrn = "../../escape";
    // A refused name throws, unlike the failed write above, which is shown to the user and
    // returned as true. Callers have to be ready for both.
    EXPECT_THROW(xml_->msxml_toxml("02", "", 0, false), Error);
}

// The writer's cursors: control_xml indexed on id_tabla under inx01; the configuration table
// gives the exchanged configuration row, not its own short-named columns.
TEST_F(XmlEngine, OutputCursorsOfControlAndConfiguration) {
    table("Sys_Cont", {field('C', 8), field('C', 16), field('C', 1), field('L'), field('N', 1)},
          {"csl_ori", "key_apl", "comm_red", "flg_meta", "flg_wri"});
    rt_->lists.oCollectionTable = {"Sys_Cont"};
    xml_->crea_cursor_exit("");
    runtime::Area* cx = rt_->area("control_xml");
    ASSERT_NE(cx, nullptr);
    const auto tags = engine::dbc::tags::list(cx->table());
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(text::lower(tags[0].name), "inx01");
    EXPECT_EQ(text::lower(tags[0].key), "id_tabla");

    runtime::Area* sc = rt_->area("c_Sys_Cont");
    ASSERT_NE(sc, nullptr);
    std::vector<std::string> names;
    for (int f = 0; f < sc->column_count(); ++f) names.push_back(sc->column_name(f));
    // Positions run from 0 to 24: fecha_version is the last exchanged column at 23, and archivo
    // follows at 24.
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "casilla_origen");
    EXPECT_EQ(names[14], "verifica_generica_actproy");
    EXPECT_EQ(names[23], "fecha_version");
    EXPECT_EQ(names.back(), "archivo");
    // Looks a type up by column name, so the checks do not depend on positions. The name must
    // exist, because column gives -1 for an unknown one.
    auto type_of = [&](const char* c) { return sc->table().fields()[sc->column(c)].type; };
    EXPECT_EQ(sc->table().fields()[0].width, 8);  // csl_ori's own width
    EXPECT_EQ(type_of("tipo_transmision"), 'N');
    EXPECT_EQ(type_of("verifica_generica_actproy"), 'N');
    EXPECT_EQ(type_of("fecha_version"), 'T');
    EXPECT_EQ(sc->table().record_count(), 0u);
}

// Writes a structure file, closes the cursor and reads the file back, so the cursor checked
// afterwards is made from the description in the file. Row 1 gives each column a value, row 2 its
// empty or zero value.
TEST_F(XmlEngine, StructureFileRoundTripsEveryColumnType) {
    table("Sys_Flds",
          {field('C', 12), field('N', 10, 3), field('D'), field('T'), field('L'), field('I'),
           field('B', 0, 2), field('M'), field('Y'), field('N', 12, 2)},
          {"table_name", "field_len", "fecha", "momento", "activo", "orden", "factor", "nota",
           "precio", "monto"});
    rt_->lists.oCollectionTable = {"Sys_Flds"};
    xml_->crea_cursor_exit("");
    auto& out = *rt_->area("c_Sys_Flds");
    // A datetime is a day number plus milliseconds since midnight: 03:04:05 is 10800 + 240 + 5 =
    // 11045 seconds, stored as 11045000.
    const Value dt = Value::datetime({jdn_from_civil(2026, 1, 2), (3 * 3600 + 4 * 60 + 5) * 1000});
    // The text and the memo hold markup characters, and the memo also a line break and a tab,
    // which have to survive escaping and parsing. The currency value uses all four decimals of its
    // type.
    add_row(out, {Value::character("A<&\">B"), Value::numeric(-12.345, 10, 3), kD, dt,
                  Value::logical(true), Value::integer(-42), Value::dbl(2.5),
                  Value::memo("line1\r\n\tline2 & <x>"), Value::currency(12.3456),
                  Value::numeric(99.5, 12, 2)});
    add_row(out, {Value::character(""), Value::numeric(0, 10, 3), Value::date({}),
                  Value::datetime({}), Value::logical(false), Value::integer(0), Value::dbl(0),
                  Value::memo(""), Value::currency(0), Value::numeric(0, 12, 2)});
    rt_->work.WCFileTrn = "Sys_Dbf_test";
    // With the last argument true the file goes to the SYS folder instead of XML/Send, and a
    // description of the columns comes before the rows.
    ASSERT_FALSE(xml_->msxml_toxml("02", "", 0, true));
    const std::string file = (dir_ / "SYS/Sys_Dbf_test.XML").string();
    const std::string written = files::read(file);
    // The first c_sys_flds element lists the columns in cursor order: a width for text, width and
    // precision for numbers, and the type alone for dates.
    EXPECT_NE(
        written.find("<NewDataSet>\n   <c_sys_flds>\n      <table_name type=\"C\" width=\"12\" />\n"
                     "      <field_len type=\"N\" width=\"10\" precision=\"3\" />\n"
                     "      <fecha type=\"D\" />\n"),
        std::string::npos)
        << written;
    // Memo and currency columns are described too, so the columns after them read back.
    EXPECT_NE(written.find("      <nota type=\"M\" />\n      <precio type=\"Y\" />\n"),
              std::string::npos);

    // Without this close the reader would append to the open cursor and ignore the description,
    // leaving four rows instead of the two asserted below.
    rt_->close("c_Sys_Flds");
    xml_->msxml_loadxml("02", file, "", true);
    runtime::Area* in = rt_->area("c_Sys_Flds");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->table().record_count(), 2u);
    // Text comes back at the full field width: six characters and six blanks fill the twelve.
    EXPECT_EQ(text("c_Sys_Flds", 1, "table_name"), "A<&\">B      ");
    EXPECT_DOUBLE_EQ(in->table().get(1, in->column("field_len")).as_number(), -12.345);
    EXPECT_EQ(in->table().get(1, in->column("fecha")).as_date(), kD.as_date());
    EXPECT_EQ(in->table().get(1, in->column("momento")).as_datetime(), dt.as_datetime());
    EXPECT_TRUE(in->table().get(1, in->column("activo")).as_logical());
    EXPECT_EQ(in->table().get(1, in->column("orden")).as_integer(), -42);
    EXPECT_DOUBLE_EQ(in->table().get(1, in->column("factor")).as_number(), 2.5);
    EXPECT_EQ(in->table().get(1, in->column("nota")).text(), "line1\r\n\tline2 & <x>");
    // Compared in whole ten-thousandths, so 12.3456 must return as exactly 123456, with no
    // floating-point tolerance.
    EXPECT_EQ(in->table().get(1, in->column("precio")).currency_units(), 123456);
    EXPECT_DOUBLE_EQ(in->table().get(1, in->column("monto")).as_number(), 99.5);
    EXPECT_TRUE(in->table().get(2, in->column("fecha")).as_date().empty());
    EXPECT_FALSE(in->table().get(2, in->column("activo")).as_logical());

    // A hostile description: odd names and types are left out, widths kept in range, and a
    // table takes at most 254 columns.
    std::string odd = std::string(kDeclaration) + "\n<NewDataSet>\n   <c_odd>\n";
    // The dash makes a-b an unusable column name and Q is not a known type, so neither makes a
    // column and c_Odd ends with two, ok and n.
    odd += "      <a-b type=\"C\" width=\"5\" />\n      <x type=\"Q\" />\n";
    // A width of 9999 is cut to 254. The negative width and the precision of 50 are out of range
    // too, and n must still hold the 7 of the data row.
    odd +=
        "      <ok type=\"C\" width=\"9999\" />\n      <n type=\"N\" width=\"-3\" precision=\"50\" "
        "/>\n";
    // The first c_odd element is the description; the second is a row, with its data in value
    // attributes.
    odd +=
        "   </c_odd>\n   <c_odd>\n      <ok value=\"v\" />\n      <n value=\"7\" />\n   </c_odd>\n";
    std::string wide = "   <c_wide>\n";
    // Of the 300 columns described, 254 are kept. At 254 bytes each they take 64516 bytes, which
    // still fits the 16-bit record length of a DBF header.
    for (int i = 0; i < 300; ++i)
        wide += "      <c" + std::to_string(i) + " type=\"C\" width=\"254\" />\n";
    odd += wide + "   </c_wide>\n</NewDataSet>\n";
    const std::string odd_file = (dir_ / "SYS/odd.xml").string();
    files::write(odd_file, odd);
    // The reader's third argument is the name of a list, not of a table: loCollection is found in
    // rt_->collections, and its entry Odd matches elements named c_odd and fills the area c_Odd.
    rt_->collections["loCollection"] = {"Odd", "Wide"};
    xml_->msxml_loadxml("02", odd_file, "loCollection", true);
    runtime::Area* o = rt_->area("c_Odd");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->column_count(), 2);
    EXPECT_EQ(o->table().fields()[0].width, 254);
    EXPECT_EQ(o->table().get(1, 1).as_number(), 7);
    ASSERT_NE(rt_->area("c_Wide"), nullptr);
    EXPECT_EQ(rt_->area("c_Wide")->column_count(), 254);

    // Read again while the cursor is open: rows are appended, the description ignored.
    xml_->msxml_loadxml("02", file, "", true);
    EXPECT_EQ(rt_->area("c_Sys_Flds")->table().record_count(), 4u);
}

// Reads one reference file through the master list and checks three effects: which columns the
// received cursors get, how values are padded or filled in, and which row is entered in
// Control_Transmision.
TEST_F(XmlEngine, ReferenceFileFillsReceivedCursorsAndRegistersItself) {
    registry();
    table("Users_Opcion",
          {field('C', 6), field('C', 3), field('C', 30), field('N', 8, 2), field('L')},
          {"sec_ejec", "orden", "nombre", "monto", "activo"});
    table("Menus", {field('C', 3), field('C', 10)}, {"orden", "menu_id"});
    // Users_Opcion is listed twice and the file has two rows for it, so its cursor ends with 2 x 2
    // = 4 rows, the second pair in the same order as the first.
    rt_->lists.oCollectionMaster = {"Control_Transmision", "Users_Opcion", "Menus", "Users_Opcion"};
    const std::string p = write_file(
        kFileName,
        reference_file("   <c_users_opcion sec_ejec=\"5000\" orden=\"5\" nombre=\"a &amp; b\" "
                       "extra=\"dropped\" archivo=\"\" />\n"
                       "   <c_menus orden=\"7\" menu_id=\"M1\" />\n"
                       "   <c_users_opcion sec_ejec=\"\" orden=\"6\" monto=\"3.5\" activo=\"TRUE\" "
                       "archivo=\"OTRO\" />\n"));
    xml_->msxml_loadxml("02", p, "oCollectionMaster", false);

    runtime::Area* uo = rt_->area("c_Users_Opcion");
    ASSERT_NE(uo, nullptr);
    // Columns from the first row (plus archivo and estado_envio_tul); named twice: read twice.
    EXPECT_EQ(uo->column("monto"), -1);
    // extra is in the first row but is not a column of Users_Opcion, so it is dropped. monto is a
    // column of the table, yet the first row lacks it, so the 3.5 in the second row has no field
    // to go to.
    EXPECT_EQ(uo->column("extra"), -1);
    EXPECT_GE(uo->column("estado_envio_tul"), 0);
    ASSERT_EQ(uo->table().record_count(), 4u);
    // A row with an empty archivo takes this tag, while a row that brings its own value, such as
    // OTRO, keeps it.
    const std::string tag = "TMDMA0050000112345678901234567890012345M";
    // Code columns are padded with zeros to their width: 5000 becomes 005000, and the empty value
    // in row 2 becomes 000000.
    EXPECT_EQ(text("c_Users_Opcion", 1, "sec_ejec"), "005000");
    EXPECT_EQ(text("c_Users_Opcion", 1, "orden"), "5  ");  // exempt in Users_Opcion
    EXPECT_EQ(text("c_Users_Opcion", 1, "nombre").substr(0, 5), "a & b");
    EXPECT_EQ(text("c_Users_Opcion", 1, "archivo"), tag);
    EXPECT_EQ(text("c_Users_Opcion", 2, "sec_ejec"), "000000");
    EXPECT_EQ(text("c_Users_Opcion", 2, "archivo").substr(0, 4), "OTRO");
    EXPECT_EQ(text("c_Users_Opcion", 3, "orden"), "5  ");  // second naming: rows again in order
    EXPECT_EQ(text("c_Menus", 1, "orden"), "007");

    // The control row: arc_envio matched without case and stored as the file spells it.
    runtime::Area* reg = rt_->area("Control_Transmision");
    ASSERT_EQ(reg->table().record_count(), 1u);
    EXPECT_EQ(text("Control_Transmision", 1, "arc_envio").substr(0, 44), kFileName);
    EXPECT_EQ(text("Control_Transmision", 1, "modulo"), "TM");
    EXPECT_EQ(text("Control_Transmision", 1, "submodulo"), "TUL");
    EXPECT_EQ(text("Control_Transmision", 1, "sec_ejec"), "000123");
    EXPECT_EQ(text("Control_Transmision", 1, "ambiente"), "01");
    EXPECT_EQ(text("Control_Transmision", 1, "estado_envio"), "0");
    EXPECT_TRUE(ui_.events("message").empty());
    EXPECT_EQ(ui_.events("status").size(), 1u);
}

// Follows one registered row through repeated readings: with a plain submodule, then with MAS, and
// last with a unit type that does not match. The registry area stays open throughout, so reg
// remains valid; only the received cursor is closed between readings.
TEST_F(XmlEngine, RegistrationRespectsStateUnitTypeAndFullSynchronisation) {
    registry();
    rt_->lists.oCollectionTable = {"Control_Transmision"};
    const std::string p = write_file(kFileName, reference_file(""));
    xml_->msxml_loadxml("02", p, "", false);
    runtime::Area* reg = rt_->area("Control_Transmision");
    ASSERT_EQ(reg->table().record_count(), 1u);
    // The registered row merged meanwhile (state 1, another area), then the file read again.
    auto merge_and_read_again = [&] {
        // The area 9999 below is not the one in the file, so it tells whether a reading wrote to
        // the row: 9999 kept means untouched, 0001 means overwritten.
        reg->table().set(1, reg->column("estado_envio"), Value::character("1"));
        reg->table().set(1, reg->column("sec_area"), Value::character("9999"));
        // The received cursor has to go, or the next reading would append its control row to the
        // earlier one.
        rt_->close("c_Control_Transmision");
        xml_->msxml_loadxml("02", p, "", false);
    };
    // Merged meanwhile: a second reading changes nothing.
    merge_and_read_again();
    EXPECT_EQ(reg->table().record_count(), 1u);
    EXPECT_EQ(text("Control_Transmision", 1, "sec_area"), "9999");
    EXPECT_EQ(text("Control_Transmision", 1, "estado_envio"), "1");

    // Submodule MAS registers it again with the received values.
    std::string mas = files::read(p);
    mas = text::replace_all(mas, "submodulo=\"\"", "submodulo=\"MAS\"");
    files::write(p, mas);
    // Emptying the registry makes the next reading insert a fresh row. The reading after that has
    // to overwrite this row in place, since the count stays at one.
    reg->table().zap();
    rt_->close("c_Control_Transmision");
    xml_->msxml_loadxml("02", p, "", false);
    ASSERT_EQ(reg->table().record_count(), 1u);
    EXPECT_EQ(text("Control_Transmision", 1, "archivo").substr(0, 40),
              "TMDMA0050000112345678901234567890012345M");
    merge_and_read_again();
    EXPECT_EQ(reg->table().record_count(), 1u);
    EXPECT_EQ(text("Control_Transmision", 1, "sec_area"), "0001");
    EXPECT_EQ(text("Control_Transmision", 1, "estado_envio"), "0");

    // A file for another unit type: message, nothing registered.
    rt_->globals.gctipo_unidad = "R";
    // The file still has submodule MAS, so the unit type check is shown to stop a full
    // synchronisation as well.
    rt_->close("c_Control_Transmision");
    ui_.clear_events();
    reg->table().zap();
    xml_->msxml_loadxml("02", p, "", false);
    EXPECT_EQ(reg->table().record_count(), 0u);
    ASSERT_EQ(ui_.events("message").size(), 1u);
    EXPECT_EQ(ui_.events("message")[0].title, "Mensaje - Consulte con Soporte");
    EXPECT_EQ(ui_.events("message")[0].text,
              std::string("Archivo ") + kFileName + " no corresponde al Tipo de Unidad ");
}

// Loads a good file, then others that must leave its rows as they are. Rows taken from a file must
// therefore not remain when an error turns up later in the same file.
TEST_F(XmlEngine, MalformedOrForeignFilesLeaveCursorsUntouched) {
    registry();
    table("Menus", {field('C', 3), field('C', 10)}, {"orden", "menu_id"});
    rt_->lists.oCollectionTable = {"Control_Transmision", "Menus"};
    const std::string good = reference_file("   <c_menus orden=\"1\" menu_id=\"A\" />\n");
    xml_->msxml_loadxml("02", write_file(kFileName, good), "", false);
    ASSERT_EQ(rt_->area("c_Menus")->table().record_count(), 1u);
    ui_.clear_events();

    const std::string bad_name = "FTDMA0050000112345678901234567890012399M.XML";
    // This text is as long as good, since only single characters differ, so the cut takes five
    // characters off its end. The rows before the cut are complete and the error shows only in the
    // closing root tag.
    const std::string truncated =
        reference_file("   <c_menus orden=\"2\" menu_id=\"B\" />\n").substr(0, good.size() - 5);
    xml_->msxml_loadxml("02", write_file(bad_name, truncated), "", false);
    EXPECT_EQ(rt_->area("c_Menus")->table().record_count(), 1u);
    EXPECT_EQ(rt_->area("c_Control_Transmision")->table().record_count(), 1u);
    // A malformed file is passed over in silence: neither a message nor a status event is
    // recorded.
    EXPECT_TRUE(ui_.events().empty());

    // This one is well-formed, but its root element is not NewDataSet, so its rows are ignored
    // too.
    const std::string other_root = text::replace_all(good, "NewDataSet", "OtroDataSet");
    xml_->msxml_loadxml("02", write_file(bad_name, other_root), "", false);
    EXPECT_EQ(rt_->area("c_Menus")->table().record_count(), 1u);

    // Element layout: nodes without child nodes are skipped; a cursor that did not exist and
    // a file found malformed at its end leave no cursor behind.
    rt_->close("c_Menus");
    // The first c_menus has no children and adds nothing. The second names menu_id alone, so the
    // cursor is made without an orden column.
    const std::string element = std::string(kDeclaration) +
                                "\n<NewDataSet>\n   <c_menus></c_menus>\n   <c_menus>\n"
                                "      <menu_id>X</menu_id>\n   </c_menus>\n</NewDataSet>\n";
    xml_->msxml_loadxml("01", write_file(bad_name, element), "", false);
    ASSERT_NE(rt_->area("c_Menus"), nullptr);
    EXPECT_EQ(rt_->area("c_Menus")->table().record_count(), 1u);
    EXPECT_EQ(rt_->area("c_Menus")->column("orden"), -1);
    rt_->close("c_Menus");
    // Cutting three characters breaks the closing root tag after a complete row. c_Menus was
    // closed just before, so a cursor made during this reading has to be removed again.
    xml_->msxml_loadxml("01", write_file(bad_name, element.substr(0, element.size() - 3)), "",
                        false);
    EXPECT_EQ(rt_->area("c_Menus"), nullptr);
}

// dbc_loadxml_normal moves a row between areas by matching column names: mode "1" inserts and mode
// "2" overwrites the current row. dbc_replace_campo copies a single field, and only if its _old
// and _new values differ and the new one is not empty.
TEST_F(XmlEngine, LoadPrimitivesInsertAndOverwrite) {
    auto& src = table("c_T", {field('C', 10), field('N', 8, 2), field('D'), field('C', 5)},
                      {"nombre", "monto", "fecha", "solo_src"});
    // NOMBRE matches nombre without regard to case. solo_src and solo_tgt each exist on one side
    // only and do not stop the copy.
    auto& tgt = table("T", {field('C', 10), field('N', 8, 2), field('D'), field('C', 3)},
                      {"NOMBRE", "monto", "fecha", "solo_tgt"});
    add_row(src, {Value::character("a\"b'c"), Value::numeric(1.0 / 3, 8, 2), Value::date({}),
                  Value::character("x")});
    EXPECT_TRUE(xml_->dbc_loadxml_normal("c_T", "T", "1"));
    ASSERT_EQ(tgt.table().record_count(), 1u);
    // The insert leaves the new row current, and the mode "2" call below relies on that to
    // overwrite row 1.
    EXPECT_EQ(tgt.recno(), 1u);
    // Inserting a text that holds both kinds of quote drops the double ones, so a"b'c becomes
    // ab'c. Overwriting keeps the text whole, as the check after mode "2" shows.
    EXPECT_EQ(text("T", 1, "nombre"), "ab'c      ");
    EXPECT_DOUBLE_EQ(tgt.table().get(1, 1).as_number(), 0.33);
    EXPECT_TRUE(tgt.table().get(1, 2).as_date().empty());
    EXPECT_TRUE(xml_->dbc_loadxml_normal("c_T", "T", "2"));
    EXPECT_EQ(text("T", 1, "nombre"), "a\"b'c     ");

    auto& none = table("U", {field('C', 3)}, {"otra"});
    add_row(none, {Value::character("z")});
    // With no column in common the call returns false and adds nothing: U still has just the row
    // put there above.
    EXPECT_FALSE(xml_->dbc_loadxml_normal("c_T", "U", "1"));
    EXPECT_EQ(none.table().record_count(), 1u);

    auto& mod = table("Mod", {field('C', 11), field('C', 11), field('N', 6), field('N', 6)},
                      {"ruc_old", "ruc_new", "monto_old", "monto_new"});
    auto& exp = table("Exp", {field('C', 11), field('N', 6)}, {"ruc", "monto"});
    add_row(exp, {Value::character("111"), Value::numeric(5, 6, 0)});
    add_row(mod, {Value::character("111"), Value::character(""), Value::numeric(5, 6, 0),
                  Value::numeric(0, 6, 0)});
    // The change of ruc to an empty text is not copied, so 111 stays. The change of monto from 5
    // to 0 is copied, because a numeric zero counts as a value.
    xml_->dbc_replace_campo("Mod", "Exp", "ruc");
    xml_->dbc_replace_campo("Mod", "Exp", "monto");
    EXPECT_EQ(text("Exp", 1, "ruc"), "111        ");
    EXPECT_EQ(exp.table().get(1, 1).as_number(), 0);
    // A field that the tables do not have is an error, not a silent skip.
    EXPECT_THROW(xml_->dbc_replace_campo("Mod", "Exp", "nombre"), Error);

    // A logical false is empty and never copied; memos compare by their text.
    auto& lm = table("LMod", {field('L'), field('L'), field('M'), field('M')},
                     {"activo_old", "activo_new", "glosa_old", "glosa_new"});
    auto& lt = table("LExp", {field('L'), field('M')}, {"activo", "glosa"});
    // Each case gives the old and new values of a logical and a memo, then the expected target.
    // The target starts at true and "antes", so a memo that still reads antes was not copied.
    struct Case {
        bool old_l, new_l;
        const char *old_m, *new_m;
        bool want_l;
        const char* want_m;
    } cases[] = {
        {true, false, "igual", "igual", true, "antes"},  // false and same text: nothing copied
        {false, true, "uno", "dos", true, "dos"},        // changed values are copied
        {false, false, "uno", "", true, "antes"},        // an empty memo is not copied
    };
    for (const Case& k : cases) {
        // Both tables are emptied for each case, so record 1 is the row under test and nothing
        // carries over.
        lm.table().zap();
        lt.table().zap();
        add_row(lm, {Value::logical(k.old_l), Value::logical(k.new_l), Value::memo(k.old_m),
                     Value::memo(k.new_m)});
        add_row(lt, {Value::logical(true), Value::memo("antes")});
        xml_->dbc_replace_campo("LMod", "LExp", "activo");
        xml_->dbc_replace_campo("LMod", "LExp", "glosa");
        EXPECT_EQ(lt.table().get(1, 0).as_logical(), k.want_l) << k.new_m;
        EXPECT_EQ(lt.table().get(1, 1).text(), k.want_m) << k.new_m;
    }
}

TEST_F(XmlEngine, CatalogueListsAndRunLog) {
    // FP fills oCollectionTable, and its length depends on the unit type: 20 names at first, 57
    // once gctipo_unidad is E. DM fills oCollectionMaster and leaves the other list at 57. Adding
    // a table to the catalogue means updating these counts.
    xml_->arma_arreglo("FP");
    EXPECT_EQ(rt_->lists.oCollectionTable.size(), 20u);
    EXPECT_EQ(rt_->lists.oCollectionTable.front(), "Control_Transmision");
    rt_->globals.gctipo_unidad = "E";
    xml_->arma_arreglo("FP");
    EXPECT_EQ(rt_->lists.oCollectionTable.size(), 57u);
    xml_->arma_arreglo("DM");
    EXPECT_EQ(rt_->lists.oCollectionMaster.size(), 169u);
    EXPECT_EQ(rt_->lists.oCollectionMaster.front(), "Control_Transmision");
    EXPECT_EQ(rt_->lists.oCollectionTable.size(), 57u);
    EXPECT_FALSE(xml_->zap_cursor("oCollectionMaster"));
    // The mode pairs the two calls: "02" concerns the zip objects, created here and null again
    // after destruye("02"), while destruye("01") leaves work.set false and c_caracter closed.
    xml_->inicia("02");
    ASSERT_NE(rt_->oZip, nullptr);
    ASSERT_NE(rt_->oUnZip, nullptr);
    EXPECT_FALSE(rt_->oUnZip->recreate_folders);
    xml_->destruye("02");
    EXPECT_EQ(rt_->oZip, nullptr);
    xml_->destruye("01");
    EXPECT_FALSE(rt_->work.set);
    EXPECT_FALSE(rt_->is_open("c_caracter"));

    const std::string log = (dir_ / "Correo/RUN.LOG").string();
    registralog("uno\r\n", log);
    // The second call adds to the end of the file. registralog writes the text as given, so the
    // caller supplies the line ending.
    registralog("dos\r\n", log);
    EXPECT_EQ(files::read(log), "uno\r\ndos\r\n");
    // The line break is removed, while the ampersand and the double quote become entities.
    EXPECT_EQ(xml_->equivalencia("a\r\n&\"b"), "a&amp;&quot;b");
}

}  // namespace
}  // namespace zorp::zpcorreo

#include "engine/dbc/ddl.h"

namespace zorp::zpcorreo {
namespace {

// The working set and the registry over a real database container.
TEST_F(XmlEngine, WorkingSetOpensMembersWithLongNamesAndPrimaryOrder) {
    const std::string data = (dir_ / "Data").string();
    {
        // db is destroyed at the end of this block, before inicia opens the same container. The
        // tables opened here are closed before then as well.
        auto db = engine::dbc::Database::create(data + "/ZORP.DBC");
        engine::dbc::Catalog cat{&db, data};
        std::vector<engine::dbc::ColumnSpec> cols;
        for (const ColumnDef& c : registry_columns())
            cols.push_back({c.name, c.field.type, c.field.width, 0, false, {}});
        engine::dbc::create_table(cat, "Control_Transmision", cols);
        // descripcion_larga has 17 characters, more than the ten a DBF field name holds, so
        // finding it later by its full name shows that the name was taken from the container.
        engine::dbc::create_table(
            cat, "Menus",
            {{"orden", 'C', 3, 0, false, {}}, {"descripcion_larga", 'C', 20, 0, false, {}}});
        // The default is an expression, hence the inner quotes: it yields the letter A when a row
        // is inserted without estado_registro.
        engine::dbc::create_table(
            cat, "Estados",
            {{"orden", 'C', 3, 0, false, {}}, {"estado_registro", 'C', 1, 0, false, "'A'"}});
        auto menus = engine::table::Table::open(cat.table_path("Menus"));
        engine::dbc::add_primary_key(cat, menus, "Menus", "orden", "orden");
        menus.close();
        auto reg = engine::table::Table::open(cat.table_path("Control_Transmision"));
        // The last two arguments are the key expression and the tag name. They differ here, so the
        // check on primary_key below shows that the area reports the expression and not pk_ct.
        engine::dbc::add_primary_key(cat, reg, "Control_Transmision", "ano_eje+sec_ejec+archivo",
                                     "pk_ct");
        reg.close();
    }
    Xml xml(*rt_);
    xml.inicia("01");
    ASSERT_NE(rt_->database(), nullptr);
    xml.arma_arreglo("DM");
    // Replaces the long DM list with three names that take different paths: one left for the
    // driver, one opened, and one that is not in the database and is skipped without an error.
    rt_->lists.oCollectionMaster = {"Control_Transmision", "Menus", "No_Existe"};
    xml.abre_tablas("oCollectionMaster");
    EXPECT_FALSE(rt_->is_open("Control_Transmision"));  // the driver opens it itself
    EXPECT_FALSE(rt_->is_open("No_Existe"));
    runtime::Area* menus = rt_->area("Menus");
    ASSERT_NE(menus, nullptr);
    EXPECT_EQ(text::lower(menus->order()), "orden");
    EXPECT_EQ(menus->column("descripcion_larga"), 1);

    // A reference file read into the member's received cursor, registered in the member
    // registry found by its primary key.
    rt_->lists.oCollectionTable = {"Control_Transmision"};
    // Named in oCollectionTable instead of the master list, Control_Transmision is opened this
    // time, and the registration below needs it.
    xml.abre_tablas("");
    runtime::Area* reg = rt_->area("Control_Transmision");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(text::lower(reg->primary_key), "ano_eje+sec_ejec+archivo");
    const std::string p = write_file(
        kFileName, reference_file("   <c_menus orden=\"4\" descripcion_larga=\"Cuatro\" />\n"));
    xml.msxml_loadxml("02", p, "oCollectionMaster", false);
    ASSERT_NE(rt_->area("c_Menus"), nullptr);
    EXPECT_EQ(text("c_Menus", 1, "descripcion_larga").substr(0, 6), "Cuatro");
    EXPECT_EQ(text("c_Menus", 1, "orden"), "004");
    ASSERT_EQ(reg->table().record_count(), 1u);
    EXPECT_EQ(text("Control_Transmision", 1, "estado_envio"), "0");

    // A registration that cannot be committed whole leaves nothing: the second control row's
    // key belongs to a deleted row (still in the primary tag), so the commit is refused, and
    // the first one's new row goes with it (no row added, not even a deleted one).
    reg->table().set_deleted(1, true);
    // Builds a file with two control rows: the original, whose key belongs to the deleted row, and
    // a copy with a different archivo.
    std::string two = reference_file("");
    const std::size_t at = two.find("   <c_control_transmision");
    std::string first = two.substr(at, two.find('\n', at) - at + 1);
    // The copy goes in front, so a valid new row comes before the clash and there is something to
    // take back.
    two.insert(at,
               text::replace_all(first, "archivo=\"FTDMA005000011", "archivo=\"FTDMA005000099"));
    rt_->close("c_Control_Transmision");
    rt_->close("c_Menus");
    xml.msxml_loadxml("02", write_file(kFileName, two), "oCollectionMaster", false);
    // One record, still deleted, shows that no row was appended. The empty pending list and the
    // session level of 0 show that nothing is left buffered or open.
    EXPECT_EQ(reg->table().record_count(), 1u);
    EXPECT_TRUE(reg->table().is_deleted(1));
    EXPECT_TRUE(reg->work_area().pending_rows().empty());
    EXPECT_EQ(rt_->session().level(), 0);

    // An insert into a member table gives the fields the source lacks their defaults.
    rt_->lists.oCollectionTable.push_back("Estados");
    xml.abre_tablas("");
    auto& src = table("c_Estados", {field('C', 3)}, {"orden"});
    add_row(src, {Value::character("7")});
    EXPECT_TRUE(xml.dbc_loadxml_normal("c_Estados", "Estados", "1"));
    // The working set is buffered: the row reaches the table when the table is committed.
    EXPECT_EQ(rt_->area("Estados")->table().record_count(), 0u);
    ASSERT_TRUE(rt_->area("Estados")->work_area().commit());
    EXPECT_EQ(text("Estados", 1, "estado_registro"), "A");
    // The 7 is not padded to 007: padding belongs to reading a file, not to moving a row from
    // cursor to table.
    EXPECT_EQ(text("Estados", 1, "orden"), "7  ");
}

}  // namespace
}  // namespace zorp::zpcorreo

namespace zorp::zpcorreo {
namespace {

// Output kind 6 in the element layout carries its own control rows under NewDataSet: the
// reader takes it back, every column type of data files included.
TEST_F(XmlEngine, DataFileRoundTripsEveryColumnType) {
    registry();
    table(
        "Nota",
        {field('C', 12), field('N', 12, 2), field('F', 10, 3), field('D'), field('T'), field('L'),
         field('M'), field('I'), field('B', 0, 2)},
        {"sec_nota", "monto", "factor", "fecha", "momento", "activo", "texto", "orden_i", "tasa"});
    rt_->lists.oCollectionTable = {"Control_Transmision", "Nota"};
    xml_->crea_cursor_exit("");
    // Two seconds before midnight, 86398000 milliseconds into the day, so a time that came back
    // slightly too late would also change the date.
    const Value dt =
        Value::datetime({jdn_from_civil(2026, 1, 2), (23 * 3600 + 59 * 60 + 58) * 1000});
    const std::string memo = "a <b> & \"c\"\r\nsecond line\ttab";
    add_row(*rt_->area("c_Nota"), {Value::character("42"), Value::numeric(-1234.5, 12, 2),
                                   Value::floating(0.125, 10, 3), kD, dt, Value::logical(true),
                                   Value::memo(memo), Value::integer(-7), Value::dbl(3.25)});
    add_row(*rt_->area("c_Nota"),
            {Value::character(""), Value::numeric(0, 12, 2), Value::floating(0, 10, 3),
             Value::date({}), Value::datetime({}), Value::logical(false), Value::memo(""),
             Value::integer(0), Value::dbl(0)});
    // Supplies the module PN and submodule NOV that the reader later finds in
    // c_Control_Transmision.
    add_row(*rt_->area("control_xml"),
            {Value::character("001"), Value::character("Nota"), Value::character("049900"),
             Value::character("PN"), Value::character("NOV"), Value::character("2026"),
             Value::character("000123")});
    rt_->globals.gcano_eje = "2026";
    rt_->work.WCFileTrn = "FTTNS000123PN0000000000000000000000001M";
    // The call changes WCFileTrn itself: PN in the base name gives way to 02, and the field holds
    // the new name afterwards.
    ASSERT_FALSE(xml_->msxml_toxml("01", "", 6, false));
    // "FTTNS" + unit + "02" + the base name from its 14th character on.
    EXPECT_EQ(rt_->work.WCFileTrn, "FTTNS00012302" + std::string("0000000000000000000000001M"));
    // Built after the write because it needs the changed WCFileTrn. The extension is .XM2 for this
    // output kind.
    const std::string file = (dir_ / "XML/Send" / (rt_->work.WCFileTrn + ".XM2")).string();
    ASSERT_TRUE(path::exists(file)) << rt_->work.WCFileTrn;

    // Both cursors are closed so that what is checked below comes from the file and not from the
    // rows added above.
    rt_->close("c_Nota");
    rt_->close("c_Control_Transmision");
    xml_->msxml_loadxml("01", file, "", false);
    runtime::Area* in = rt_->area("c_Nota");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->table().record_count(), 2u);
    auto get = [&](std::uint32_t r, const char* c) { return in->table().get(r, in->column(c)); };
    EXPECT_EQ(get(1, "sec_nota").text(), "000000000042");  // a code column: padded on reading
    EXPECT_DOUBLE_EQ(get(1, "monto").as_number(), -1234.5);
    EXPECT_DOUBLE_EQ(get(1, "factor").as_number(), 0.125);
    EXPECT_EQ(get(1, "fecha").as_date(), kD.as_date());
    EXPECT_EQ(get(1, "momento").as_datetime(), dt.as_datetime());
    EXPECT_TRUE(get(1, "activo").as_logical());
    EXPECT_EQ(get(1, "texto").text(), memo);  // memo text kept exactly
    EXPECT_EQ(get(1, "orden_i").as_integer(), -7);
    EXPECT_DOUBLE_EQ(get(1, "tasa").as_number(), 3.25);
    // An empty code value is padded like a short one and returns as twelve zeros, while the empty
    // dates and memo stay empty.
    EXPECT_EQ(get(2, "sec_nota").text(), "000000000000");
    EXPECT_TRUE(get(2, "fecha").as_date().empty());
    EXPECT_TRUE(get(2, "momento").as_datetime().empty());
    EXPECT_FALSE(get(2, "activo").as_logical());
    EXPECT_EQ(get(2, "texto").text(), "");

    // The control row the writer made is read (its arc_envio names the .XML the file would
    // have been; a .XM2 file registers nothing).
    runtime::Area* ctl = rt_->area("c_Control_Transmision");
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(ctl->table().record_count(), 1u);
    EXPECT_EQ(text("c_Control_Transmision", 1, "modulo"), "PN");
    EXPECT_EQ(text("c_Control_Transmision", 1, "submodulo"), "NOV");
    // archivo starts with module, submodule and unit: PN, NOV and 000123.
    EXPECT_EQ(text("c_Control_Transmision", 1, "archivo").substr(0, 15), "PNNOV0001230100");
    EXPECT_EQ(rt_->area("Control_Transmision")->table().record_count(), 0u);
}

}  // namespace
}  // namespace zorp::zpcorreo

namespace zorp::zpcorreo {
namespace {

// Rows after the first of a table are converted on the parsing side once the cursor exists;
// every row must come out as the ones converted on the caller's side.
TEST_F(XmlEngine, RowsConvertedWhileParsingMatchTheRest) {
    table("Menus", {field('C', 6), field('N', 10, 2), field('D'), field('L'), field('C', 12)},
          {"sec_meta", "monto", "fecha", "activo", "nombre"});
    rt_->lists.oCollectionTable = {"Menus"};
    std::string xml = std::string(kDeclaration) + "\n<NewDataSet>\n";
    const int n = 30000;
    for (int i = 0; i < n; ++i) {
        // The values change with i: the date is empty on every seventh row and the logical
        // alternates, so a row confused with its neighbour does not pass.
        xml += "   <c_menus sec_meta=\"" + std::to_string(i) + "\" monto=\"" + std::to_string(i) +
               ".5\" fecha=\"" + (i % 7 ? "01/02/2026" : "") + "\" activo=\"" +
               (i % 2 ? "true" : "false") + "\" nombre=\"n&amp;" + std::to_string(i % 10) +
               "\" archivo=\"\" />\n";
        // This row follows i = 15000 and so becomes record 15002. Its attributes are fewer and in
        // another order, which a conversion tied to the first row's layout would put in the wrong
        // fields.
        if (i == n / 2) xml += "   <c_menus monto=\"1\" sec_meta=\"9\" />\n";  // another layout
    }
    xml += "</NewDataSet>\n";
    xml_->msxml_loadxml("02", write_file(kFileName, xml), "", false);
    runtime::Area* c = rt_->area("c_Menus");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->table().record_count(), static_cast<std::uint32_t>(n + 1));
    // The text 01/02/2026 is read with the day first: 1 February, not 2 January.
    const Date feb1{jdn_from_civil(2026, 2, 1)};
    std::uint32_t r = 0;
    for (int i = 0; i < n; ++i) {
        ++r;
        // Records count from 1 and i from 0, so the record is i + 1 up to i = 15000. At 15001 the
        // loop meets the extra row at record 15002, checks it and steps to 15003; from there the
        // record is i + 2.
        if (i == n / 2 + 1) {
            EXPECT_EQ(text("c_Menus", r, "sec_meta"), "000009");
            EXPECT_TRUE(c->table().get(r, c->column("fecha")).as_date().empty());
            ++r;
        }
        // ASSERT ends the test at the first wrong row, where EXPECT would carry on and could
        // report thousands.
        ASSERT_EQ(text("c_Menus", r, "sec_meta"), text::pad_left(std::to_string(i), 6, '0')) << r;
        ASSERT_EQ(c->table().get(r, c->column("monto")).as_number(), i + 0.5) << r;
        ASSERT_EQ(c->table().get(r, c->column("fecha")).as_date(), i % 7 ? feb1 : Date{}) << r;
        ASSERT_EQ(c->table().get(r, c->column("activo")).as_logical(), i % 2 == 1) << r;
        ASSERT_EQ(text("c_Menus", r, "nombre"), text::pad_right("n&" + std::to_string(i % 10), 12));
        ASSERT_EQ(text("c_Menus", r, "archivo"), row_tag(kFileName)) << r;
    }
}

}  // namespace
}  // namespace zorp::zpcorreo

namespace zorp::zpcorreo {
namespace {

// A table that fails while its rows are written: the run is reported, the temporary file goes
// and an older file of the target name stays as it was.
TEST_F(XmlEngine, FailureInTheSecondTableKeepsTheOlderFile) {
    table("Persona", {field('C', 11)}, {"ruc"});
    table("Nota", {field('C', 3), field('M')}, {"sec_nota", "texto"});
    // The order counts: c_Persona is handled before c_Nota fails, so part of the output already
    // exists when the run has to be given up.
    rt_->lists.oCollectionTable = {"Persona", "Nota"};
    xml_->crea_cursor_exit("");
    add_row(*rt_->area("c_Persona"), {Value::character("20100000001")});
    auto& nota = *rt_->area("c_Nota");
    add_row(nota, {Value::character("001"), Value::memo("texto")});
    std::string image = nota.table().read_record(1);  // a memo pointer past the memo file's end
    // Field 1 is texto. Changing its block number in the raw record leaves the rest of the row
    // intact, so the error comes when the memo text is fetched.
    engine::format::set_memo_block(nota.table().fields()[1], image.data(), 999999);
    nota.table().write_record(1, image.data());
    rt_->work.WCFileTrn = "FTTNS000123ZP0000000000000000000000002M";
    rt_->work.WCLogError = "run.log";
    const std::string send = (dir_ / "XML/Send").string() + "/";
    // Stands for an earlier result. It can survive because new output goes to a temporary file and
    // does not touch the target name when a table fails.
    files::write(send + rt_->work.WCFileTrn + ".XML", "older");
    ui_.clear_events();
    EXPECT_TRUE(xml_->msxml_toxml("02", "", 0, false));
    EXPECT_EQ(files::read(send + rt_->work.WCFileTrn + ".XML"), "older");
    EXPECT_FALSE(path::exists(send + rt_->work.WCFileTrn + ".TXT"));
    ASSERT_EQ(ui_.events("message").size(), 1u);
    // The report has to name the procedure and the table at fault, here the second one, so the
    // text is searched for both.
    EXPECT_NE(ui_.events("message")[0].text.find("[  Procedure: ] dbc_toxml"), std::string::npos)
        << ui_.events("message")[0].text;
    EXPECT_NE(ui_.events("message")[0].text.find("[  Table : ] c_Nota\r\n"), std::string::npos)
        << ui_.events("message")[0].text;
}

// Two received cursors of the same record length but different field types: a field a row
// leaves out is blank as its own cursor has it (an integer 0), not as the other one's bytes.
TEST_F(XmlEngine, FieldsLeftOutAreBlankForTheirOwnCursor) {
    // Eight characters here against a four-byte integer plus four characters in Beta: equal record
    // lengths are the condition under which one cursor's blank record could be mistaken for the
    // other's.
    table("Alfa", {field('C', 8)}, {"x"});
    table("Beta", {field('I'), field('C', 4)}, {"n", "m"});
    rt_->lists.oCollectionTable = {"Alfa", "Beta"};
    xml_->msxml_loadxml("02",
                        write_file("rows.xml", std::string(kDeclaration) +
                                                   "\n<NewDataSet>\n   <c_alfa x=\"uno\" />\n"
                                                   "   <c_beta n=\"5\" m=\"a\" />\n"
                                                   "   <c_beta m=\"b\" />\n</NewDataSet>\n"),
                        "", false);
    runtime::Area* a = rt_->area("c_Alfa");
    runtime::Area* b = rt_->area("c_Beta");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->table().record_length(), b->table().record_length());
    ASSERT_EQ(b->table().record_count(), 2u);
    EXPECT_EQ(b->table().get(1, b->column("n")).as_integer(), 5);
    // Blank text bytes would give a wrong number here: four spaces read as an integer are
    // 538976288.
    EXPECT_EQ(b->table().get(2, b->column("n")).as_integer(), 0);
    EXPECT_EQ(text("c_Beta", 2, "m"), "b   ");
}

TEST_F(XmlEngine, ReaderEdgeCases) {
    registry();
    table("Menus", {field('C', 3), field('C', 10)}, {"orden", "menu_id"});
    table("Vacia", {field('C', 3)}, {"orden"});
    rt_->lists.oCollectionTable = {"Control_Transmision", "Menus", "Vacia"};
    // Two reference files whose first rows differ: the second one's rows enter the cursor
    // made for the first, with its columns.
    xml_->msxml_loadxml(
        "02", write_file(kFileName, reference_file("   <c_menus menu_id=\"A\" />\n")), "", false);
    const std::string other = "FTDMA0050000112345678901234567890099999M.XML";
    std::string second =
        text::replace_all(reference_file("   <c_menus orden=\"2\" menu_id=\"B\" />\n"),
                          "12345678901234567890012345M", "12345678901234567890099999M");
    // The name occurs in upper and in lower case, so one replacement is not enough. Without this
    // one the control row would still name the first file and not match the one being read.
    second = text::replace_all(second, "ftdma0050000112345678901234567890012345m",
                               "ftdma0050000112345678901234567890099999m");
    xml_->msxml_loadxml("02", write_file(other, second), "", false);
    runtime::Area* m = rt_->area("c_Menus");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->column("orden"), -1);
    ASSERT_EQ(m->table().record_count(), 2u);
    EXPECT_EQ(text("c_Menus", 2, "menu_id"), "B         ");
    EXPECT_EQ(text("c_Menus", 2, "archivo"), row_tag(other));
    EXPECT_EQ(rt_->area("c_Vacia"), nullptr);  // no rows in the file: no cursor
    // Each file registered its own row, since their archivo values differ.
    EXPECT_EQ(rt_->area("Control_Transmision")->table().record_count(), 2u);

    // A received file whose base name is not 40 characters long registers nothing.
    rt_->close("c_Control_Transmision");
    const std::string short_name = "FTDMA005000M.XML";
    // The control row is changed to the short name as well, so both agree and the length alone, 12
    // characters instead of 40, keeps the file out of the registry.
    xml_->msxml_loadxml(
        "02",
        write_file(short_name,
                   text::replace_all(reference_file(""),
                                     "ftdma0050000112345678901234567890012345m.xml", short_name)),
        "", false);
    EXPECT_EQ(rt_->area("Control_Transmision")->table().record_count(), 2u);

    // A structure description whose last column is a logical one.
    const std::string sfile = (dir_ / "SYS/last.xml").string();
    files::write(sfile,
                 std::string(kDeclaration) +
                     "\n<NewDataSet>\n   <c_last>\n      <a type=\"C\" width=\"2\" />\n"
                     "      <b type=\"L\" />\n   </c_last>\n   <c_last>\n      <a value=\"x\" "
                     "/>\n      <b value=\"true\" />\n   </c_last>\n</NewDataSet>\n");
    rt_->collections["loCollection"] = {"Last"};
    xml_->msxml_loadxml("02", sfile, "loCollection", true);
    ASSERT_NE(rt_->area("c_Last"), nullptr);
    EXPECT_TRUE(rt_->area("c_Last")->table().get(1, 1).as_logical());

    // Only double quotes: kept by the insert.
    auto& src = table("c_Q", {field('C', 8)}, {"nombre"});
    auto& dst = table("Q", {field('C', 8)}, {"nombre"});
    // Unlike the mixed text in the earlier insert, this value has no single quote, so nothing is
    // removed and it is just padded to eight characters.
    add_row(src, {Value::character("a\"b\"")});
    EXPECT_TRUE(xml_->dbc_loadxml_normal("c_Q", "Q", "1"));
    EXPECT_EQ(dst.table().get(1, 0).text(), "a\"b\"    ");
}

}  // namespace
}  // namespace zorp::zpcorreo
