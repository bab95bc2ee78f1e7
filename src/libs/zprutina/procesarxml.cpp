// procesarxml: the common-data driver run by the maintenance object, through its own
// statement runner (a failing step goes to its error handler).
#include "libs/zpcorreo/procesarxml.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zprutina/zorp_rutina.h"

#include "platform/procedure.h"

#include <optional>

namespace zorp::zprutina {

void ZorpRutina::procesarxml() {
    ProcedureScope scope("procesarxml");
    // The objects keep no state: ones made here are the same engine and transmission object.
    std::optional<zpcorreo::Xml> own_xml;
    std::optional<zpcorreo::CorreoUE> own_correo;
    zpcorreo::Xml& xml = rt_.oCorreoXML ? *rt_.oCorreoXML : own_xml.emplace(rt_);
    zpcorreo::CorreoUE& correo = rt_.oCorreoUE ? *rt_.oCorreoUE : own_correo.emplace(rt_);
    Statements run = statements();
    zpcorreo::process_common_data(rt_, xml, correo, run);
}

}  // namespace zorp::zprutina
