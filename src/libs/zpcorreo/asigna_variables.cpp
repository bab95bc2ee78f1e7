// asigna_variables: the system globals from the configuration row. The configuration file
// describes its own columns, so a code may come as text or as a number: "padded" turns either
// into text and fills it with zeros on the left to the global's width (123 -> "000123").
#include "libs/zpcorreo/xml.h"

#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace zorp::zpcorreo {

using engine::Type;
using engine::Value;

namespace {

// The first row of c_Sys_Cont, or its blank values when it has none; the columns the globals
// need and did not find are collected for one error at the end.
class ConfigRow {
  public:
    explicit ConfigRow(runtime::Area& cursor) : cursor_(cursor) {
        if (cursor.table().record_count() > 0)
            image_ = cursor.table().read_record(1);
        else
            image_ = cursor.table().blank_record();
    }

    std::optional<Value> get(std::string_view column) {
        const int f = cursor_.column(column);
        if (f < 0) {
            missing_ += (missing_.empty() ? "" : ", ") + std::string(column);
            return std::nullopt;
        }
        return cursor_.table().decode(image_.data(), f);
    }
    const std::string& missing() const { return missing_; }

  private:
    runtime::Area& cursor_;
    std::string image_;
    std::string missing_;
};

// A value as text: character bytes as they are, a number as STR() writes it without
// decimals (rounded), a logical as .T. / .F.
std::string text_of(const Value& v) {
    if (v.is_null()) return {};
    if (v.is_text()) return v.text();
    if (v.is_number()) {
        const double n = std::round(v.as_number());
        return std::to_string(static_cast<long long>(n));
    }
    if (v.type() == Type::Logical) return v.as_logical() ? ".T." : ".F.";
    return {};
}

double number_of(const Value& v) {
    if (v.is_null()) return 0;
    if (v.is_number()) return v.as_number();
    if (v.type() == Type::Logical) return v.as_logical() ? 1 : 0;
    if (v.is_text()) return std::strtod(std::string(text::trim(v.text())).c_str(), nullptr);
    return 0;
}

}  // namespace

void Xml::asigna_variables() {
    ProcedureScope scope("asigna_variables");
    runtime::Area* cursor = rt_.area("c_Sys_Cont");
    if (!cursor) throw Error(err::kAliasNotFound, "alias c_Sys_Cont is not found", "c_Sys_Cont");
    ConfigRow row(*cursor);
    runtime::SystemGlobals& g = rt_.globals;

    // Each rule leaves its global unchanged when the column is missing.
    auto padded = [&](std::string& global, std::string_view column, int width) {
        if (auto v = row.get(column)) global = text::pad_left(text::trim(text_of(*v)), width, '0');
    };
    auto as_read = [&](std::string& global, std::string_view column) {
        if (auto v = row.get(column)) global = text_of(*v);
    };
    auto trimmed = [&](std::string& global, std::string_view column) {
        if (auto v = row.get(column)) global = std::string(text::trim(text_of(*v)));
    };
    auto flag = [&](bool& global, std::string_view column) {
        if (auto v = row.get(column)) global = number_of(*v) == 1;
    };
    auto yes_no = [&](std::string& global, std::string_view column) {
        if (auto v = row.get(column)) global = number_of(*v) == 1 ? "S" : "N";
    };
    auto integer = [&](double& global, std::string_view column) {
        if (auto v = row.get(column)) global = std::trunc(number_of(*v));
    };

    // General.
    padded(g.gcano_eje, "ano_ini", 4);
    padded(g.gcsec_ejec, "sec_ejec", 6);
    padded(g.gcsec_ejec2, "sec_ejec2", 6);
    padded(g.gcsec_ejec_pliego, "sec_ejec_pliego", 6);
    padded(g.gcsec_area, "sec_area", 4);
    padded(g.gcmes_eje, "mes_ini", 2);
    as_read(g.gchoja_calculo, "hoja_calculo");
    trimmed(g.gcfile_bmp01, "archivo_bmp");

    // Unit and administration. The unit type compares as the dialect's '=' does.
    as_read(g.gctipo_unidad, "tipo_unidad");
    const bool muni = text::prefix_equal(g.gctipo_unidad, "M");
    g.glflg_muni = muni;
    as_read(g.gcespliego, "espliego");
    if (muni) g.gcespliego = "S";
    as_read(g.gces_region, "esregion");
    as_read(g.gcesprovincial, "esprovincial");
    g.gces_provincial = g.gcesprovincial;
    as_read(g.gcacceso_consucode, "acceso_consucode");
    flag(g.glflg_meta, "verifica_generica_act_proy");
    flag(g.glflg_operacion, "indicador_operacion");
    flag(g.glflg_firma_digital, "indicador_firma_digital");
    flag(g.glflg_planilla, "verifica_planilla");
    g.gcverifica = g.glflg_planilla ? "S" : "N";
    yes_no(g.gcverifica_presupuesto, "verifica_presupuesto");
    as_read(g.gcsector, "sector");
    as_read(g.gcpliego, "pliego");
    as_read(g.gcejecutora, "ejecutora");
    as_read(g.gcubigeo, "ubigeo");
    as_read(g.gcmes_apertura, "mes_apertura");
    as_read(g.gcmes_cierre, "mes_cierre");
    // Years after 2006 name the funding source "rubro"; compared as texts.
    const bool rubro = g.gcano_eje > std::string("2006");
    g.gcnom_fuente = rubro ? "RUBRO" : "FUENTE";
    g.gcnom_fuente_abrev = rubro ? "RB" : "FF";
    g.glmuestra_fuente_agregada = rubro;

    // Accounting and budget.
    padded(g.gctipo_liquidacion, "tipo_liquidacion", 1);
    yes_no(g.gcliquidacion, "verifica_liquidacion");
    yes_no(g.gcliquidacion_pliego, "verifica_liquidacion_pliego");
    padded(g.gcmes_ctb_cierre, "mes_ctb_cierre", 2);
    padded(g.gcmes_liquidacion_cierre, "mes_liquidacion_cierre", 2);
    if (muni)
        as_read(g.gctipo_presupuesto, "tipo_presupuesto_gl");
    else if (text::prefix_equal(g.gctipo_unidad, "R"))
        as_read(g.gctipo_presupuesto, "tipo_presupuesto_gr");
    else
        as_read(g.gctipo_presupuesto, "tipo_presupuesto_gn");

    // Transmission.
    trimmed(g.gckey_apl, "clave_sat_aplicacion");
    trimmed(g.gckey_dbc, "clave_sat_database");
    trimmed(g.gckey_trn, "clave_sat_transaccion");
    trimmed(g.gckey_adj, "clave_sat_adjunto");
    trimmed(g.gccsl_ori, "casilla_origen");
    trimmed(g.gccsl_dst, "casilla_destino");
    trimmed(g.gcservidor_destino, "servidor_destino");
    trimmed(g.gcruta_origen_xml, "ruta_origen_xml");
    trimmed(g.gcruta_destino_xml, "ruta_destino_xml");
    g.gcrutacli = path::with_trailing_slash(rt_.current_folder);
    trimmed(g.gcrutadrive, "ruta_drive");
    trimmed(g.gcruta_correo, "ruta_correo");
    trimmed(g.gcruta_web_service, "ruta_web_service");
    trimmed(g.gcpathsat, "ruta_sat");
    trimmed(g.gcpathmsg, "ruta_mensaje_sat");
    padded(g.gctipo_transmision, "tipo_transmision", 1);
    integer(g.gnflg_wri, "indicador_sobreescritura_sat");
    integer(g.gnflg_env, "indicador_envio_sat");
    integer(g.gnflg_bqd, "indicador_busqueda_sat");
    flag(g.glflgweb, "indicador_web_service");
    trimmed(g.gcarchivo_ftp, "archivo_ftp");
    trimmed(g.gcarchivo_tci, "archivo_tci");

    if (!row.missing().empty())
        throw Error(err::kFieldNotFound,
                    "field " + row.missing() + " not found in c_Sys_Cont (the configuration file)",
                    row.missing());
}

}  // namespace zorp::zpcorreo
