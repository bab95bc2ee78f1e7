// SystemGlobals: the 101 system globals that `varmain` creates, named as the application names
// them and typed by their prefix (gc text in cp1252, gl logical, gn number, gd date-time).
// WorkVariables: the XML engine's work variables (WC*, WN*, ...), which `inicia` sets and
// `destruye` releases. Plain aggregates: whoever owns the Runtime reads and writes them.
#pragma once

#include "platform/datetime.h"

#include <string>

namespace zorp::runtime {

struct SystemGlobals {
    // General.
    std::string gcoldclasslib, gcolddir, gcoldicon, gcoldescape, gcoldpath;
    bool glsupervisor = false;
    std::string gcoldcaption, gcoldtalk, gcambito;
    bool glsalir = false;
    std::string gcpassword, gcmenu_id = " ", gcid_rep = "Rep0015", gcuserid, gcpicture;
    bool glflg_muni = false, glindicador_ovr = false;
    std::string gcloader = "0", gcleefile = "0";
    bool glperfil = false;
    std::string gcexe_id, gctipo_proceso;
    double gnconnect = 0;
    std::string gcverifica_presupuesto;
    LocalDateTime gdfecha_creacion_ini{{2006, 8, 1}, 0, 0, 0, 0};
    bool glmuestra_fuente_agregada = false;

    // Unit and version.
    std::string gcano_eje, gcsec_ejec, gcsec_ejec_pliego;
    std::string gcversion_correo = "049900";
    std::string gcversion;  // "Versión 4.9.9" in cp1252, set by the constructor
    std::string gcfecha_version = "al 30/11/2006 - 08:00:00";
    std::string gctipo_unidad, gcespliego, gces_region, gces_provincial, gcesprovincial;
    std::string gcacceso_consucode, gchoja_calculo = "XLS", gcfile_bmp01, gcsec_area;
    std::string gcambiente = "01", gctipo_ue = "01", gctipo_ue_bak = "01", gctipo_pliego = "02";
    std::string gcnom_fuente, gcnom_fuente_abrev;

    // Administration.
    std::string gcsec_ejec2 = "005000", gcmes_eje, gcverifica;
    bool glflg_operacion = false, glflg_firma_digital = false, glflg_planilla = false;
    std::string gcsector, gcpliego, gcejecutora, gcubigeo, gcmes_apertura, gcmes_cierre;
    std::string gcorganismo = "000", gcproyecto = "000";

    // Accounting.
    std::string gctipo_liquidacion, gcliquidacion, gcliquidacion_pliego, gcmes_ctb_cierre;
    std::string gcmes_liquidacion_cierre, gcmes_ctb;

    // Budget formulation.
    std::string gccab_formulacion, gccab_tipo_presupuesto, gccab_tipo_presupuesto_gl;
    std::string gcano_formulacion, gctipo_presupuesto_vigente, gccierre_formulacion = "N";

    // Budget programming.
    std::string gccab_mod = "ZORP", gccabrep_pp, gccabrep_pp1, gccabrep_pp2, gctipo_presupuesto;
    bool glflg_meta = false;

    // Mail keys and mailboxes.
    std::string gckey_apl, gckey_dbc, gckey_trn, gckey_adj;
    std::string gccsl_ori, gccsl_dst, gcservidor_destino;

    // Paths. gcrutacli is the installation folder with a trailing separator.
    std::string gcruta_origen_xml, gcruta_destino_xml, gcrutacli, gcrutadrive, gcruta_correo;
    std::string gcruta_web_service, gcpathsat, gcpathmsg;

    // Transmission indicators and files.
    std::string gctipo_transmision;
    double gnflg_wri = 0, gnflg_env = 0, gnflg_bqd = 0;
    bool glflgweb = false;
    std::string gcarchivo_ftp, gcarchivo_tci;

    // Calls f(name, field) for each of the 101 globals, in declaration order (the JSON
    // listing of `zorp call --print-globals`, releasing them).
    template <class F>
    void visit(F&& f) {
        f("gcoldclasslib", gcoldclasslib);
        f("gcolddir", gcolddir);
        f("gcoldicon", gcoldicon);
        f("gcoldescape", gcoldescape);
        f("gcoldpath", gcoldpath);
        f("glsupervisor", glsupervisor);
        f("gcoldcaption", gcoldcaption);
        f("gcoldtalk", gcoldtalk);
        f("gcambito", gcambito);
        f("glsalir", glsalir);
        f("gcpassword", gcpassword);
        f("gcmenu_id", gcmenu_id);
        f("gcid_rep", gcid_rep);
        f("gcuserid", gcuserid);
        f("gcpicture", gcpicture);
        f("glflg_muni", glflg_muni);
        f("glindicador_ovr", glindicador_ovr);
        f("gcloader", gcloader);
        f("gcleefile", gcleefile);
        f("glperfil", glperfil);
        f("gcexe_id", gcexe_id);
        f("gctipo_proceso", gctipo_proceso);
        f("gnconnect", gnconnect);
        f("gcverifica_presupuesto", gcverifica_presupuesto);
        f("gdfecha_creacion_ini", gdfecha_creacion_ini);
        f("glmuestra_fuente_agregada", glmuestra_fuente_agregada);
        f("gcano_eje", gcano_eje);
        f("gcsec_ejec", gcsec_ejec);
        f("gcsec_ejec_pliego", gcsec_ejec_pliego);
        f("gcversion_correo", gcversion_correo);
        f("gcversion", gcversion);
        f("gcfecha_version", gcfecha_version);
        f("gctipo_unidad", gctipo_unidad);
        f("gcespliego", gcespliego);
        f("gces_region", gces_region);
        f("gces_provincial", gces_provincial);
        f("gcesprovincial", gcesprovincial);
        f("gcacceso_consucode", gcacceso_consucode);
        f("gchoja_calculo", gchoja_calculo);
        f("gcfile_bmp01", gcfile_bmp01);
        f("gcsec_area", gcsec_area);
        f("gcambiente", gcambiente);
        f("gctipo_ue", gctipo_ue);
        f("gctipo_ue_bak", gctipo_ue_bak);
        f("gctipo_pliego", gctipo_pliego);
        f("gcnom_fuente", gcnom_fuente);
        f("gcnom_fuente_abrev", gcnom_fuente_abrev);
        f("gcsec_ejec2", gcsec_ejec2);
        f("gcmes_eje", gcmes_eje);
        f("gcverifica", gcverifica);
        f("glflg_operacion", glflg_operacion);
        f("glflg_firma_digital", glflg_firma_digital);
        f("glflg_planilla", glflg_planilla);
        f("gcsector", gcsector);
        f("gcpliego", gcpliego);
        f("gcejecutora", gcejecutora);
        f("gcubigeo", gcubigeo);
        f("gcmes_apertura", gcmes_apertura);
        f("gcmes_cierre", gcmes_cierre);
        f("gcorganismo", gcorganismo);
        f("gcproyecto", gcproyecto);
        f("gctipo_liquidacion", gctipo_liquidacion);
        f("gcliquidacion", gcliquidacion);
        f("gcliquidacion_pliego", gcliquidacion_pliego);
        f("gcmes_ctb_cierre", gcmes_ctb_cierre);
        f("gcmes_liquidacion_cierre", gcmes_liquidacion_cierre);
        f("gcmes_ctb", gcmes_ctb);
        f("gccab_formulacion", gccab_formulacion);
        f("gccab_tipo_presupuesto", gccab_tipo_presupuesto);
        f("gccab_tipo_presupuesto_gl", gccab_tipo_presupuesto_gl);
        f("gcano_formulacion", gcano_formulacion);
        f("gctipo_presupuesto_vigente", gctipo_presupuesto_vigente);
        f("gccierre_formulacion", gccierre_formulacion);
        f("gccab_mod", gccab_mod);
        f("gccabrep_pp", gccabrep_pp);
        f("gccabrep_pp1", gccabrep_pp1);
        f("gccabrep_pp2", gccabrep_pp2);
        f("gctipo_presupuesto", gctipo_presupuesto);
        f("glflg_meta", glflg_meta);
        f("gckey_apl", gckey_apl);
        f("gckey_dbc", gckey_dbc);
        f("gckey_trn", gckey_trn);
        f("gckey_adj", gckey_adj);
        f("gccsl_ori", gccsl_ori);
        f("gccsl_dst", gccsl_dst);
        f("gcservidor_destino", gcservidor_destino);
        f("gcruta_origen_xml", gcruta_origen_xml);
        f("gcruta_destino_xml", gcruta_destino_xml);
        f("gcrutacli", gcrutacli);
        f("gcrutadrive", gcrutadrive);
        f("gcruta_correo", gcruta_correo);
        f("gcruta_web_service", gcruta_web_service);
        f("gcpathsat", gcpathsat);
        f("gcpathmsg", gcpathmsg);
        f("gctipo_transmision", gctipo_transmision);
        f("gnflg_wri", gnflg_wri);
        f("gnflg_env", gnflg_env);
        f("gnflg_bqd", gnflg_bqd);
        f("glflgweb", glflgweb);
        f("gcarchivo_ftp", gcarchivo_ftp);
        f("gcarchivo_tci", gcarchivo_tci);
    }
    template <class F>
    void visit(F&& f) const {
        const_cast<SystemGlobals&>(*this).visit([&](const char* n, const auto& v) { f(n, v); });
    }

    SystemGlobals();
};

// The XML engine's work variables. `set` tells whether `inicia` created them (`destruye`
// releases them: every field back to empty and `set` false).
struct WorkVariables {
    bool set = false;
    std::string WCPathSnd, WCPathRec, WCpathCor;  // send, receive and log folders
    // Send states and registry states of received files.
    std::string WCflagrenv, WCflagenv, WCflagtra, WCflaganu, WCflagpen, WCflagapr, WCflagver,
        WCflagrec, WCflagpnd, WCflagpro;
    std::string WCFileTrn;   // outgoing base name, without extension
    std::string WCFileSnd;   // outgoing path
    std::string WCTextoXML;  // the writer's text buffer
    std::string WCmodulo;    // module code
    std::string WCLogError;  // the run log's file name (in WCpathCor)
    int gnTestFile = -1;     // low-level file handle

    // inicia 01: the folders hang from `gcrutacli`; the state codes get their letters.
    void start(const std::string& gcrutacli);
    void release() { *this = WorkVariables{}; }
};

// The public variables of a common-data run's moment (procesarxml), taken once after the
// registry lock is obtained and kept after the run: the date, and the time as hh:mm:ss.
struct TransferMoment {
    CivilDate WDFecTra;
    std::string WCTimTra;
};

}  // namespace zorp::runtime
