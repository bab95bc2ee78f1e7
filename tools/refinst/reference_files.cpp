// The reference files of the common-data load and the master rows they meet. The files cover
// both passes and every rule of the merge; the rows make each rule visible: operation types
// that a full synchronisation replaces, an amount type marked deleted that a file revives, a
// year a full synchronisation does not mention, active and inactive project rows.
#include "tools/refinst/reference_files.h"

#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/rows.h"
#include "tools/refinst/schema_text.h"

namespace zorp::refinst {

std::string year_of(const Options& o) {
    std::string y = std::to_string(o.year ? o.year : 2000);
    return std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
}

namespace {

// FTDMA, the unit, environment 01, 20 free characters, the reading code, 000, the unit type.
std::string name_of(const std::string& unit, const std::string& free20, const std::string& code,
                    const std::string& tipo) {
    return "FTDMA" + unit + "01" + free20 + code + "000" + tipo + ".XML";
}

std::string other_type(const std::string& tipo) {
    return tipo == "R" ? "M" : "R";
}

constexpr const char* kRegistryColumns =
    "ano_eje C(4), sec_ejec C(6), archivo C(45), modulo C(2), submodulo C(3), ambiente C(2), "
    "sec_area C(4), fecha D, hora C(8), arc_envio C(45), estado_envio C(1), tipo_unidad C(1)";

}  // namespace

CursorRows registration(const Options& o, const std::string& name, const std::string& unit,
                        const std::string& submodulo, const std::string& tipo) {
    const std::string y = year_of(o);
    return {"Control_Transmision",
            kRegistryColumns,
            {{y, unit, zpcorreo::row_tag(name.substr(0, 44)), "TM", submodulo, "01", "0001",
              y + "0104", "08:00:00", name, "0", tipo}}};
}

std::string columns_of(const std::vector<TableDef>& tables, const std::string& table) {
    for (const TableDef& t : tables)
        if (text::iequal(t.name, table)) return t.columns + ", archivo C(40)";
    throw Error(err::kFileNotFound, "reference files: no table " + table);
}

namespace {

void insert(runtime::Area& a, const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<std::pair<int, engine::Value>> fields;
    for (const auto& [column, value] : values) {
        const int f = a.column(column);
        if (f < 0) throw Error(err::kFieldNotFound, "reference files: no column " + column);
        fields.emplace_back(f, engine::Value::character(value));
    }
    a.insert(fields);
}

// The master rows the files are merged against.
void write_master_rows(runtime::Runtime& rt, const Installation& made, const Options& o) {
    rt.open_database(made.database);
    zpcorreo::Xml xml(rt);
    const std::string y = year_of(o);
    const std::string previous = std::to_string(std::stoi(y) - 1);
    runtime::Area& maestro = open_reference_table(rt, xml, "Maestro");
    insert(maestro, {{"cod_maestro", "TIPO_OPERACION"},
                     {"codigo", "000001"},
                     {"nombre", "Apertura antigua"},
                     {"estado", "A"}});
    insert(maestro, {{"cod_maestro", "TIPO_OPERACION"},
                     {"codigo", "000009"},
                     {"nombre", "Operacion retirada"},
                     {"estado", "A"}});
    runtime::Area& detalle = open_reference_table(rt, xml, "Maestro_Detalle");
    insert(detalle, {{"cod_maestro", "TIPO_OPERACION"},
                     {"codigo", "000009"},
                     {"sec_detalle", "0001"},
                     {"valor", "retirada"},
                     {"estado", "A"}});
    runtime::Area& sector = open_reference_table(rt, xml, "Sector");
    insert(sector, {{"ano_eje", previous},
                    {"sector", "01"},
                    {"nombre", "Sector del ano anterior"},
                    {"estado", "A"}});
    // An amount type marked deleted: a file that sends it again revives it.
    runtime::Area& monto = open_reference_table(rt, xml, "Tipo_Monto");
    const std::uint32_t deleted =
        (insert(monto, {{"tipo_monto", "09"}, {"nombre", "Retirado"}, {"estado", "A"}}),
         monto.recno());
    monto.set_deleted(deleted, true);
    // Projects of the unit: an active one the project name reaches, an inactive one it does not.
    runtime::Area& projects = open_reference_table(rt, xml, "Tmp_Act_Proy");
    for (const char* estado : {"A", "I"})
        insert(projects, {{"ano_eje", y},
                          {"sec_ejec", o.sec_ejec},
                          {"tipo_presupuesto", "01"},
                          {"sec_act_proy", *estado == 'A' ? "9001" : "9002"},
                          {"act_proy", "0000001"},
                          {"estado", estado},
                          {"estado_envio", "A"}});
    for (const char* t : {"Maestro", "Maestro_Detalle", "Sector", "Tipo_Monto", "Tmp_Act_Proy"})
        rt.close(t);
    write_formulation_rows(rt, xml, o);
    rt.close_database();
}

}  // namespace

runtime::Area& open_reference_table(runtime::Runtime& rt, zpcorreo::Xml& xml,
                                    const std::string& name) {
    engine::dbc::Database* db = rt.database();
    const auto member = db ? db->table(name) : std::nullopt;
    if (!member) throw Error(err::kFileNotFound, "reference files: no table " + name);
    runtime::Area& a = xml.open_member(name, *member, false);
    a.work_area().set_buffering(engine::session::Buffering::None);
    return a;
}

std::string write_data_file(runtime::Runtime& rt, const std::string& folder,
                            const std::string& name, const std::vector<CursorRows>& cursors,
                            const std::string& layout) {
    const std::string target = path::concat(folder, name);
    const std::string tmp = path::concat(folder, name.substr(0, 40) + ".TXT");
    files::make_dirs(folder);
    files::write(tmp, std::string(zpcorreo::kDeclaration) + "\n<" +
                          std::string(zpcorreo::kDataSetRoot) + ">\n");
    zpcorreo::Xml xml(rt);
    bool failed = false;
    for (const CursorRows& c : cursors) {
        make_cursor(rt, c);
        // The rows are named after their tables as the central side sends them (the writer's
        // renaming of a few outgoing cursors is the unit's, not the centre's).
        if (!failed)
            failed = xml.dbc_toxml("c_" + c.table, "c_" + text::lower(c.table), layout, tmp, false);
        rt.close("c_" + c.table);
    }
    if (failed) {
        files::remove(tmp);
        throw Error(err::kCannotCreateFile, "cannot write the reference file " + target);
    }
    files::append(tmp, "</" + std::string(zpcorreo::kDataSetRoot) + ">\n");
    files::rename(tmp, target);
    return target;
}

ReferenceFileNames reference_file_names(const Options& o) {
    const std::string& t = o.tipo_unidad;
    return {name_of("005000", "MAESTROSMAS000000001", "100", t),
            name_of("005000", "MAESTROSTUL000000002", "000", t),
            name_of("005000", "ROTO0000000000000003", "100", t),
            name_of("005000", "OTROTIPO000000000004", "100", other_type(t)),
            name_of(o.sec_ejec, "FALLA000000000000005", "100", t),
            name_of(o.sec_ejec, "TOPESNOV000000000006", "100", t),
            name_of(o.sec_ejec, "FORMULACIONRAF000007", "100", t),
            name_of(o.sec_ejec, "FUNCIONALCFF00000008", "100", t)};
}

std::vector<std::string> write_reference_files(runtime::Runtime& rt, const Installation& made,
                                               const Options& o) {
    write_master_rows(rt, made, o);
    const std::vector<TableDef> tables = all_tables(o);
    const std::string folder = path::concat(made.folder, kReferenceReceiveFolder);
    const ReferenceFileNames n = reference_file_names(o);
    const std::string y = year_of(o);
    const std::string& tipo = o.tipo_unidad;
    const std::string& unit = o.sec_ejec;
    auto cols = [&](const char* table) { return columns_of(tables, table); };
    std::vector<std::string> out;

    // Full synchronisation: the operation types replaced as a whole, a year's sectors
    // inactivated unless sent again, persons stored without inactivating any.
    out.push_back(write_data_file(
        rt, folder, n.full_sync,
        {registration(o, n.full_sync, "000000", "MAS", tipo),
         {"Persona",
          cols("Persona"),
          {{"20999000001", "Persona nueva", "A", "J", "Av. Central 1"}}},
         {"Maestro",
          cols("Maestro"),
          {{"TIPO_OPERACION", "000001", "Apertura", "A"},
           {"TIPO_OPERACION", "000002", "Modificacion", "A"}}},
         {"Tipo_Operacion", cols("Tipo_Operacion"), {{"001", "Operacion uno", "A"}}},
         {"Sector", cols("Sector"), {{y, "01", "Sector enviado", "A"}}}},
        "02"));
    // An ordinary file (no submodule): amount types, the single-row parameters, a project of
    // an entity without a name row, a project name for the active project rows.
    out.push_back(write_data_file(
        rt, folder, n.ordinary,
        {registration(o, n.ordinary, "000000", "", tipo),
         {"Tipo_Monto",
          cols("Tipo_Monto"),
          {{"02", "Monto enviado", "A"}, {"09", "Retirado y vuelto", "A"}, {"77", "Nuevo", "A"}}},
         {"Act_Proy_Nombre",
          cols("Act_Proy_Nombre"),
          {{y, "0000001", "Proyecto uno", "A", "2", "2001000001", "05", "03", "104"}}},
         {"Act_Proy_x_Entidad", cols("Act_Proy_x_Entidad"), {{y, unit, "0000099", "Otro", "A"}}},
         {"Par_Ope", cols("Par_Ope"), {{y, "05", "A"}}}},
        "01"));
    // Not well-formed: the parser rejects it.
    files::write(
        path::concat(folder, n.broken),
        std::string(zpcorreo::kDeclaration) + "\n<NewDataSet>\n<c_Sector ano_eje=\"" + y + "\"\n");
    out.push_back(path::concat(folder, n.broken));
    // For the other unit type: never listed.
    out.push_back(
        write_data_file(rt, folder, n.other_type,
                        {registration(o, n.other_type, "000000", "MAS", other_type(tipo)),
                         {"Sector", cols("Sector"), {{y, "02", "Sector de otro tipo", "A"}}}},
                        "02"));
    // The unit's failing file: a person, then banks without their key column (no earlier file
    // carries banks, so their received cursor has none either). The person must not stay.
    out.push_back(write_data_file(
        rt, folder, n.failing,
        {registration(o, n.failing, unit, "TUL", tipo),
         {"Persona", cols("Persona"), {{"20999000002", "Persona de la falla", "A", "J", ""}}},
         {"Banco", "nombre C(80), estado C(1), archivo C(40)", {{"Banco sin clave", "A"}}}},
        "02"));
    // The unit's formulation (RAF) and functional chains (CFF), which sort before the NOV file.
    for (std::string& f : write_formulation_files(rt, folder, o)) out.push_back(std::move(f));
    // The unit's ceilings (NOV): the assigned amount of the source of funds follows; a new
    // functional chain comes with them.
    out.push_back(write_data_file(rt, folder, n.ceilings,
                                  {registration(o, n.ceilings, unit, "NOV", tipo),
                                   {"Pp_Formula_Tope_Gto",
                                    cols("Pp_Formula_Tope_Gto"),
                                    {{y, unit, "00", "00", "00", "01", "Tope", "A", "1500.50"}}},
                                   ceiling_file_chains(o)},
                                  "02"));
    return out;
}

}  // namespace zorp::refinst
