// The refresh's work as SQL, the way one would write it for SQLite: a statement per step of
// each action (autocommitted, as each step of ours is one transaction), set-based where SQL
// says it that way. Tables carry a `deleted` column for the rows the DBF marks deleted; a
// statement leaves them out where the refresh hides them. Texts are stored right-trimmed.
#include <string>
#include <vector>

namespace zorp::bench {

namespace {

// Builds the body of a VALUES list, one parenthesised two-digit text per month, so months(0, 13)
// gives ('00'),('01'),…,('13'). The padding matters because months are compared as text with the
// stored keys. A range with from above to gives an empty string, which leaves a bare VALUES that
// SQL rejects.
std::string months(int from, int to) {
    std::string s;
    for (int m = from; m <= to; ++m)
        s += std::string(s.empty() ? "" : ",") + "('" + (m < 10 ? "0" : "") + std::to_string(m) +
             "')";
    return s;
}

// Gives one assignment for a SET list: nvl_zero("m01") is m01=coalesce(m01,0), which turns NULL
// into 0 and leaves other values as they are.
std::string nvl_zero(const std::string& col) {
    return col + "=coalesce(" + col + ",0)";
}

}  // namespace

// Only builds text and runs nothing. The statements must be executed in the order returned and on
// one connection, because later ones read what earlier ones wrote and two of them share a
// temporary table. y is expected as four characters, since it is compared with the first four
// characters of document numbers and glued in front of four-digit counters.
std::vector<std::string> refresh_sql(const std::string& y, const std::string& u,
                                     const std::string& area) {
    // Y and U carry their own quotes, so the pieces below insert them bare. area has none and is
    // quoted wherever it is used.
    const std::string Y = "'" + y + "'", U = "'" + u + "'";
    // Scalar subquery on the unit's own row, with %s standing for the column. No printf is
    // involved; unit_field swaps the marker. With no live row for this year and unit the subquery
    // is NULL, so conditions built on it do not hold and the optional rows are left out.
    const std::string unit_row =
        "(SELECT %s FROM Ejecutora WHERE deleted=0 AND ano_eje=" + Y + " AND sec_ejec=" + U + ")";
    // Each call works on a fresh copy of the template, so the marker is there for the next column.
    // The subquery is evaluated when the statement runs, not when the text is built, so it sees
    // the defaults that earlier statements put into Ejecutora.
    auto unit_field = [&](const std::string& f) {
        std::string s = unit_row;
        s.replace(s.find("%s"), 2, f);
        return s;
    };
    // CTE body without the WITH keyword, so that a statement can append further CTEs after it. It
    // yields level '01' in any case and '02' only when the unit has es_pliego 'S'; a cross join
    // with lv therefore gives one or two rows per item.
    const std::string levels =
        "lv(l) AS (SELECT '01' UNION ALL SELECT '02' WHERE " + unit_field("es_pliego") + "='S')";
    std::vector<std::string> q;
    // UPD_MES
    q.push_back(
        "INSERT INTO Mes(mes_eje,nombre,estado,deleted) SELECT column1,column2,'A',0 FROM (VALUES "
        "('00','Apertura'),('01','Enero'),('02','Febrero'),('03','Marzo'),('04','Abril'),"
        "('05','Mayo'),('06','Junio'),('07','Julio'),('08','Agosto'),('09','Setiembre'),"
        "('10','Octubre'),('11','Noviembre'),('12','Diciembre'),('13','Cierre'),"
        "('14','Liquidacion')) WHERE NOT EXISTS (SELECT 1 FROM Mes)");
    // UPD_PERIODO_EJECUCION
    q.push_back("INSERT INTO Periodo_Ejecucion(ano_eje,deleted) SELECT " + Y +
                ",0 WHERE NOT EXISTS (SELECT 1 FROM Periodo_Ejecucion WHERE deleted=0 AND "
                "ano_eje=" +
                Y + ")");
    // UPD_EJECUTORA
    q.push_back("UPDATE Ejecutora SET mes_apertura='01' WHERE deleted=0 AND mes_apertura=''");
    // Has to come before the month '14' insert further down, which tests mes_cierre<>'12'. An
    // empty value still standing there would pass that test and create a closing row for month
    // '14'.
    q.push_back("UPDATE Ejecutora SET mes_cierre='12' WHERE deleted=0 AND mes_cierre=''");
    // Must precede the statements that use the levels CTE: setting es_pliego to 'S' here is what
    // gives a unit of type 'M' its '02' rows in the same run. The last condition avoids rewriting
    // rows that are already 'S'; it also passes over a NULL, since NULL<>'S' is not true.
    q.push_back("UPDATE Ejecutora SET es_pliego='S' WHERE deleted=0 AND ano_eje=" + Y +
                " AND tipo_unidad='M' AND es_pliego<>'S'");
    // UPD_CONTROL_CONTABLE
    q.push_back("WITH " + levels + ", mo(m) AS (VALUES " + months(0, 13) +
                ") INSERT INTO Control_Contable(ano_ctb,tipo_ue,sec_ejec,mes_ctb,sec_area,"
                "indicador_cierre,indicador_pre_cierre,estado_envio,deleted) SELECT " +
                Y + ",l," + U +
                ",m,'0000','N','N','P',0 FROM lv, mo WHERE NOT EXISTS (SELECT 1 FROM "
                "Control_Contable c WHERE c.deleted=0 AND c.ano_ctb=" +
                Y + " AND c.tipo_ue=l AND c.sec_ejec=" + U + " AND c.mes_ctb=m)");
    // Month '14' is kept apart from the 00 to 13 range because it is conditional and exists for
    // level '01' only. It is added when the unit's mes_cierre is something other than '12'. A
    // SELECT without FROM gives exactly one row if its WHERE holds and none otherwise, so at most
    // one row is inserted.
    q.push_back(
        "INSERT INTO Control_Contable(ano_ctb,tipo_ue,sec_ejec,mes_ctb,sec_area,"
        "indicador_cierre,indicador_pre_cierre,estado_envio,deleted) SELECT " +
        Y + ",'01'," + U + ",'14','0000','N','N','P',0 WHERE " + unit_field("mes_cierre") +
        "<>'12' AND NOT EXISTS (SELECT 1 FROM Control_Contable c WHERE c.deleted=0 AND "
        "c.ano_ctb=" +
        Y + " AND c.tipo_ue='01' AND c.sec_ejec=" + U + " AND c.mes_ctb='14')");
    // UPD_CONTROL_MPP
    q.push_back("WITH " + levels + ", mo(m) AS (VALUES " + months(1, 12) +
                ") INSERT INTO Control_Mpp(ano_eje,tipo_ue,sec_ejec,mes_eje,deleted) SELECT " + Y +
                ",l," + U +
                ",m,0 FROM lv, mo WHERE NOT EXISTS (SELECT 1 FROM Control_Mpp c WHERE "
                "c.deleted=0 AND c.ano_eje=" +
                Y + " AND c.tipo_ue=l AND c.sec_ejec=" + U + " AND c.mes_eje=m)");
    // UPD_CONTROL_PRESUPUESTO
    const std::string pliego = "((" + unit_field("tipo_unidad") + "='M' AND " +
                               unit_field("es_provincial") + "='S') OR " + unit_field("es_pliego") +
                               "='S')";
    // Crosses levels with the three budget types: three rows for a unit with level '01' alone, six
    // when '02' applies. Here '02' follows the wider pliego condition instead of the shared levels
    // CTE. The level also goes into ambiente, which is why l appears twice in the select list.
    q.push_back("WITH lv(l) AS (SELECT '01' UNION ALL SELECT '02' WHERE " + pliego +
                "), ty(t) AS (VALUES ('11'),('21'),('31')) INSERT INTO Control_Presupuesto("
                "ano_eje,tipo_ue,sec_ejec,tipo_presupuesto,indicador_cierre,ambiente,"
                "estado_envio,deleted) SELECT " +
                Y + ",l," + U +
                ",t,'N',l,'P',0 FROM lv, ty WHERE NOT EXISTS (SELECT 1 FROM Control_Presupuesto "
                "c WHERE c.deleted=0 AND c.ano_eje=" +
                Y + " AND c.tipo_ue=l AND c.sec_ejec=" + U + " AND c.tipo_presupuesto=t)");
    // Removes rows physically, whether marked deleted or not, and for all units and years. A NULL
    // type survives, because NOT IN on NULL is not true.
    q.push_back("DELETE FROM Control_Presupuesto WHERE tipo_presupuesto NOT IN ('11','21','31')");
    // Compares year and type joined as one text. '200631' and '200711' are at or below the limit
    // and get 'S', while '200721' is above it. It runs after the insert, so a 2007 row of type
    // '11' just created with 'N' is turned to 'S' in the same refresh.
    q.push_back(
        "UPDATE Control_Presupuesto SET indicador_cierre='S' WHERE deleted=0 AND "
        "ano_eje||tipo_presupuesto<='200711' AND indicador_cierre<>'S'");
    // Touches empty text only; a NULL ambiente does not match and stays NULL.
    q.push_back("UPDATE Users SET ambiente=tipo_ue WHERE deleted=0 AND ambiente=''");
    // Repairs existing rows of every unit and year, while the two inserts that follow add rows for
    // the requested unit and year alone.
    q.push_back(
        "UPDATE Control_Techo_Formulacion SET estado_envio='P' WHERE deleted=0 AND "
        "estado_envio=''");
    q.push_back(
        "INSERT INTO Control_Techo_Formulacion(ano_eje,sec_ejec,estado_envio,deleted) "
        "SELECT " +
        Y + "," + U +
        ",'P',0 WHERE NOT EXISTS (SELECT 1 FROM Control_Techo_Formulacion WHERE "
        "deleted=0 AND ano_eje=" +
        Y + " AND sec_ejec=" + U + ")");
    // Same idea one level finer: one row per budget type, so up to three. There is no tipo_ue in
    // this key, hence no levels CTE.
    q.push_back(
        "WITH ty(t) AS (VALUES ('11'),('21'),('31')) INSERT INTO "
        "Control_Techo_Formulacion_Tap(ano_eje,sec_ejec,tipo_presupuesto,estado_envio,"
        "deleted) SELECT " +
        Y + "," + U +
        ",t,'P',0 FROM ty WHERE NOT EXISTS (SELECT 1 FROM "
        "Control_Techo_Formulacion_Tap c WHERE c.deleted=0 AND c.ano_eje=" +
        Y + " AND c.sec_ejec=" + U + " AND c.tipo_presupuesto=t)");
    // UPD_CONTROL_FICHA
    q.push_back("WITH " + levels +
                ", ty(t) AS (VALUES ('11'),('21'),('31')) INSERT INTO Pp_Proy_Control_Ficha("
                "ano_eje,tipo_ue,sec_ejec,tipo_presupuesto,estado_envio,deleted) SELECT " +
                Y + ",l," + U +
                ",t,'P',0 FROM lv, ty WHERE NOT EXISTS (SELECT 1 FROM Pp_Proy_Control_Ficha c "
                "WHERE c.deleted=0 AND c.ano_eje=" +
                Y + " AND c.tipo_ue=l AND c.sec_ejec=" + U + " AND c.tipo_presupuesto=t)");
    // UPD_CONTROL_PRESUPUESTO_MES
    q.push_back("WITH mo(m) AS (VALUES " + months(1, 12) +
                ") INSERT INTO Control_Presupuesto_Mes(ano_eje,tipo_ue,sec_ejec,mes_eje,fase_pto,"
                "estado_envio,deleted) SELECT " +
                Y + ",'01'," + U +
                ",m,'051','P',0 FROM mo WHERE NOT EXISTS (SELECT 1 FROM "
                "Control_Presupuesto_Mes c WHERE c.deleted=0 AND c.ano_eje=" +
                Y + " AND c.tipo_ue='01' AND c.sec_ejec=" + U +
                " AND c.mes_eje=m AND c.fase_pto='051')");
    // UPD_CONTROL_PROCESO_PTO
    q.push_back(
        "WITH pr(l,p) AS (VALUES ('01','10'),('01','20') UNION ALL SELECT '02',column1 FROM "
        "(VALUES ('10'),('20'),('40')) WHERE " +
        unit_field("es_pliego") +
        "='S'), qu(t) AS (VALUES ('1'),('2'),('3'),('4')) INSERT INTO Control_Proceso_Pto("
        "ano_eje,tipo_ue,sec_ejec,sec_ejec2,trimestre,tipo_proceso_pto,indicador_cierre,"
        "indicador_apertura,estado,estado_envio,deleted) SELECT " +
        Y + ",l," + U + "," + U +
        ",t,p,'N','N','A','P',0 FROM pr, qu WHERE NOT EXISTS (SELECT 1 FROM "
        "Control_Proceso_Pto c WHERE c.deleted=0 AND c.ano_eje=" +
        Y + " AND c.tipo_ue=l AND c.sec_ejec=" + U + " AND c.sec_ejec2=" + U +
        " AND c.trimestre=t AND c.tipo_proceso_pto=p)");
    // UPD_CONTROL_MCPP, UPD_CONTROL_EVALUACION, UPD_CONTROL_DEUDA, UPD_CONTROL_COA
    q.push_back("INSERT INTO Control_Mcpp(sec_ejec,ind_cierre,ind_apertura,deleted) SELECT " + U +
                ",'N','S',0 WHERE NOT EXISTS (SELECT 1 FROM Control_Mcpp WHERE deleted=0 AND "
                "sec_ejec=" +
                U + ")");
    // One row per semester. Each semester is checked on its own, so if only '1' exists, only '2'
    // is added.
    q.push_back(
        "WITH se(s) AS (VALUES ('1'),('2')) INSERT INTO Tmp_Control_Evaluacion(ano_eje,"
        "sec_ejec,semestre,estado_envio,indicador_cierre,deleted) SELECT " +
        Y + "," + U +
        ",s,'P','N',0 FROM se WHERE NOT EXISTS (SELECT 1 FROM Tmp_Control_Evaluacion c "
        "WHERE c.deleted=0 AND c.ano_eje=" +
        Y + " AND c.sec_ejec=" + U + " AND c.semestre=s)");
    // The key has no year: once a unit has a live row of type 'I', refreshing another year adds
    // nothing.
    q.push_back("INSERT INTO Control_Deuda(sec_ejec,tipo_deuda,estado_envio,deleted) SELECT " + U +
                ",'I','P',0 WHERE NOT EXISTS (SELECT 1 FROM Control_Deuda WHERE deleted=0 AND "
                "sec_ejec=" +
                U + " AND tipo_deuda='I')");
    // New rows get sec_area '0000', but the existence check ignores the area, so a live row of the
    // same year, unit and month under any area is enough to suppress the insert.
    q.push_back("WITH mo(m) AS (VALUES " + months(1, 12) +
                ") INSERT INTO Control_Coa(ano_coa,sec_ejec,sec_area,mes_coa,indicador_cierre,"
                "estado_envio,deleted) SELECT " +
                Y + "," + U +
                ",'0000',m,'N','P',0 FROM mo WHERE NOT EXISTS (SELECT 1 FROM Control_Coa c "
                "WHERE c.deleted=0 AND c.ano_coa=" +
                Y + " AND c.sec_ejec=" + U + " AND c.mes_coa=m)");
    // UPD_EJECUCION_MPP
    for (const char* t : {"Ingreso", "Gasto"}) {
        // set and any grow side by side and must name the same columns: presupuesto, modificacion
        // and m01 to m12. A column present only in set would keep its NULL in rows where no listed
        // column is NULL.
        std::string set = nvl_zero("presupuesto") + "," + nvl_zero("modificacion");
        std::string any = "presupuesto IS NULL OR modificacion IS NULL";
        for (int m = 1; m <= 12; ++m) {
            const std::string c = std::string("m") + (m < 10 ? "0" : "") + std::to_string(m);
            set += "," + nvl_zero(c);
            any += " OR " + c + " IS NULL";
        }
        // The parentheses around the OR list are needed because AND binds tighter; without them a
        // NULL in a later column would also pull in deleted rows. The filter keeps complete rows
        // from being written, so a second run changes nothing.
        q.push_back(std::string("UPDATE ") + t + " SET " + set + " WHERE deleted=0 AND (" + any +
                    ")");
    }
    // UPD_ENTIDAD_INVERSIONISTA
    q.push_back(
        "UPDATE Entidad_Inversionista SET publica_otras=publica_financiera WHERE "
        "deleted=0 AND coalesce(publica_otras,0)=0 AND coalesce(publica_financiera,0)<>0");
    // Copies only into a zero or NULL target and only from a nonzero source. An amount already
    // entered is kept, and once copied the row no longer matches.
    q.push_back(
        "UPDATE Entidad_Inversionista SET "
        "no_financiero_internacional=financiero_internacional WHERE deleted=0 AND "
        "coalesce(no_financiero_internacional,0)=0 AND "
        "coalesce(financiero_internacional,0)<>0");
    // UPD_SECUENCIA (deleted rows count)
    q.push_back("INSERT INTO Ejecutora_Secuencia(ano_eje,sec_ejec,deleted) SELECT " + Y + "," + U +
                ",0 WHERE NOT EXISTS (SELECT 1 FROM Ejecutora_Secuencia WHERE ano_eje=" + Y +
                " AND sec_ejec=" + U + ")");
    // Leaves out deleted on purpose, so that the counters below take hidden rows into account.
    // Statements that want live rows only must add that condition themselves. The text already
    // contains WHERE, so anything added after it starts with AND.
    const std::string of_unit = " WHERE ano_eje=" + Y + " AND sec_ejec=" + U;
    // Highest value of a column for this unit and year, as an embeddable subquery. max over no
    // rows is NULL, and coalesce turns that into '', so a counter without any source rows is
    // stored as empty text.
    auto highest = [&](const char* col, const char* table) {
        return std::string("coalesce((SELECT max(") + col + ") FROM " + table + of_unit + "),'')";
    };
    // Highest number of one document code for the unit. The year is taken from the first four
    // characters of num_doc, not from ano_eje: with y = "2007", '20070012' counts and '20060950'
    // does not. No match gives ''.
    auto document = [&](const char* cod) {
        return std::string(
                   "coalesce((SELECT max(num_doc) FROM Expediente_Documento WHERE sec_ejec=") +
               U + " AND cod_doc='" + cod + "' AND substr(num_doc,1,4)=" + Y + "),'')";
    };
    // Relies on the insert just above, since an UPDATE on a missing row would store nothing.
    // Deleted rows satisfy both the insert's check and this filter, so a hidden row is updated in
    // place and not duplicated.
    q.push_back("UPDATE Ejecutora_Secuencia SET nota_proyecto=" +
                highest("nota_proyecto", "Proyecto_Nota") + ", secuencia_justificacion=" +
                highest("secuencia_justificacion", "Justificacion_Detalle") + of_unit);
    // The subquery text is pasted three times into the CASE below, which keeps secuencia_abono in
    // the range from 5000 up. With y = "2007", '20075003' ends in 5003 and is kept; '20070012'
    // ends in 12, so it becomes '2007' followed by 5012. With no document the text is '', which
    // casts to 0 and gives '20075000'.
    const std::string abono = document("084");
    // Sets the unit's counters in one statement. secuencia_t6 drops the first two characters of
    // the number, so '20070012' is stored as '070012'; that subquery selects the year by ano_eje,
    // which is why it does not go through document().
    q.push_back("UPDATE Ejecutora SET expediente=" + highest("expediente", "Expediente") +
                ", rendicion=" + highest("rendicion", "Rendicion") +
                ", nota=" + highest("nota", "Nota_Contable") +
                ", secuencia_oper=" + highest("secuencia_oper", "Operacion_Contable_Ejecutora") +
                ", secuencia_t6=substr(coalesce((SELECT max(num_doc) FROM Expediente_T6" + of_unit +
                " AND cod_doc='099'),''),3), reg_multiple=" +
                highest("reg_multiple", "Expediente_Secuencia") + ", sec_func=" +
                highest("sec_func", "Meta") + ", secuencia_abono=CASE WHEN CAST(substr(" + abono +
                ",-4) AS INTEGER)>=5000 THEN " + abono + " ELSE " + Y +
                "||printf('%04d',CAST(substr(" + abono +
                ",-4) AS INTEGER)+5000) END, secuencia_trans=" + document("081") +
                ", secuencia_gsc=" + document("082") + of_unit);
    // UPD_MAESTRO_ANEXO
    const std::string month = "'13'";
    // Shared FROM and WHERE for both the UPDATE ... FROM and the INSERT ... SELECT forms. It ends
    // in m.tipo= so that each use appends its own type literal, and it names lv, so the statement
    // must open with the levels CTE. Each active master row is paired with each level of the unit.
    const std::string live_master =
        "FROM Maestro_Anexo_Det m, lv WHERE m.deleted=0 AND m.ano_eje=" + Y +
        " AND m.estado='A' AND m.tipo=";
    // First of three steps for the annex: hide all month '13' rows of the unit and year, show
    // again those that still have an active master row, then insert the missing ones. Rows whose
    // master row is gone or inactive thus end up hidden. This step covers every area and level,
    // whereas the next two work on the given area only.
    q.push_back("UPDATE Tmp_Anexo_Financiero_Det SET deleted=1 WHERE deleted=0 AND ano_ctb=" + Y +
                " AND sec_ejec=" + U + " AND mes_ctb=" + month);
    // Matches an annex row to master row m and level lv. It does not test a.deleted, so the same
    // text finds the hidden rows to show again and, in the insert's NOT EXISTS, counts a row
    // whatever its mark.
    const std::string annex_key =
        "a.ano_ctb=" + Y + " AND a.tipo_ue=lv.l AND a.sec_ejec=" + U + " AND a.sec_area='" + area +
        "' AND a.mes_ctb=" + month +
        " AND a.codigo=m.codigo AND a.grupo=m.grupo AND a.subgrupo=m.subgrupo AND "
        "a.secuencia=m.secuencia";
    q.push_back("WITH " + levels + " UPDATE Tmp_Anexo_Financiero_Det AS a SET deleted=0 " +
                live_master + "'AAFF' AND " + annex_key);
    // Ten zeros for monto_01 to monto_10. The zero written before them is saldo_anterior and the
    // one after them is deleted, so the count here must follow the column list.
    std::string zeros;
    for (int i = 1; i <= 10; ++i) zeros += ",0";
    q.push_back("WITH " + levels +
                " INSERT INTO Tmp_Anexo_Financiero_Det(ano_ctb,tipo_ue,sec_ejec,sec_area,mes_ctb,"
                "codigo,grupo,subgrupo,secuencia,saldo_anterior,monto_01,monto_02,monto_03,"
                "monto_04,monto_05,monto_06,monto_07,monto_08,monto_09,monto_10,deleted) SELECT " +
                Y + ",lv.l," + U + ",'" + area + "'," + month +
                ",m.codigo,m.grupo,m.subgrupo,m.secuencia,0" + zeros + ",0 " + live_master +
                "'AAFF' AND NOT EXISTS (SELECT 1 FROM Tmp_Anexo_Financiero_Det a WHERE " +
                annex_key + ")");
    // Same role as the annex key, but this table is matched without grupo and subgrupo.
    const std::string statement_key = "a.ano_ctb=" + Y + " AND a.tipo_ue=lv.l AND a.sec_ejec=" + U +
                                      " AND a.sec_area='" + area + "' AND a.mes_ctb=" + month +
                                      " AND a.codigo=m.codigo AND a.secuencia=m.secuencia";
    // There is no hiding step before this one, so visible rows whose master row went inactive stay
    // visible. The a.deleted=1 condition limits the write to rows that really need to be shown
    // again.
    q.push_back("WITH " + levels + " UPDATE Tmp_Estado_Financiero_Det AS a SET deleted=0 " +
                live_master + "'EEFF' AND a.deleted=1 AND " + statement_key);
    // Runs after the rows were shown again and checks existence regardless of the mark, so a key
    // that was hidden does not get a second row. The six zeros are saldo_anterior, the four
    // amounts and deleted.
    q.push_back("WITH " + levels +
                " INSERT INTO Tmp_Estado_Financiero_Det(ano_ctb,tipo_ue,sec_ejec,sec_area,"
                "mes_ctb,codigo,secuencia,saldo_anterior,monto_01,monto_02,monto_03,monto_04,"
                "deleted) SELECT " +
                Y + ",lv.l," + U + ",'" + area + "'," + month +
                ",m.codigo,m.secuencia,0,0,0,0,0,0 " + live_master +
                "'EEFF' AND NOT EXISTS (SELECT 1 FROM Tmp_Estado_Financiero_Det a WHERE " +
                statement_key + ")");
    // The budget table is kept by year, so its key and its insert have no month.
    const std::string budget_key = "a.ano_eje=" + Y + " AND a.tipo_ue=lv.l AND a.sec_ejec=" + U +
                                   " AND a.sec_area='" + area +
                                   "' AND a.codigo=m.codigo AND a.secuencia=m.secuencia";
    q.push_back("WITH " + levels + " UPDATE Tmp_Ejecucion_Presupuesto_Det AS a SET deleted=0 " +
                live_master + "'EEPP' AND a.deleted=1 AND " + budget_key);
    // The six zeros are monto_01 to monto_05 and deleted; this table has no saldo_anterior in the
    // list.
    q.push_back("WITH " + levels +
                " INSERT INTO Tmp_Ejecucion_Presupuesto_Det(ano_eje,tipo_ue,sec_ejec,sec_area,"
                "codigo,secuencia,monto_01,monto_02,monto_03,monto_04,monto_05,deleted) SELECT " +
                Y + ",lv.l," + U + ",'" + area + "',m.codigo,m.secuencia,0,0,0,0,0,0 " +
                live_master +
                "'EEPP' AND NOT EXISTS (SELECT 1 FROM Tmp_Ejecucion_Presupuesto_Det a WHERE " +
                budget_key + ")");
    // UPD_ACUMULADO_PTO
    std::string pairs;
    // UNION, not UNION ALL, so that a pair of origen and fuente_financ found in several tables
    // comes out once; repeated pairs would multiply the rows inserted below. deleted=0 is added
    // here because of_unit does not filter on it.
    for (const char* t : {"Gasto", "Ingreso", "Gasto_Acumulado", "Ingreso_Acumulado"})
        pairs += std::string(pairs.empty() ? "" : " UNION ") +
                 "SELECT origen o, fuente_financ f FROM " + t + of_unit + " AND deleted=0";
    // Every pair is crossed with all four quarters and all twelve months independently, so a new
    // pair brings 48 rows, including combinations where the month lies outside the quarter.
    q.push_back("WITH pa AS (" + pairs +
                "), qu(t) AS (VALUES ('1'),('2'),('3'),('4')), mo(m) AS "
                "(VALUES " +
                months(1, 12) +
                ") INSERT INTO Acumulado_Mensual_Presupuesto(ano_eje,sec_ejec,origen,"
                "fuente_financ,trimestre,mes,deleted) SELECT " +
                Y + "," + U +
                ",o,f,t,m,0 FROM pa, qu, mo WHERE NOT EXISTS (SELECT 1 FROM "
                "Acumulado_Mensual_Presupuesto a WHERE a.deleted=0 AND a.ano_eje=" +
                Y + " AND a.sec_ejec=" + U +
                " AND a.origen=o AND a.fuente_financ=f AND a.trimestre=t AND a.mes=m)");
    // UPD_EJECUCION_PRESUPUESTO_DET (a local government)
    q.push_back(
        "UPDATE Tmp_Ejecucion_Presupuesto_Det AS d SET monto_03=monto_01 WHERE "
        "deleted=0 AND ano_eje<='2004' AND codigo='EP4' AND monto_03<>monto_01 AND NOT "
        "EXISTS (SELECT 1 FROM Tmp_Ejecucion_Presupuesto_Det t WHERE t.deleted=0 AND "
        "t.ano_eje=d.ano_eje AND t.tipo_ue=d.tipo_ue AND t.sec_ejec=d.sec_ejec AND "
        "coalesce(t.monto_03,0)<>0)");
    // UPD_CTA_CTE
    q.push_back("UPDATE Cta_Cte SET estado='A' WHERE deleted=0 AND estado=''");
    // UPD_PROGRAMACION
    q.push_back("DROP TABLE IF EXISTS temp.qb");
    // Fixes the list of quarters to fill before anything is inserted: those present in
    // Gasto_Acumulado for the year and still without a live row in Programacion_Trimestral_Gasto.
    // It has to be stored, because the expense insert fills these quarters, and the income insert
    // after it would then find none missing. The check goes by year across all units.
    q.push_back(
        "CREATE TEMP TABLE qb AS SELECT DISTINCT g.trimestre q FROM Gasto_Acumulado g "
        "WHERE g.deleted=0 AND g.ano_eje=" +
        Y +
        " AND NOT EXISTS (SELECT 1 FROM Programacion_Trimestral_Gasto p WHERE "
        "p.deleted=0 AND p.ano_eje=" +
        Y + " AND p.trimestre=g.trimestre)");
    // Derives the quarter from the month by integer division: '03' gives 5/3 = 1, '04' gives 6/3 =
    // 2 and '12' gives 14/3 = 4. The result is cast back to text to match q. Both inserts repeat
    // the same expression for the trimestre they store.
    const std::string in_quarter =
        " AND CAST((CAST(mes AS INTEGER)+2)/3 AS TEXT) IN (SELECT q FROM qb)";
    // Source rows that share the full key are summed: with 100 and then 50, the first is inserted
    // and the second conflicts and raises monto to 150. SQLite needs a unique index on exactly the
    // listed columns for this. Because a conflict adds, running it again with the same qb would
    // count the amounts twice; rebuilding qb first leaves the filled quarters out.
    q.push_back(
        "INSERT INTO Programacion_Trimestral_Gasto(ano_eje,sec_ejec,origen,fuente_financ,"
        "tipo_recurso,sec_func,categ_gasto,grupo_gasto,modalidad_gasto,elemento_gasto,"
        "trimestre,mes,monto,archivo,estado_envio,deleted) SELECT ano_eje,sec_ejec,origen,"
        "fuente_financ,tipo_recurso,sec_func,categ_gasto,grupo_gasto,modalidad_gasto,"
        "elemento_gasto,CAST((CAST(mes AS INTEGER)+2)/3 AS TEXT),mes,programacion,'','',0 FROM "
        "Gasto_Acumulado WHERE deleted=0 AND ano_eje=" +
        Y + in_quarter +
        " ON CONFLICT(ano_eje,sec_ejec,origen,fuente_financ,tipo_recurso,sec_func,categ_gasto,"
        "grupo_gasto,modalidad_gasto,elemento_gasto,trimestre,mes) DO UPDATE SET "
        "monto=monto+excluded.monto");
    // Uses the quarters chosen from the expense tables, not a check of its own, so income is
    // loaded only for quarters where the expense programming was missing. Amounts sharing a key
    // add up in the same way.
    q.push_back(
        "INSERT INTO Programacion_Trimestral_Ingreso(ano_eje,sec_ejec,origen,fuente_financ,"
        "tipo_recurso,clase_ingreso,tipo_ingreso,sub_tipo_ingreso,elemento_ingreso,trimestre,"
        "mes,monto,archivo,estado_envio,deleted) SELECT ano_eje,sec_ejec,origen,fuente_financ,"
        "tipo_recurso,clase_ingreso,tipo_ingreso,sub_tipo_ingreso,elemento_ingreso,"
        "CAST((CAST(mes AS INTEGER)+2)/3 AS TEXT),mes,programacion,'','',0 FROM "
        "Ingreso_Acumulado WHERE deleted=0 AND ano_eje=" +
        Y + in_quarter +
        " ON CONFLICT(ano_eje,sec_ejec,origen,fuente_financ,tipo_recurso,clase_ingreso,"
        "tipo_ingreso,sub_tipo_ingreso,elemento_ingreso,trimestre,mes) DO UPDATE SET "
        "monto=monto+excluded.monto");
    // UPD_ELEMENTO_GRUPO_GASTO
    q.push_back(
        "INSERT INTO Elemento_Grupo_Gasto(ano_eje,categ_gasto,grupo_gasto,elemento_gasto,"
        "nombre,estado,deleted) SELECT DISTINCT e.ano_eje,e.categ_gasto,e.grupo_gasto,"
        "e.elemento_gasto,'','',0 FROM Elemento_Gasto e WHERE e.deleted=0 AND "
        "e.ano_eje>'2004' AND NOT EXISTS (SELECT 1 FROM Elemento_Grupo_Gasto g WHERE "
        "g.deleted=0 AND g.ano_eje=e.ano_eje AND g.categ_gasto=e.categ_gasto AND "
        "g.grupo_gasto=e.grupo_gasto AND g.elemento_gasto=e.elemento_gasto)");
    // UPD_TIPO_RECURSO
    q.push_back(
        "UPDATE Tipo_Recurso SET concepto_transferencia='0' WHERE deleted=0 AND "
        "tipo_recurso='0' AND concepto_transferencia<>'0'");
    return q;
}

}  // namespace zorp::bench
