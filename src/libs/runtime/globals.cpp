/*
 * Supplies the starting values that need code instead of a member default: the version text
 * converted to cp1252, and the folders and state codes of the XML engine's work variables.
 */
#include "libs/runtime/globals.h"

#include "platform/path.h"
#include "platform/text.h"

namespace zorp::runtime {

SystemGlobals::SystemGlobals() : gcversion(cp1252("Versión 4.9.9")) {}

void WorkVariables::start(const std::string& gcrutacli) {
    auto folder = [&](std::string_view rel) {
        return path::with_trailing_slash(path::join(gcrutacli, rel));
    };
    // Fields not assigned below keep what they held; release is what empties them.
    set = true;
    WCPathSnd = folder("XML/Send");
    WCPathRec = folder("XML/Receive");
    WCpathCor = folder("Correo");
    WCflagrenv = "M";
    WCflagenv = "N";
    WCflagtra = "T";
    WCflaganu = "Z";
    WCflagpen = "P";
    WCflagapr = "A";
    WCflagver = "V";
    WCflagrec = "R";
    WCflagpnd = "0";
    WCflagpro = "1";
}

}  // namespace zorp::runtime
