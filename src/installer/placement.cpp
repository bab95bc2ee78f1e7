/*
 * Decides from a list of file names which ones a placement rule moves and where they go, without
 * moving anything. `plan_rule` picks the files, `count_rule` gives the rule's share of the
 * progress total, and `destination_folder` turns the rule's destino into a path inside the
 * installation. Rule fields are cp1252 and are converted to UTF-8 before they are used in masks
 * and paths.
 */
#include "installer/placement.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zorp::installer {
namespace {

// Keeps the order of `names`. `containing` is a plain substring test on top of the mask, skipped
// when empty.
std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& mask,
                                  std::string_view containing = {}) {
    std::vector<std::string> out;
    for (const std::string& n : names) {
        if (!path::match_mask(mask, n)) continue;
        if (!containing.empty() && n.find(containing) == std::string::npos) continue;
        out.push_back(n);
    }
    return out;
}

bool is(std::string_view value, std::string_view what) {
    return text::iequal(value, what);
}

// The mask of an "*.xml" rule's move for flags "1", "3", "4"; "" for others.
std::string xml_mask(std::string_view flag, std::string_view sec, std::string_view tipo) {
    // For sec "001234" and tipo "M", flag "1" gives `sys_cont_001234_M*.xml` and flag "4" gives
    // `ftdma001234*.xml`; flag "3" ignores both.
    if (flag == "1") return "sys_cont_" + utf8(sec) + "_" + utf8(tipo) + "*.xml";
    if (flag == "3") return "ftdma005000*.xml";
    if (flag == "4") return "ftdma" + utf8(sec) + "*.xml";
    return {};
}

}  // namespace

RulePlan plan_rule(const PlacementRule& rule, const std::vector<std::string>& temp_files,
                   std::string_view sec_ejec, std::string_view tipo_ue) {
    RulePlan plan;
    plan.destino = rule.destino;
    if (is(rule.extension, "*.exe")) {
        if (is(rule.tipo_arch, "InstMsiA")) {
            plan.files = matching(temp_files, "InstMsiA*.exe");
        } else {
            plan.files = matching(temp_files, "zorp*.exe");
            plan.to_installation = true;
            plan.destino.clear();
        }
    } else if (is(rule.extension, "*.xml")) {
        // Handled outside `xml_mask` because it needs a mask and a substring together. An unknown
        // flag selects nothing; it does not fall back to all xml files.
        if (rule.flag_xml == "2")
            plan.files = matching(temp_files, "sys_*.xml", "005000");
        else if (std::string mask = xml_mask(rule.flag_xml, sec_ejec, tipo_ue); !mask.empty())
            plan.files = matching(temp_files, mask);
    } else if (!rule.extension.empty()) {
        plan.files = matching(temp_files, utf8(rule.extension));
    }
    return plan;
}

long count_rule(const PlacementRule& rule, const std::vector<std::string>& temp_files,
                std::string_view sec_ejec, std::string_view tipo_ue) {
    // Deliberately wider than the plan: `setup.exe` is counted though `plan_rule` does not move
    // it. Likewise `sys15000.xml` counts below under flag "2" but is not moved. If a mask changes
    // in `plan_rule`, this one must still cover it.
    if (is(rule.extension, "*.exe")) return static_cast<long>(matching(temp_files, "*.exe").size());
    if (is(rule.extension, "*.xml")) {
        if (rule.flag_xml == "2")
            return static_cast<long>(matching(temp_files, "sys*5000*.xml").size());
        std::string mask = xml_mask(rule.flag_xml, sec_ejec, tipo_ue);
        return mask.empty() ? 0 : static_cast<long>(matching(temp_files, mask).size());
    }
    return static_cast<long>(plan_rule(rule, temp_files, sec_ejec, tipo_ue).files.size());
}

std::string destination_folder(const std::string& installation, std::string_view destino) {
    const std::string rel = path::slashes(utf8(destino));
    if (rel.empty()) return path::with_trailing_slash(installation);
    // The second test catches drive forms such as `C:\x`, which do not begin with a slash.
    bool escapes = path::is_absolute(rel) || (rel.size() >= 2 && rel[1] == ':') ||
                   !path::is_within(installation, path::concat(installation, rel));
    // A ".." component is refused even where the path would end up inside again, as in `a\..\b`.
    for (const std::string& c : path::components(rel))
        if (c == "..") escapes = true;
    if (escapes)
        throw PackageFault(err::kAccessDenied,
                           cp1252("Regla de sys_empaquetados rechazada: el destino \"") +
                               std::string(destino) +
                               cp1252("\" debe ser una carpeta dentro de la instalación."));
    return path::with_trailing_slash(path::join(installation, rel));
}

}  // namespace zorp::installer
