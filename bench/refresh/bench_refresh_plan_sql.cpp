// The refresh's note, goal, formulation-project, organisation, investment-project, personnel
// and menu actions as SQL for SQLite, in the style of bench_refresh_sql.cpp: a statement per
// step (autocommitted), set-based, deleted rows left out where the refresh hides them. None
// of these actions reads what the later control and execution actions write, so the bench
// runs these statements after the others'.
#include <functional>
#include <string>
#include <vector>

namespace zorp::bench {

namespace {

// Makes an SQL text literal, 2026 into '2026'. Nothing is escaped, so s must hold no single quote.
std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// "a.x=b.x AND ..." over the columns.
std::string same(const std::vector<std::string>& columns, const std::string& a,
                 const std::string& b) {
    // For {ano_eje, sec_ejec} with d and p this gives d.ano_eje=p.ano_eje AND
    // d.sec_ejec=p.sec_ejec. The comparison is a plain =, so a NULL on either side matches
    // nothing.
    std::string s;
    for (const std::string& c : columns)
        s += (s.empty() ? "" : " AND ") + a + "." + c + "=" + b + "." + c;
    return s;
}

// {a, b} gives a,b for column lists and GROUP BY; with the prefix e. it gives e.a,e.b for a SELECT
// list.
std::string joined(const std::vector<std::string>& columns, const std::string& prefix = "") {
    std::string s;
    for (const std::string& c : columns) s += (s.empty() ? "" : ",") + prefix + c;
    return s;
}

}  // namespace

// `columns(table)`: the table's columns as the peer holds them (the working copies of goals
// take the goal's same-named columns).
std::vector<std::string> refresh_plan_sql(
    const std::string& y, const std::string& u, const std::string& u2,
    const std::string& tipo_unidad,
    const std::function<std::vector<std::string>(const std::string&)>& columns) {
    // Nothing runs here: the function returns statement texts, and their order is part of the
    // result, since several read what earlier ones wrote. The three codes are spliced in as
    // literals, so the script fits one year and unit.
    const std::string Y = quoted(y), U = quoted(u), U2 = quoted(u2);
    std::vector<std::string> q;
    // Key of a sequence. With secuencia_det added it becomes the key of a detail line, so dates
    // are matched per sequence and amounts per line.
    const std::vector<std::string> sequence = {"ano_eje", "sec_ejec",  "expediente", "ciclo",
                                               "fase",    "secuencia", "correlativo"};
    std::vector<std::string> detail = sequence;
    detail.push_back("secuencia_det");

    // UPD_JUSTIFICACION
    q.push_back(
        "INSERT INTO Justificacion(sec_ejec,proyecto,justificacion,nombre,estado,deleted) "
        "SELECT DISTINCT d.sec_ejec,d.proyecto,d.justificacion,'','',0 FROM "
        "Justificacion_Detalle d WHERE d.deleted=0 AND NOT EXISTS (SELECT 1 FROM Justificacion "
        "j WHERE j.deleted=0 AND j.sec_ejec=d.sec_ejec AND j.proyecto=d.proyecto AND "
        "j.justificacion=d.justificacion)");
    // Of several live rows with the same key, the one with the lowest rowid alone receives the
    // amounts: with rows 5 and 9 alike, 5 is updated and 9 keeps what it had.
    q.push_back(
        "UPDATE Justificacion_Detalle AS d SET monto_nacional=p.monto_nacional,"
        "monto_extranjero=p.monto_extranjero,tipo_cambio=p.tipo_cambio FROM Proyecto_Detalle p "
        "WHERE d.deleted=0 AND p.deleted=0 AND " +
        same(detail, "d", "p") +
        " AND d.rowid=(SELECT min(x.rowid) FROM Justificacion_Detalle x "
        "WHERE x.deleted=0 AND " +
        same(detail, "x", "p") + ")");
    // UPD_PROYECTO
    q.push_back(
        "UPDATE Proyecto_Detalle AS p SET fecha_doc=s.fecha_doc FROM Expediente_Secuencia s "
        "WHERE p.deleted=0 AND s.deleted=0 AND p.fecha_doc='' AND " +
        same(sequence, "s", "p"));
    // The same document date feeds both columns, in a statement each, because one may be blank
    // while the other is filled. A blank date in the document is passed over, so it cannot count
    // as a match.
    for (const char* c : {"fecha_entrega", "fecha_entrega_zorp"})
        q.push_back(std::string("UPDATE Proyecto_Detalle AS p SET ") + c +
                    "=d.fecha_entrega FROM Expediente_Documento d WHERE p.deleted=0 AND "
                    "d.deleted=0 AND p." +
                    c + "='' AND d.fecha_entrega<>'' AND " + same(sequence, "d", "p"));

    // UPD_NOTA_MODIFICATORIA
    q.push_back("UPDATE Nota_Modificatoria_Doc_Sec SET estado='A' WHERE deleted=0 AND estado='R'");
    // Per group, the latest current approved link; a rejected document gives way to the
    // latest approved or verified one.
    const std::string chosen =
        "WITH c AS (SELECT l.ano_eje,l.sec_ejec2,l.sec_nota,l.secuencia,l.sec_doc,d.ind_doc,"
        "d.estado AS de,row_number() OVER (PARTITION BY l.ano_eje,l.sec_ejec,l.sec_ejec2,"
        "l.sec_nota,l.secuencia,d.ind_doc ORDER BY l.sec_doc DESC) AS rn FROM "
        "Nota_Modificatoria_Doc_Sec l JOIN Nota_Modificatoria_Doc d ON d.deleted=0 AND "
        "d.ano_eje=l.ano_eje AND d.sec_ejec=l.sec_ejec AND d.sec_doc=l.sec_doc WHERE "
        "l.deleted=0 AND l.ano_eje=" +
        Y +
        " AND l.estado='A' AND l.actual='S'), r AS (SELECT *, CASE WHEN rn=1 AND de<>'R' THEN 0 "
        "WHEN de IN ('A','V') THEN 1 WHEN rn=1 THEN 2 ELSE 3 END AS pr FROM c), p AS (SELECT "
        "*, row_number() OVER (PARTITION BY ano_eje,sec_ejec2,sec_nota,secuencia,ind_doc ORDER "
        "BY pr,rn) AS k FROM r WHERE pr<3) ";
    // Ranks the links of a section and document kind by falling sec_doc, then orders them: the
    // latest if not rejected, next those with an 'A' or 'V' document, last the latest although
    // rejected. With documents 30 (R), 20 (V) and 10 (A), 20 is taken; with 30 (R) alone, 30
    // stays. Kind 1 fills sec_doc and kind 2 sec_doc_r, where still blank. The link's sec_ejec2
    // matches the section's sec_ejec, so the names cross.
    for (const auto& [kind, column] : {std::pair{"1", "sec_doc"}, std::pair{"2", "sec_doc_r"}})
        q.push_back(chosen + "UPDATE Nota_Modificatoria_Sec AS s SET " + column +
                    "=p.sec_doc FROM p WHERE p.k=1 AND p.ind_doc='" + kind +
                    "' AND s.deleted=0 AND s." + column +
                    "='' AND s.ano_eje=p.ano_eje AND s.sec_ejec=p.sec_ejec2 AND s.sec_ejec2=" + U2 +
                    " AND s.sec_nota=p.sec_nota AND s.secuencia=p.secuencia");
    // Makes a document for links that point to none. The min(rowid) subquery does two things: it
    // admits links whose note header and section are live and belong to U2, and it keeps one per
    // document, so three such links to the same missing document insert one row. That row has a
    // blank ind_doc, so the next statements, which ask for kind 1 or 2, do not pick it.
    q.push_back(
        "INSERT INTO Nota_Modificatoria_Doc(ano_eje,sec_ejec,sec_doc,ind_doc,sec_ejec2,sec_nota,"
        "secuencia,observacion,estado,estado_envio,enviado,deleted) SELECT l.ano_eje,l.sec_ejec,"
        "l.sec_doc,'',l.sec_ejec2,l.sec_nota,l.secuencia,'Creado por Proceso ZORP [Actualizar "
        "UE/PLIEGO]','','','',0 FROM Nota_Modificatoria_Doc_Sec l WHERE l.deleted=0 AND "
        "l.rowid=(SELECT min(x.rowid) FROM Nota_Modificatoria_Doc_Sec x WHERE x.deleted=0 AND "
        "x.ano_eje=l.ano_eje AND x.sec_ejec=l.sec_ejec AND x.sec_doc=l.sec_doc AND EXISTS "
        "(SELECT 1 FROM Nota_Modificatoria_Cab h WHERE h.deleted=0 AND h.ano_eje=x.ano_eje AND "
        "h.sec_ejec=x.sec_ejec2 AND h.sec_ejec2=" +
        U2 +
        " AND h.sec_nota=x.sec_nota) AND EXISTS (SELECT 1 FROM Nota_Modificatoria_Sec s WHERE "
        "s.deleted=0 AND s.ano_eje=x.ano_eje AND s.sec_ejec=x.sec_ejec2 AND s.sec_ejec2=" +
        U2 +
        " AND s.sec_nota=x.sec_nota AND s.secuencia=x.secuencia)) AND NOT EXISTS (SELECT 1 FROM "
        "Nota_Modificatoria_Doc d WHERE d.deleted=0 AND d.ano_eje=l.ano_eje AND "
        "d.sec_ejec=l.sec_ejec AND d.sec_doc=l.sec_doc)");
    // Second chance for sections the ranked choice left blank: the first link by rowid with a
    // document of the kind, whatever the state or year. It must follow the ranked pass, or it
    // would fill the columns first. The EXISTS repeats the subquery's conditions, since a section
    // without such a link would otherwise get NULL in place of its blank.
    for (const auto& [kind, column] : {std::pair{"1", "sec_doc"}, std::pair{"2", "sec_doc_r"}})
        q.push_back(std::string("UPDATE Nota_Modificatoria_Sec AS s SET ") + column +
                    "=(SELECT d.sec_doc FROM Nota_Modificatoria_Doc_Sec l JOIN "
                    "Nota_Modificatoria_Doc d ON d.deleted=0 AND d.ano_eje=l.ano_eje AND "
                    "d.sec_ejec=l.sec_ejec AND d.sec_doc=l.sec_doc WHERE l.deleted=0 AND "
                    "l.ano_eje=s.ano_eje AND l.sec_ejec2=s.sec_ejec AND l.sec_nota=s.sec_nota AND "
                    "l.secuencia=s.secuencia AND d.ind_doc='" +
                    kind + "' ORDER BY l.rowid LIMIT 1) WHERE s.deleted=0 AND s." + column +
                    "='' AND EXISTS (SELECT 1 FROM Nota_Modificatoria_Doc_Sec l JOIN "
                    "Nota_Modificatoria_Doc d ON d.deleted=0 AND d.ano_eje=l.ano_eje AND "
                    "d.sec_ejec=l.sec_ejec AND d.sec_doc=l.sec_doc WHERE l.deleted=0 AND "
                    "l.ano_eje=s.ano_eje AND l.sec_ejec2=s.sec_ejec AND l.sec_nota=s.sec_nota AND "
                    "l.secuencia=s.secuencia AND d.ind_doc='" +
                    kind + "')");
    // Handles sections whose first sending state is 'A'; the next statement handles those known by
    // the second pair. A row treated here has estado_envio2 'A' and so no longer fits the 'T' test
    // there. Either way the four states end as 'A'.
    q.push_back(
        "UPDATE Nota_Modificatoria_Sec SET estado='A',estado2='A',estado_envio2='A' WHERE "
        "deleted=0 AND estado_envio='A'");
    q.push_back(
        "UPDATE Nota_Modificatoria_Sec SET estado='A',estado_envio='A',estado_envio2='A' WHERE "
        "deleted=0 AND estado2='A' AND estado_envio2='T'");
    // The documents inserted above have a blank estado_envio, so they are not marked as sent. A
    // NULL there also leaves the row alone, because NOT IN then yields NULL.
    q.push_back(
        "UPDATE Nota_Modificatoria_Doc SET enviado='S' WHERE deleted=0 AND estado_envio NOT IN "
        "('','/','P') AND enviado<>'S'");

    // UPD_META
    q.push_back("UPDATE Meta SET estado='A' WHERE deleted=0 AND estado<>'U' AND estado<>'A'");
    // coalesce treats a missing initial quantity like 0. This is the fallback value; the next
    // statement replaces it where a modification recorded an older quantity.
    q.push_back(
        "UPDATE Meta SET cantidad_inicial=cantidad WHERE deleted=0 AND "
        "coalesce(cantidad_inicial,0)=0");
    // Shared by the value and the EXISTS test below, so both look at the same modifications. It
    // refers to the updated row by the table name Meta, as the UPDATE gives it no alias.
    const std::string first_old =
        "FROM Meta_Modificacion m WHERE m.deleted=0 AND m.cantidad_old>0 AND "
        "m.ano_eje=Meta.ano_eje AND m.sec_ejec=Meta.sec_ejec AND m.sec_func=Meta.sec_func";
    // Takes the old quantity of the earliest modification, with rowid settling equal secuencia. A
    // goal with cantidad 80 and modifications from 50 (secuencia 1) and 60 (secuencia 2) ends with
    // 50, even if it already had an initial quantity. Without the EXISTS, goals that have no
    // modification would be set to NULL.
    q.push_back("UPDATE Meta SET cantidad_inicial=(SELECT m.cantidad_old " + first_old +
                " ORDER BY m.secuencia, m.rowid LIMIT 1) WHERE deleted=0 AND EXISTS (SELECT 1 " +
                first_old + ")");
    q.push_back(
        "UPDATE Meta_Encargo SET estado='A',estado_envio='A' WHERE deleted=0 AND estado<>'U'");

    // UPD_TMP_META: the unit's active goals of the year, the last of each key winning.
    q.push_back("UPDATE Meta SET unidad_medida=unidad_med WHERE deleted=0 AND ano_eje=" + Y +
                " AND sec_ejec=" + U + " AND unidad_medida=''");
    // The goal's classification without its own number. Componente_Ejec is keyed by this chain,
    // Tmp_Meta by the chain and meta, so several goals can share one Componente_Ejec row.
    const std::vector<std::string> chain = {"ano_eje",      "sec_ejec", "funcion",   "programa",
                                            "sub_programa", "act_proy", "componente"};
    std::vector<std::string> goal_key = chain;
    goal_key.push_back("meta");
    // Queues an update of the rows that exist and an insert of those that do not, both reading the
    // same selection v, so the table ends with a live row for each key in v. Both texts carry
    // their own copy of the WITH clause because it lasts for one statement.
    const auto copies = [&](const std::string& table, const std::vector<std::string>& key,
                            const std::string& inserted_state) {
        // Columns found in both tables, in the target table's order. Names are compared exactly,
        // so a difference in case would leave a column out.
        std::vector<std::string> shared;
        const std::vector<std::string> goal = columns("Meta");
        for (const std::string& c : columns(table))
            for (const std::string& g : goal)
                if (c == g) shared.push_back(c);
        // The highest rowid stands for the last goal of a key: with the same key at rowids 12 and
        // 40, v holds row 40. Without this, one key could supply several rows to the insert.
        const std::string latest =
            "WITH v AS (SELECT * FROM Meta WHERE rowid IN (SELECT max(rowid) FROM Meta WHERE "
            "deleted=0 AND ano_eje=" +
            Y + " AND sec_ejec=" + U + " AND estado='A' GROUP BY " + joined(key) + ")) ";
        // Columns are copied by name except estado_envio, which takes the goal's estado and not
        // its estado_envio.
        std::string set;
        for (const std::string& c : shared)
            set +=
                (set.empty() ? "" : ",") + c + "=" + (c == "estado_envio" ? "v.estado" : "v." + c);
        q.push_back(latest + "UPDATE " + table + " AS t SET " + set +
                    " FROM v WHERE t.deleted=0 AND " + same(key, "t", "v"));
        // For new rows both states come from inserted_state. The values follow the order of
        // shared, which also gives the column list, so the two stay matched by position.
        std::string values;
        for (const std::string& c : shared)
            values += (values.empty() ? "" : ",") +
                      (c == "estado" || c == "estado_envio" ? inserted_state : "v." + c);
        q.push_back(latest + "INSERT INTO " + table + "(" + joined(shared) + ",deleted) SELECT " +
                    values + ",0 FROM v WHERE NOT EXISTS (SELECT 1 FROM " + table +
                    " t WHERE t.deleted=0 AND " + same(key, "t", "v") + ")");
    };
    // v holds goals whose estado is 'A', so v.estado here and the literal in the next call both
    // store 'A'.
    copies("Tmp_Meta", goal_key, "v.estado");
    copies("Componente_Ejec", chain, "'A'");

    // UPD_AREA, with deleted rows visible: each year's default branch revived or made.
    const std::string years =
        "(SELECT DISTINCT ano_eje,sec_ejec,nombre FROM Ejecutora WHERE deleted=0 AND sec_ejec=" +
        U + ")";
    // The three tables differ in the name of their code column, so it is chosen by table and the
    // two statements are written once.
    for (const char* t : {"Sub_Unidad", "Dependencia", "Centro_Gasto"}) {
        const std::string code = std::string(t) == "Sub_Unidad"    ? "sub_unidad"
                                 : std::string(t) == "Dependencia" ? "dependencia"
                                                                   : "centro_gasto";
        // There is no test on deleted, so a deleted '00' row is brought back and renamed after the
        // unit.
        q.push_back(std::string("UPDATE ") + t + " AS t SET deleted=0,nombre=e.nombre,estado='A' " +
                    "FROM " + years +
                    " e WHERE t.ano_eje=e.ano_eje AND t.sec_ejec=e.sec_ejec AND " + "t." + code +
                    "='00'");
        // The NOT EXISTS also looks at deleted rows, so a year whose '00' row was revived just
        // above gets no second one. Of three years with one '00' row present, two are inserted.
        q.push_back(
            std::string("INSERT INTO ") + t + "(ano_eje,sec_ejec," + code +
            ",nombre,estado,deleted) SELECT e.ano_eje,e.sec_ejec,'00',e.nombre,'A',0 FROM " +
            years + " e WHERE NOT EXISTS (SELECT 1 FROM " + t +
            " t WHERE t.ano_eje=e.ano_eje AND t.sec_ejec=e.sec_ejec AND t." + code + "='00')");
    }
    // The default area '0000' points to the '00' sub-unit, dependency and cost centre that the
    // loop above has revived or made for the same year.
    q.push_back(
        "UPDATE Area AS t SET deleted=0,nombre=e.nombre,estado='A',sub_unidad='00',"
        "dependencia='00',centro_gasto='00' FROM " +
        years + " e WHERE t.ano_eje=e.ano_eje AND t.sec_ejec=e.sec_ejec AND t.sec_area='0000'");
    q.push_back(
        "INSERT INTO Area(ano_eje,sec_ejec,sec_area,nombre,sub_unidad,dependencia,centro_gasto,"
        "estado,deleted) SELECT e.ano_eje,e.sec_ejec,'0000',e.nombre,'00','00','00','A',0 FROM " +
        years +
        " e WHERE NOT EXISTS (SELECT 1 FROM Area t WHERE t.ano_eje=e.ano_eje AND "
        "t.sec_ejec=e.sec_ejec AND t.sec_area='0000')");

    // UPD_CONVENIO_PROYECTO
    q.push_back(
        "UPDATE Convenio_Organismo SET deleted=0,nombre='Sin Organismo',estado='A' WHERE "
        "organismo='000'");
    // A SELECT without FROM gives one row, or none when the WHERE fails, so the constants are
    // inserted at most once. The existence test ignores the deletion mark, as the update before it
    // has revived a deleted row.
    q.push_back(
        "INSERT INTO Convenio_Organismo(organismo,nombre,estado,deleted) SELECT '000','Sin "
        "Organismo','A',0 WHERE NOT EXISTS (SELECT 1 FROM Convenio_Organismo WHERE "
        "organismo='000')");
    q.push_back(
        "UPDATE Convenio_Organismo_Fondo SET deleted=0,nombre='Sin Fondo',estado='A' WHERE "
        "organismo='000' AND fondo='000'");
    // A fund is known by organisation and fund together, so both codes are tested; another
    // organisation's '000' fund does not prevent the insert.
    q.push_back(
        "INSERT INTO Convenio_Organismo_Fondo(organismo,fondo,nombre,estado,deleted) SELECT "
        "'000','000','Sin Fondo','A',0 WHERE NOT EXISTS (SELECT 1 FROM Convenio_Organismo_Fondo "
        "WHERE organismo='000' AND fondo='000')");
    q.push_back(
        "UPDATE Convenio_Proyecto SET deleted=0,organismo='000',fondo='000',nombre='Sin "
        "Proyecto',estado='A' WHERE proyecto='000'");
    // The default project names organisation '000' and fund '000', which the statements above have
    // put in place.
    q.push_back(
        "INSERT INTO Convenio_Proyecto(proyecto,organismo,fondo,nombre,estado,deleted) SELECT "
        "'000','000','000','Sin Proyecto','A',0 WHERE NOT EXISTS (SELECT 1 FROM "
        "Convenio_Proyecto WHERE proyecto='000')");

    // DEL_ACT_PROY
    const std::string used =
        "EXISTS (SELECT 1 FROM Act_Proy a WHERE a.deleted=0 AND a.ano_eje=n.ano_eje AND "
        "a.act_proy=n.act_proy)";
    // Names with a code shorter than 6 characters are retired in two ways. If Act_Proy uses the
    // code in that year, the name stays with estado 'I'; if not, the next statement marks it
    // deleted. Code 1234 falls under one of the two, 123456 under neither.
    q.push_back(
        "UPDATE Act_Proy_Nombre AS n SET estado='I' WHERE n.deleted=0 AND "
        "length(trim(n.act_proy))<6 AND " +
        used);
    q.push_back(
        "UPDATE Act_Proy_Nombre AS n SET deleted=1 WHERE n.deleted=0 AND "
        "length(trim(n.act_proy))<6 AND NOT " +
        used);

    // UPD_PERSONA_ESTADO
    q.push_back(
        "UPDATE Persona SET estado='A' WHERE deleted=0 AND estado_envio='A' AND estado<>'A'");

    // UPD_PP_META: the distributed amount is the sum of the goal's expense lines.
    q.push_back(
        "UPDATE Pp_Meta AS g SET monto_distribuido=coalesce((SELECT sum(l.monto) FROM "
        "Pp_Formulacion_Gastos l WHERE l.deleted=0 AND l.ano_eje=g.ano_eje AND "
        "l.sec_ejec=g.sec_ejec AND l.tipo_presupuesto=g.tipo_presupuesto AND "
        "l.sec_meta=g.sec_meta),0) WHERE g.deleted=0 AND g.ano_eje=" +
        Y + " AND g.sec_ejec=" + U);

    // UPD_ACT_PROY_TMP: the installer sets no formulation year, so nothing is offered.

    // UPD_MCPP
    q.push_back(
        "UPDATE Padron_Persona AS p SET fecha_nacimiento=(SELECT l.fecha_nacimiento FROM "
        "Planilla l WHERE l.deleted=0 AND l.ano_eje='2006' AND l.sec_ejec=" +
        U +
        " AND l.tipo_documento=p.tipo_documento AND l.numero_documento=p.numero_documento AND "
        "l.fecha_nacimiento<>'' ORDER BY l.rowid LIMIT 1) WHERE p.deleted=0 AND "
        "p.fecha_nacimiento='' AND (SELECT l.fecha_nacimiento FROM Planilla l WHERE "
        "l.deleted=0 AND l.ano_eje='2006' AND l.sec_ejec=" +
        U +
        " AND l.tipo_documento=p.tipo_documento AND l.numero_documento=p.numero_documento AND "
        "l.fecha_nacimiento<>'' ORDER BY l.rowid LIMIT 1) NOT IN ('19010101')");
    // Gives inactive rows a reason where it is blank or '00'; reasons already recorded stay.
    q.push_back(
        "UPDATE Personal_Titular_Det SET motivo_inactivacion='01' WHERE deleted=0 AND "
        "estado='I' AND motivo_inactivacion IN ('','00')");
    q.push_back(
        "UPDATE Personal_Titular_Det SET fecha_registro='20060102' WHERE deleted=0 AND "
        "fecha_registro='' AND estado_envio='A'");
    // The flag is worked out from the live beneficiaries with the same unit and document, and just
    // for holders where it is blank; an existing 'S' or 'N' is not recalculated.
    q.push_back(
        "UPDATE Personal_Titular AS t SET tiene_beneficiario=CASE WHEN EXISTS (SELECT 1 FROM "
        "Personal_Beneficiario b WHERE b.deleted=0 AND b.sec_ejec=t.sec_ejec AND "
        "b.tipo_documento=t.tipo_documento AND b.numero_documento=t.numero_documento) THEN 'S' "
        "ELSE 'N' END WHERE t.deleted=0 AND t.tiene_beneficiario=''");
    // Key of a holder. With the three labour columns added it is the key that ties a detail row to
    // its amounts.
    const std::vector<std::string> titular = {"sec_ejec", "tipo_documento", "numero_documento"};
    std::vector<std::string> labour = titular;
    for (const char* c : {"situacion_laboral", "regimen_laboral", "condicion_laboral"})
        labour.push_back(c);
    // Written for the alias d, which the two statements that use it give to Personal_Titular_Det.
    const std::string no_labour =
        "(d.situacion_laboral='' OR d.regimen_laboral='' OR d.condicion_laboral='')";
    // The amounts go before their details. This statement finds them through live detail rows, so
    // if the next one ran first, the amounts would have no live detail to match and would remain.
    q.push_back(
        "UPDATE Personal_Titular_Det_Monto AS m SET deleted=1 WHERE m.deleted=0 AND EXISTS "
        "(SELECT 1 FROM Personal_Titular_Det d WHERE d.deleted=0 AND " +
        no_labour + " AND " + same(labour, "d", "m") + ")");
    q.push_back("UPDATE Personal_Titular_Det AS d SET deleted=1 WHERE d.deleted=0 AND " +
                no_labour);
    // Persons with a blank document type or number. It is read afresh by the three statements
    // below, so the persons themselves must stay live until those are done.
    const std::string undocumented =
        "(SELECT tipo_documento,numero_documento FROM Padron_Persona WHERE deleted=0 AND "
        "(tipo_documento='' OR numero_documento=''))";
    // Joins such a person, x, to the unit's live holder, t, with the same document columns, blank
    // ones included.
    const std::string holder_of = "t.deleted=0 AND t.sec_ejec=" + U +
                                  " AND t.tipo_documento=x.tipo_documento AND "
                                  "t.numero_documento=x.numero_documento";
    // First of four deletions that go from the bottom up: amounts, details, holders, persons. Each
    // finds its rows through live rows of the levels above it, here person to holder to detail to
    // amount. Run from the top down, the upper rows would be marked already and the lower ones
    // left live.
    q.push_back(
        "UPDATE Personal_Titular_Det_Monto AS m SET deleted=1 WHERE m.deleted=0 AND "
        "EXISTS (SELECT 1 FROM " +
        undocumented + " x JOIN Personal_Titular t ON " + holder_of +
        " JOIN Personal_Titular_Det d ON d.deleted=0 AND " + same(titular, "d", "t") + " WHERE " +
        same(labour, "d", "m") + ")");
    // Details of the same holders, now that their amounts are marked; the holder must still be
    // live for this join.
    q.push_back(
        "UPDATE Personal_Titular_Det AS d SET deleted=1 WHERE d.deleted=0 AND EXISTS "
        "(SELECT 1 FROM " +
        undocumented + " x JOIN Personal_Titular t ON " + holder_of + " WHERE " +
        same(titular, "d", "t") + ")");
    q.push_back("UPDATE Personal_Titular AS t SET deleted=1 WHERE EXISTS (SELECT 1 FROM " +
                undocumented + " x WHERE " + holder_of + ")");
    // Comes last because the three deletions above start from these rows. It covers the whole
    // table, while the holders were limited to the unit.
    q.push_back(
        "UPDATE Padron_Persona SET deleted=1 WHERE deleted=0 AND (tipo_documento='' OR "
        "numero_documento='')");

    // UPD_HT_EVAL
    for (const char* t : {"Tmp_Ht_Ev_Gasto", "Tmp_Ht_Ev_Ingreso", "Tmp_Control_Evaluacion"})
        q.push_back(std::string("UPDATE ") + t +
                    " SET semestre='2' WHERE deleted=0 AND ano_eje='2005' AND semestre=''");

    // UPD_TABLAS_MEP
    const std::string element = "sec_ejec,proyecto,grupo_gasto,categ_gasto,elemento_gasto";
    // Holds the same five columns, in the same order, as the text in element. The inserts pair the
    // one as column list with the other as values, so a change has to be made in both.
    const std::vector<std::string> element_key = {"sec_ejec", "proyecto", "grupo_gasto",
                                                  "categ_gasto", "elemento_gasto"};
    // Gives each expense element a default child '00' with the element's name. The min(rowid) test
    // takes one source row when an element occurs twice, so it cannot yield two children.
    q.push_back("INSERT INTO Proyecto_Especifica_Gasto(" + element +
                ",especifica_gasto,nombre,deleted) SELECT " + joined(element_key, "e.") +
                ",'00',e.nombre,0 FROM Proyecto_Elemento_Gasto e WHERE e.deleted=0 AND "
                "e.rowid=(SELECT min(x.rowid) FROM Proyecto_Elemento_Gasto x WHERE x.deleted=0 "
                "AND " +
                same(element_key, "x", "e") +
                ") AND NOT EXISTS (SELECT 1 FROM Proyecto_Especifica_Gasto s WHERE s.deleted=0 "
                "AND " +
                same(element_key, "s", "e") + " AND s.especifica_gasto='00')");
    // The same one level down: the child '00' gets its own default child '0000', again once per
    // element and where no live one exists.
    q.push_back("INSERT INTO Proyecto_Sub_Especifica_Gasto(" + element +
                ",especifica_gasto,sub_especifica_gasto,nombre,deleted) SELECT " +
                joined(element_key, "e.") +
                ",'00','0000',e.nombre,0 FROM Proyecto_Elemento_Gasto e WHERE e.deleted=0 AND "
                "e.rowid=(SELECT min(x.rowid) FROM Proyecto_Elemento_Gasto x WHERE x.deleted=0 "
                "AND " +
                same(element_key, "x", "e") +
                ") AND NOT EXISTS (SELECT 1 FROM Proyecto_Sub_Especifica_Gasto s WHERE "
                "s.deleted=0 AND " +
                same(element_key, "s", "e") +
                " AND s.especifica_gasto='00' AND s.sub_especifica_gasto='0000')");
    // Moves rows without a specific onto the default codes made above. Both columns have to be
    // blank; a row with one of them filled is left as it is.
    for (const char* t : {"Proyecto_Detalle", "Proyecto_Presupuesto", "Proyecto_Presupuesto_Pad",
                          "Proyecto_Acumulado", "Proyecto_Meta_Fisica_Det", "Proyecto_Nota",
                          "Proyecto_Interfase", "Pry_Ht_Informe_Det"})
        q.push_back(std::string("UPDATE ") + t +
                    " SET especifica_gasto='00',sub_especifica_gasto='0000' WHERE deleted=0 AND "
                    "especifica_gasto='' AND sub_especifica_gasto=''");

    // UPD_USERS: regional installations only, once.
    if (tipo_unidad == "R")
        q.push_back(
            "UPDATE Users SET cmenu_id=CASE cmenu_id WHEN '21' THEN '28' ELSE '29' END WHERE "
            "deleted=0 AND cmenu_id IN ('21','22') AND NOT EXISTS (SELECT 1 FROM Users WHERE "
            "deleted=0 AND cmenu_id IN ('28','29'))");
    return q;
}

// Queries of one value each over the tables these actions write, run on both sides after the
// refresh (ours copied into SQLite the way the peer was loaded): the two must agree. Dates are
// left out (the copy carries them as blanks).
std::vector<std::string> refresh_plan_checks() {
    std::vector<std::string> q;
    // Appends one single-value query over live rows. live("Meta", "count(*)", "estado='A'") gives
    // SELECT count(*) FROM Meta WHERE deleted=0 AND estado='A'; without the third argument the
    // whole live table is measured.
    const auto live = [&](const std::string& table, const std::string& what = "count(*)",
                          const std::string& when = "") {
        q.push_back("SELECT " + what + " FROM " + table + " WHERE deleted=0" +
                    (when.empty() ? "" : " AND " + when));
    };
    live("Justificacion");
    // total() gives 0.0 where sum() would give NULL for no rows, so an empty table still compares
    // as a number. A row with NULL in one of the three columns adds nothing.
    live("Justificacion_Detalle", "total(monto_nacional+monto_extranjero+tipo_cambio)");
    // Counts the sections that have a document, one query per column, which shows how many were
    // filled but not with which document.
    live("Nota_Modificatoria_Sec", "count(*)", "sec_doc<>''");
    live("Nota_Modificatoria_Sec", "count(*)", "sec_doc_r<>''");
    live("Nota_Modificatoria_Sec", "count(*)", "estado='A' AND estado_envio2='A'");
    live("Nota_Modificatoria_Doc");
    live("Nota_Modificatoria_Doc", "count(*)", "enviado='S'");
    live("Nota_Modificatoria_Doc_Sec", "count(*)", "estado='A'");
    live("Meta", "count(*)", "estado='A'");
    // The sum reflects both the fallback from cantidad and the quantities taken from
    // modifications.
    live("Meta", "total(cantidad_inicial)");
    live("Meta_Encargo", "count(*)", "estado='A' AND estado_envio='A'");
    live("Tmp_Meta");
    live("Tmp_Meta", "count(*)", "estado='A' AND estado_envio='A'");
    live("Componente_Ejec");
    // Covers the default rows that were revived or inserted, which carry estado 'A', together with
    // the other active rows.
    for (const char* t : {"Sub_Unidad", "Dependencia", "Centro_Gasto", "Area", "Convenio_Organismo",
                          "Convenio_Organismo_Fondo", "Convenio_Proyecto"})
        live(t, "count(*)", "estado='A'");
    live("Act_Proy_Nombre");
    // Together with the count above, this separates the two outcomes for short codes: a deleted
    // name lowers the first number, a name set to 'I' raises this one.
    live("Act_Proy_Nombre", "count(*)", "estado='I'");
    live("Persona", "count(*)", "estado='A'");
    live("Pp_Meta", "total(monto_distribuido)");
    live("Padron_Persona");
    live("Personal_Titular", "count(*)", "tiene_beneficiario='S'");
    // This count and those of Padron_Persona, Personal_Titular_Det and Personal_Titular_Det_Monto
    // follow the four levels of the deletion chain, so rows left live on one level show up in that
    // level's number.
    live("Personal_Titular");
    live("Personal_Titular_Det", "count(*)", "motivo_inactivacion='01'");
    live("Personal_Titular_Det");
    live("Personal_Titular_Det_Monto");
    for (const char* t : {"Tmp_Ht_Ev_Gasto", "Tmp_Ht_Ev_Ingreso", "Tmp_Control_Evaluacion"})
        live(t, "count(*)", "semestre='2'");
    live("Proyecto_Especifica_Gasto");
    live("Proyecto_Sub_Especifica_Gasto");
    // The same eight tables as in the update of blank specifics; a table added there needs adding
    // here to be compared.
    for (const char* t : {"Proyecto_Detalle", "Proyecto_Presupuesto", "Proyecto_Presupuesto_Pad",
                          "Proyecto_Acumulado", "Proyecto_Meta_Fisica_Det", "Proyecto_Nota",
                          "Proyecto_Interfase", "Pry_Ht_Informe_Det"})
        live(t, "count(*)", "especifica_gasto='00' AND sub_especifica_gasto='0000'");
    // Asked for whatever the unit type. Where the menu step is not part of the script, it compares
    // the counts the tables already had.
    live("Users", "count(*)", "cmenu_id IN ('28','29')");
    return q;
}

}  // namespace zorp::bench
