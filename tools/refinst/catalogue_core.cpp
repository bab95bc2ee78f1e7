// The core tables: the transmission registry, users and menus, the unit and its periods, and
// the older structures schema maintenance recognises.
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"

#include <string>

namespace zorp::refinst {

namespace {

// Describes the core, legacy and retired tables of the older installation, and the dictionary
// changes and relations that act on them. The two sides are meant to be read together: core_news
// adds, alters, drops or skips things that the table functions put in place, so a changed column
// or tag here can turn a case there into a different one. The table functions take their year
// through working_year and year_text, so keys and dates agree between tables. Rows that name the
// unit take its code from the options.
std::string year_text(int year) {
    std::string y = std::to_string(year);
    // Shorter years are filled with zeros to the width of ano_eje, so 987 becomes "0987" and dates
    // built from it keep eight characters. The size test comes first because 4 - y.size() is
    // unsigned and would wrap to a huge count for a longer year.
    return std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
}

// The year the unit works in; the ejecutora row of the year is written only when it is set.
int working_year(const Options& o) {
    return o.year ? o.year : 2000;
}

}  // namespace

void core_tables(const Options& o, std::vector<TableDef>& out) {
    // last is the year before the working year: 2026 gives "2026" and "2025", and an unset year
    // gives "2000" and "1999".
    const std::string y = year_text(working_year(o)), last = year_text(working_year(o) - 1);
    const std::string& sec = o.sec_ejec;

    // The tag archivo is keyed on arc_envio, while the column archivo is part of the primary tag
    // llave. The large installation holds 2 + 20 * 500 = 10002 rows.
    out.push_back({"Control_Transmision",
                   "ano_eje C(4), sec_ejec C(6), archivo C(45), modulo C(2), submodulo C(3), "
                   "ambiente C(2), sec_area C(4), fecha D, hora C(8), arc_envio C(45), "
                   "estado_envio C(1)",
                   "P llave ano_eje+sec_ejec+archivo; submodulo modulo+submodulo; "
                   "archivo ano_eje+sec_ejec+arc_envio",
                   {{{y, sec, "TMDMA00500001CATALOGOANTERIOR0000001000M", "TM", "TUL", "01", "0001",
                      y + "0102", "09:00:00", "FTDMA00500001CATALOGOANTERIOR0000001000M.XMQ", "1"},
                     {y, sec, "FTTNS00012301EXPEDIENTE00000000000000001", "ZP", "EXP", "01", "0001",
                      y + "0103", "10:15:00", "FTTNS00012301EXPEDIENTE00000000000000001.XML", "T"}},
                    20,
                    500}});

    const std::string& pw = o.users_password;
    // Each user row gives the first eight of the eleven columns and stops at ambiente, so a column
    // inserted before that point needs a value in all the user rows.
    Rows users{{{"ADMIN", "Administrador", pw, "01", "999999", "00", "1", "01"}}, 0, 1};
    // Without this row ZZUSER moves from position 2 to position 1, which matters to anything that
    // names rows by position, as Rows::deleted does.
    if (o.with_user)
        users.fixed.push_back({"GXDRCNRU", "Usuario de la unidad", pw, "01", sec, "00", "1", "01"});
    users.fixed.push_back({"ZZUSER", "Otro usuario", pw, "01", "888888", "03", "1", "01"});
    out.push_back({"Users",
                   "cuser_id C(10), cuserlname C(40), cpassword C(128), tipo_ue C(2), "
                   "sec_ejec C(6), cmenu_id C(2), cestado N(1), ambiente C(2), "
                   "cpassword_ctb C(128), cpassword_pre C(128), cpassword_pl C(128)",
                   "P user_id cuser_id; usr_unidad sec_ejec+cuser_id", users});
    out.push_back({"Menus",
                   "cmenu_id C(2), copcion C(6), descripcion C(60), programa C(40), orden C(3)",
                   "P menu_opc cmenu_id+copcion",
                   {{{"00", "000001", "Administración del sistema", "f_admin", "001"},
                     {"01", "000001", "Ejecución presupuestal", "f_ejecucion", "001"},
                     {"01", "000002", "Expedientes", "f_expediente", "002"},
                     {"02", "000001", "Consolidación del pliego", "f_pliego", "001"},
                     {"03", "000001", "Procesos de versión", "f_procesos", "001"}},
                    0,
                    1}});
    // The regular tag user_id looks redundant beside the primary key, but core_relations names it
    // as the child side of the relation to Users. It has to stay as long as that relation does.
    out.push_back({"Users_Menu",
                   "cuser_id C(10), cmenu_id C(2), fecha D",
                   "P usr_menu cuser_id+cmenu_id; user_id cuser_id",
                   {{{"GXDRCNRU", "00", y + "0102"},
                     {"GXDRCNRU", "01", y + "0102"},
                     {"ZZUSER", "01", y + "0102"}},
                    0,
                    1}});
    // Each menu and option pair used here exists in Menus. There is no user_id tag on purpose of
    // the news: core_news adds one and then a relation to Users that relies on it.
    out.push_back({"Users_Opcion",
                   "cuser_id C(10), cmenu_id C(2), copcion C(6), orden C(2)",
                   "P usr_opc cuser_id+cmenu_id+copcion",
                   {{{"GXDRCNRU", "00", "000001", "1"},
                     {"GXDRCNRU", "01", "000001", "1"},
                     {"GXDRCNRU", "01", "000002", "2"},
                     {"ZZUSER", "01", "000001", "1"}},
                    0,
                    1}});
    // The first column repeats the tipo_ue of the user's row in Users, here "01", ahead of the
    // same user and menu pairs as in Users_Menu.
    out.push_back({"Users_Menu_Tp",
                   "tipo_ue C(2), cuser_id C(10), cmenu_id C(2)",
                   "P usr_mtp tipo_ue+cuser_id+cmenu_id",
                   {{{"01", "GXDRCNRU", "00"}, {"01", "GXDRCNRU", "01"}}, 0, 1}});
    out.push_back({"Users_Opcion_Tp",
                   "tipo_ue C(2), cuser_id C(10), cmenu_id C(2), copcion C(6)",
                   "P usr_otp tipo_ue+cuser_id+cmenu_id+copcion",
                   {{{"01", "GXDRCNRU", "01", "000001"}}, 0, 1}});
    out.push_back(
        {"Menu_x_Tipo_Unidad",
         "tipo_unidad C(1), cmenu_id C(2), estado C(1)",
         "P menu_tipo tipo_unidad+cmenu_id",
         {{{"M", "00", "A"}, {"M", "01", "A"}, {"R", "01", "A"}, {"E", "01", "A"}}, 0, 1}});

    // The row of the year before is written even when no year is set. Its name differs from
    // o.nombre by default use of a fixed text, so a lookup that picks the wrong year can be
    // noticed.
    Rows unit{{{last, sec, "R", "Nombre del año anterior", "01", "301", "001", o.sec_ejec_pliego,
                "150101", "A"}},
              0,
              1};
    // Both rows of the working year depend on the year being set. For 2026 the keys are 2026000123
    // with the default unit code and 2026999999; without a year the table holds just the 1999 row.
    if (o.year) {
        unit.fixed.push_back({y, sec, o.tipo_unidad, o.nombre, "01", "301", "001",
                              o.sec_ejec_pliego, "150101", "A"});
        unit.fixed.push_back(
            {y, "999999", "E", "Otra unidad", "10", "010", "001", "000010", "150101", "A"});
    }
    out.push_back({"Ejecutora",
                   "ano_eje C(4), sec_ejec C(6), tipo_unidad C(1), nombre C(60), sector C(2), "
                   "pliego C(3), ejecutora C(3), sec_ejec_pliego C(6), ubigeo C(6), estado C(1)",
                   "P sec_ejec ano_eje+sec_ejec; pliego ano_eje+sector+pliego+ejecutora", unit});
    // Must directly follow the push of Ejecutora, because it changes the entry through out.back().
    // A table pushed in between would be changed instead.
    if (every_table(o)) refresh_ejecutora(o, out.back());
    // The period in state C has a closing date and the one in state A has a blank one. Two tags,
    // estado and est_fec, use the column estado, which is what the DRP row in core_news runs into.
    out.push_back(
        {"Periodo_Ejecucion",
         "ano_eje C(4), mes_eje C(2), estado C(1), fecha_apertura D, fecha_cierre D",
         "P periodo ano_eje+mes_eje; estado estado; est_fec estado+DTOS(fecha_apertura)",
         {{{last, "12", "C", last + "1201", last + "1231"}, {y, "01", "A", y + "0101", ""}},
          0,
          1}});
    // Empty: the maintenance writes its initial row.
    out.push_back({"Par_Ope",
                   "ano_proceso C(4), mes_proceso C(2), estado C(1)",
                   "P par_ope ano_proceso+mes_proceso",
                   {}});
}

void legacy_tables(const Options& o, std::vector<TableDef>& out) {
    const std::string y = year_text(working_year(o));
    // The older exchange-rate table, keyed by organisation and date; the new version keeps
    // these rows in Tipo_Cambio_Mep and recreates tipo_cambio without organismo.
    out.push_back({"tipo_cambio",
                   "organismo C(3), fecha D, moneda C(2), tipo_compra N(10,4), "
                   "tipo_venta N(10,4)",
                   "P tc_org organismo+DTOS(fecha); fecha DTOS(fecha)",
                   {{{"001", "20051230", "02", "3.4210", "3.4290"},
                     {"001", "20060102", "02", "3.4300", "3.4350"},
                     {"002", "20060102", "03", "4.0500", "4.1200"},
                     {"002", "20060103", "03", "4.0610", "4.1300"}},
                    0,
                    1}});
    // This row equals the second row of tipo_cambio, with the key 001 and 20060102. Moving the
    // older rows here therefore meets one key that is already taken, beside three that are new.
    out.push_back({"Tipo_Cambio_Mep",
                   "organismo C(3), fecha D, moneda C(2), tipo_compra N(10,4), "
                   "tipo_venta N(10,4)",
                   "P tcm_org organismo+DTOS(fecha)",
                   {{{"001", "20060102", "02", "3.4300", "3.4350"}}, 0, 1}});
    // The optional column goes between sec_credito and organismo, and the loop below adds its
    // value at the same place. The two tests must stay in step, since row values are matched to
    // columns by order alone.
    std::string credito_columns = "ano_eje C(4), sec_ejec C(6), sec_credito C(4), ";
    if (o.credito_with_cod_credito) credito_columns += "cod_credito C(10), ";
    credito_columns += "organismo C(3), monto N(16,2), fecha D";
    Rows credito{{}, 0, 1};
    for (const char* n : {"0001", "0002", "0003"}) {
        std::vector<std::string> r = {y, o.sec_ejec, n};
        if (o.credito_with_cod_credito) r.push_back(std::string("CR") + n);
        // With cod_credito the second row reads year, unit, 0002, CR0002, 001, 150000.00 and 10
        // February of the year: seven values for seven columns. Without it there are six of each.
        r.insert(r.end(), {"001", "150000.00", y + "0210"});
        credito.fixed.push_back(r);
    }
    out.push_back({"Credito", credito_columns,
                   "P credito ano_eje+sec_ejec+sec_credito; cred_org organismo", credito});
    // The older structure is keyed by proveedor_servicio_id, which the new one no longer has.
    // Pago_Servicio refers to suppliers by this id, so these rows are the link from a payment to
    // its ruc.
    out.push_back({"Proveedor_Servicio",
                   "proveedor_servicio_id C(10), ruc C(11), nombre C(60), tipo_servicio C(2)",
                   "P prov_id proveedor_servicio_id; ruc ruc",
                   {{{"PS00000001", "20100070970", "Empresa de agua potable", "01"},
                     {"PS00000002", "20331898008", "Empresa de electricidad", "02"}},
                    0,
                    1}});
    // Each payment names one of the two suppliers above. The tag prov_id carries the relation
    // declared in core_relations; in the new structure the column and the tag ruc take its place.
    out.push_back({"Pago_Servicio",
                   "ano_eje C(4), sec_ejec C(6), sec_pago C(4), proveedor_servicio_id C(10), "
                   "monto N(14,2), fecha D",
                   "P pago ano_eje+sec_ejec+sec_pago; prov_id proveedor_servicio_id",
                   {{{y, o.sec_ejec, "0001", "PS00000001", "1250.40", y + "0131"},
                     {y, o.sec_ejec, "0002", "PS00000002", "3310.00", y + "0131"}},
                    0,
                    1}});
    // Refers to payment 0001 with the same amount, 1250.40. The new version's definition has the
    // same columns and key, so these rows fit it unchanged.
    out.push_back({"Expediente_Pago_Servicio",
                   "ano_eje C(4), sec_ejec C(6), expediente C(10), sec_pago C(4), monto N(14,2)",
                   "P exp_pago ano_eje+sec_ejec+expediente+sec_pago",
                   {{{y, o.sec_ejec, "0000000015", "0001", "1250.40"}}, 0, 1}});
}

void retired_tables(const Options& o, std::vector<TableDef>& out) {
    (void)o;
    // Dropped by the new version; Tmp_Reporte's dictionary row predates the news, so the news
    // filter does not create it again.
    out.push_back({"Menu_Antiguo",
                   "cmenu_id C(2), descripcion C(60)",
                   "P menu_ant cmenu_id",
                   {{{"90", "Menú retirado"}}, 0, 1}});
    out.push_back({"Tmp_Reporte",
                   "reporte C(8), linea N(5), texto C(120)",
                   "P reporte reporte+STR(linea,5)",
                   {{{"BALANCE", "1", "Balance general"}}, 0, 1}});
}

void core_news(const Options& o, DictionaryNews& out) {
    (void)o;
    // Tables created by the new version, and the recognised older structures in their new
    // form (created again after they are dropped).
    out.tables.push_back({"Tipo_Cambio",
                          "fecha D, moneda C(2), tipo_compra N(10,4), tipo_venta N(10,4)",
                          "P fecha DTOS(fecha)+moneda"});
    // cod_credito is part of this definition whether or not the older table had it, and tasa is
    // new. Credito also stands in out.drops, so the older table goes before this one is made.
    out.tables.push_back({"Credito",
                          "ano_eje C(4), sec_ejec C(6), sec_credito C(4), cod_credito C(10), "
                          "organismo C(3), monto N(16,2), fecha D, tasa N(8,4)",
                          "P credito ano_eje+sec_ejec+sec_credito; cred_org organismo"});
    out.tables.push_back({"Proveedor_Servicio",
                          "ruc C(11), nombre C(60), tipo_servicio C(2), estado C(1)", "P ruc ruc"});
    // The relation to Proveedor_Servicio in out.relations uses the tag ruc defined here, so
    // renaming the tag means changing both.
    out.tables.push_back({"Pago_Servicio",
                          "ano_eje C(4), sec_ejec C(6), sec_pago C(4), ruc C(11), "
                          "monto N(14,2), fecha D",
                          "P pago ano_eje+sec_ejec+sec_pago; ruc ruc"});
    out.tables.push_back({"Expediente_Pago_Servicio",
                          "ano_eje C(4), sec_ejec C(6), expediente C(10), sec_pago C(4), "
                          "monto N(14,2)",
                          "P exp_pago ano_eje+sec_ejec+expediente+sec_pago"});
    out.tables.push_back({"Operacion_Temp",
                          "ano_eje C(4), ciclo C(1), clasificador C(6), secuencia C(3), fase C(1)",
                          "clasif ano_eje+ciclo+clasificador+secuencia+fase"});
    // Brings a datetime column, and a descending tag on it beside the primary one.
    out.tables.push_back({"Persona_Cci_Ejec",
                          "ano_eje C(4), sec_ejec C(6), ruc C(11), cci C(20), banco C(3), "
                          "estado C(1), fecha_registro T",
                          "P cci ano_eje+sec_ejec+ruc+cci; D fecha_d fecha_registro"});
    // Covers a column that allows nulls and one with a default value.
    out.tables.push_back({"Padron_Novedad",
                          "ano_eje C(4), sec_ejec C(6), sec_personal C(8), novedad C(60) NULL, "
                          "monto N(12,2) DEFAULT 0",
                          "P novedad ano_eje+sec_ejec+sec_personal"});
    // A definition older than the news: the news filter leaves it out.
    out.tables.push_back({"Tmp_Reporte", "reporte C(8), linea N(5), texto C(160)",
                          "P reporte reporte+STR(linea,5)", kOldDate});
    // An inactive definition: never created.
    out.tables.push_back({"Tmp_Inactiva", "codigo C(4)", "P codigo codigo", kNewDate, "I"});

    out.drops = {
        {"Menu_Antiguo"}, {"Operacion_Temp"}, {"Tmp_Reporte"}, {"Credito"}, {"Users", "I"}};

    // The rows pair changes that apply with ones that must have no effect. A row without a date
    // gets 20061015, which passes the news limit of 20060801, while kOldDate, 20050315, does not.
    // To give a date, the estado before it has to be written out. The second row names its table
    // with the folder, DATA\Users, and means the same table as the plain name.
    out.columns = {
        {"ADD", "Ejecutora", "ruc", "C(11)"},
        {"ADD", "DATA\\Users", "fecha_clave", "D"},
        {"ADD", "Users", "cuser_id", "C(10)"},                 // exists: nothing to do
        {"ADD", "Users", "telefono", "C(20)", "A", kOldDate},  // older than the news
        {"ADD", "Users", "inactiva", "C(1)", "I"},             // inactive
        {"ALT", "Ejecutora", "nombre", "C(100)"},
        {"ALT", "Plan_Ctb_Mayor", "nombre", "C(120)"},
        {"ADD", "Movimiento_Ctb", "doc_ref", "C(12)"},
        {"ALT", "Ejecutora", "no_existe", "C(5)"},       // absent: nothing to do
        {"DRP", "Periodo_Ejecucion", "estado", "C(1)"},  // two tags use it
        {"DRP", "Periodo_Ejecucion", "no_existe", "C(1)"},
    };

    // The descending key of Control_Transmision works as text because DTOS gives yyyymmdd and hora
    // has two digits for each part. periodo_pk has the same key as the older primary tag periodo,
    // so only the name differs. The user_id tag is needed by the first relation below.
    out.tags = {
        {"Control_Transmision", "fecha_d", "DTOS(fecha)+hora", "D"},
        {"Users", "usr_unidad", "sec_ejec+cuser_id", "", "I"},  // removed
        {"Users_Opcion", "user_id", "cuser_id", ""},
        {"Periodo_Ejecucion", "periodo_pk", "ano_eje+mes_eje", "P"},  // a new primary tag
        {"Tipo_Cambio_Mep", "INX1", "organismo+DTOS(fecha)", ""},
        {"Ejecutora", "ruc", "ruc", "", "A", kOldDate},  // older than the news
    };

    // The older table does have a primary tag, VALIDACION, so there is something to be left as it
    // is.
    out.without_tags = {"Validacion_Presupuestal"};

    // The tag of the first relation comes from out.tags, and that of the last from the new
    // definition of Pago_Servicio in out.tables.
    out.relations = {
        {"Users_Opcion", "Users", "user_id"},
        {"Users_Menu_Tp", "Users", "sin_indice"},  // the tag has no dictionary row
        {"Pago_Servicio", "Proveedor_Servicio", "ruc"},
    };
}

// The fields here run child, tag, parent, while RelationChange runs child, parent, tag. All are
// strings, so a row copied from one form to the other compiles with the two swapped. The tags
// named must exist in the child's TableDef.
void core_relations(std::vector<RelationDef>& out) {
    out.push_back({"Users_Menu", "user_id", "Users"});
    out.push_back({"Pago_Servicio", "prov_id", "Proveedor_Servicio"});
}

}  // namespace zorp::refinst
