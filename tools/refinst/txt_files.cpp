/*
 * Renders a fixed set of update lines into text files in the transfer folder of a made
 * installation, then changes one table so that its file meets a missing tag. Each entry names a
 * file, the table whose layout shapes its lines, and the flagged records. The field list is read
 * from the installed table itself, so the tables must exist before anything is written. Work areas
 * are opened in the caller's session under fixed aliases and closed again after use. The tag is
 * removed last, once all the files are on disk.
 */
#include "tools/refinst/txt_files.h"

#include "engine/dbc/ddl.h"
#include "engine/dbc/txt_import.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>

namespace zorp::refinst {

namespace {

// One line: the flag, then the record's values in field order (UTF-8 texts).
struct Line {
    // Written as it stands in front of the formatted values, with no check, so that "ins" and
    // "XXX" reach the file unchanged.
    std::string flag;
    std::vector<std::string> values;
};

// Filled by position in the list below; an entry that leaves out the last member gets a cut of 0
// and is written whole.
struct TxtFile {
    std::string name, table;
    std::vector<Line> lines;
    int cut = 0;  // a line of the file shortened (negative) or lengthened by this many bytes
};

std::string render(runtime::Runtime& rt, const std::string& data, const TxtFile& f) {
    engine::session::UseOptions o;
    o.read_only = true;
    o.alias = "txt_layout";
    engine::session::WorkArea& wa = rt.session().use(*path::find(data, f.table + ".dbf"), o);
    // The fields are copied because the work area they come from is closed before the lines are
    // formatted. System fields are left out, so the records in the list hold no value for them.
    std::vector<engine::table::Field> fields;
    for (const auto& field : wa.table().fields())
        if (!field.system()) fields.push_back(field);
    rt.session().close("txt_layout");
    std::string out;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        const Line& l = f.lines[i];
        std::vector<engine::Value> values;
        // Converted before formatting so that each accented letter takes one byte: the "í" of
        // "Línea corta" is two bytes in UTF-8 and one in code page 1252. The cut further down
        // counts these bytes.
        for (const std::string& v : l.values)
            values.push_back(engine::Value::character(text::cp1252(v)));
        // Values are matched to fields by position alone, so a count that differs stops the run. A
        // Plantilla record gives three values (year, "0002", text) and needs exactly three fields
        // that are not system ones. The message counts lines from 1.
        if (values.size() != fields.size())
            throw Error(err::kGeneric, "txt files: " + f.name + " line " + std::to_string(i + 1) +
                                           " has " + std::to_string(values.size()) + " values");
        std::string line = l.flag + engine::dbc::format_txt_line(fields, values);
        // The last line carries the fault.
        if (i + 1 == f.lines.size() && f.cut < 0)
            line.resize(line.size() - static_cast<std::size_t>(-f.cut));
        // With a cut of 3 the last line gains "XXX", and with -5 it loses its final five bytes;
        // the lines before it stay whole. A negative cut must not be larger than the line.
        if (i + 1 == f.lines.size() && f.cut > 0)
            line += std::string(static_cast<std::size_t>(f.cut), 'X');
        // The line end is added after the cut, so a shortened or lengthened line still ends in CR
        // LF.
        out += line + "\r\n";
    }
    return out;
}

// Validacion_Presupuestal loses its tag: the file of that table cannot be applied.
void remove_tag(runtime::Runtime& rt, const Installation& made) {
    engine::dbc::Database& db = rt.open_database(made.database, true);
    engine::dbc::Catalog catalog;
    // The catalogue holds only pointers to the database and the clock, so both must outlive the
    // tag's deletion; the database is therefore closed last.
    catalog.database = &db;
    catalog.folder = made.data;
    catalog.clock = &rt.clock();
    engine::session::UseOptions o;
    o.mode = engine::session::OpenMode::Exclusive;
    o.alias = "validacion_presupuestal";
    // The table must be a member of the database: the result is used below without a test, both
    // for its file and for its name.
    const auto member = db.table("Validacion_Presupuestal");
    engine::session::WorkArea& wa = rt.session().use(db.table_file(*member), o);
    engine::dbc::delete_tag(catalog, wa.table(), member->name, "VALIDACION");
    rt.session().close("validacion_presupuestal");
    rt.close_database();
}

}  // namespace

TxtFaultNames txt_fault_names() {
    // The order follows the members of TxtFaultNames, not the numbers: the third name is the
    // unknown file and the fourth the one whose table loses its tag.
    return {"TABLA_20_02.TXT", "TABLA_20_03.TXT", "TABLA_99_99.TXT", "TABLA_25_02.TXT"};
}

std::vector<std::string> write_txt_updates(runtime::Runtime& rt, const Installation& made,
                                           const Options& o) {
    // A year of 0 in the options becomes "2000". The text is the first value of every record
    // below.
    const std::string y = std::to_string(o.year ? o.year : 2000);
    const std::string unit = o.sec_ejec;
    const TxtFaultNames faults = txt_fault_names();
    std::vector<TxtFile> files = {
        // Insert, overwrite, delete, a key deleted and inserted again (the row revived), a
        // new key deleted in the same file, ignored flags (small letters among them) and a
        // deletion of a key that is not there.
        {"TABLA_07_01.TXT",
         "Tipo_Complementaria",
         {{"INS", {y, "03", "Garantías recibidas"}},
          {"UPD", {y, "01", "Cuentas de orden deudoras"}},
          {"DEL", {y, "02", "Contingencias"}},
          {"ins", {y, "04", "En minúsculas: no se aplica"}},
          {"XXX", {y, "05", "Marca desconocida"}},
          {"DEL", {y, "09", "No existe"}},
          {"INS", {y, "06", "Efímera"}},
          {"DEL", {y, "06", "Efímera"}},
          {"UPD", {y, "02", "Contingencias revividas"}}}},
        {"TABLA_07_02.TXT",
         "Elemento_Complementaria",
         {{"UPD", {y, "01", "002", "Valores en garantía"}}}},
        // The common operations, then the unit's own: its year cleared again, so they replace.
        {"TABLA_18_01.TXT",
         "Operacion",
         {{"INS", {y, "0001", "G", "210101", "Planilla (común)", "A"}},
          {"INS", {y, "0002", "G", "230101", "Compra de bienes (común)", "A"}},
          {"INS", {y, "0004", "I", "130101", "Tasas (común)", "A"}}}},
        {"TABLA_18_01_TULUE" + unit + ".TXT",
         "Operacion",
         {{"INS", {y, "0001", "G", "210101", "Planilla de la unidad", "A"}},
          {"INS", {y, "0005", "G", "230101", "Servicios de la unidad", "A"}}}},
        {"TABLA_18_02.TXT",
         "Operacion_Fase",
         {{"INS", {y, "0001", "G", "C", "001", "Compromiso"}},
          {"INS", {y, "0001", "G", "D", "002", "Devengado"}},
          {"INS", {y, "0005", "G", "C", "000", "Compromiso"}},
          {"INS", {y, "0002", "G", "C", "001", "De una operación borrada"}}}},
        {"TABLA_18_03.TXT",
         "Operacion_Asiento",
         {{"INS", {y, "0001", "G", "C", "1", "01", "Compromiso de planilla"}},
          {"INS", {y, "0005", "G", "C", "1", "01", "Compromiso de servicios"}}}},
        {"TABLA_18_04.TXT",
         "Operacion_Cuenta",
         {{"INS", {y, "0001", "G", "C", "1", "01", "8401", "0101", "D"}},
          {"INS", {y, "0005", "G", "C", "1", "01", "8401", "0102", "D"}}}},
        {"TABLA_18_05.TXT",
         "Operacion_Cuenta_Ue2",
         {{"INS",
           {y, "0005", "G", "C", "1", "01", "8401", "0102", "D", "01", "9101", "0101", "D"}}}},
        // The unit's services operation deleted with its phases, entries and accounts.
        {"TABLA_18_11.TXT",
         "Operacion",
         {{"DEL", {y, "0005", "G", "230101", "Servicios de la unidad", "A"}}}},
        {"TABLA_18_12.TXT",
         "Operacion_Fase",
         {{"UPD", {y, "0001", "G", "D", "002", "Devengado de la unidad"}}}},
        {"TABLA_18_13.TXT",
         "Operacion_Asiento",
         {{"UPD", {y, "0001", "G", "D", "1", "01", "Devengado de planilla"}}}},
        {"TABLA_18_14.TXT",
         "Operacion_Cuenta",
         {{"INS", {y, "0001", "G", "D", "1", "01", "8401", "0101", "H"}}}},
        {"TABLA_18_15.TXT",
         "Operacion_Cuenta_Ue2",
         {{"INS",
           {y, "0001", "G", "D", "1", "01", "8401", "0101", "H", "01", "9101", "0101", "H"}}}},
        // tipo_ctb is recomputed in every row afterwards, whatever the lines say.
        {"TABLA_19_01.TXT",
         "Plan_Ctb_Mayor",
         {{"INS", {y, "9201", "Orden nueva", "1"}}, {"UPD", {y, "0101", "Caja", "1"}}}},
        {"TABLA_19_02.TXT", "Plan_Ctb_Sub_Cta", {{"INS", {y, "8401", "0102", "Servicios"}}}},
        {"TABLA_20_01.TXT", "Plantilla", {{"INS", {y, "0002", "Servicios mensuales"}}}},
        {faults.too_short,
         "Plantilla_Asiento",
         {{"INS", {y, "0002", "01", "Asiento de servicios"}},
          {"INS", {y, "0002", "02", "Línea corta"}}},
         -5},
        {faults.too_long,
         "Plantilla_Cuenta",
         {{"INS", {y, "0002", "01", "8401", "0102", "D"}},
          {"INS", {y, "0002", "01", "8601", "0102", "H"}}},
         3},
        {"TABLA_22_01.TXT",
         "To",
         {{"INS", {y, "I", "130101", "Tasas"}}, {"INS", {y, "G", "230101", "Bienes"}}}},
        {"TABLA_22_02.TXT",
         "To_Detalle",
         {{"INS", {y, "I", "130101", "0003", "01", "001", "Determinado"}},
          {"INS", {y, "G", "230101", "0002", "01", "001", "Comprometido"}}}},
        // The goods row deleted with its detail rows.
        {"TABLA_22_11.TXT", "To", {{"DEL", {y, "G", "230101", "Bienes"}}}},
        {"TABLA_22_12.TXT",
         "To_Detalle",
         {{"UPD", {y, "I", "130101", "0003", "01", "001", "Determinado (unidad)"}}}},
        {"TABLA_25_01.TXT",
         "Validacion_Contable",
         {{"INS", {y, "0002", "001", "Saldo deudor de caja"}}}},
        {faults.missing_tag,
         "Validacion_Presupuestal",
         {{"INS", {y, "0002", "001", "Devengado sin exceder el compromiso"}}}},
        {faults.unknown, "Validacion_Contable", {{"INS", {y, "0003", "001", "Sin destino"}}}},
    };
    // The folder is made first because the files are written straight into it.
    const std::string folder = path::concat(made.folder, kTransferFolder);
    files::make_dirs(folder);
    std::vector<std::string> out;
    for (const TxtFile& f : files) {
        const std::string p = path::concat(folder, f.name);
        // The text is complete before the file is written, so a wrong value count leaves the
        // earlier files on disk, but not this one, and the tag still in place.
        files::write(p, render(rt, made.data, f));
        out.push_back(p);
    }
    // By now each table opened for its layout has been closed again, which leaves this one free
    // for the exclusive opening.
    remove_tag(rt, made);
    // All paths share the folder, so the file names decide. "." sorts before "_", which puts
    // TABLA_18_01.TXT ahead of the unit's TABLA_18_01_TULUE file.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zorp::refinst
