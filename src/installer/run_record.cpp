/*
 * Saves, loads and deletes the progress record of an upgrade, one per installation folder. The
 * version and the unit are UTF-8 in the file and cp1252 in memory, while the backup path is stored
 * byte for byte. Each write replaces the whole file, so callers pass a complete RunRecord.
 */
#include "installer/run_record.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <charconv>

namespace zorp::installer {
namespace {

std::string record_path(const std::string& installation) {
    return path::join(installation, kRunRecordFile);
}

// The temporaries of an atomic write of the record that a kill left behind.
void remove_stale_temporaries(const std::string& installation) {
    files::remove_matching(installation, std::string(kRunRecordFile) + ".*.tmp");
}

}  // namespace

std::optional<RunRecord> read_run_record(const std::string& installation) {
    const std::string file = record_path(installation);
    if (!path::is_file(file)) return std::nullopt;
    const std::string bytes = files::read(file);
    RunRecord r;
    bool marked = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        const std::string_view line = std::string_view(bytes).substr(at, end - at);
        at = end + 1;
        const std::size_t eq = line.find('=');
        // Lines without "=" and unknown keys are passed over; a missing key leaves RunRecord's
        // default.
        if (eq == std::string_view::npos) continue;
        // The split is at the first "=", so a backup path may contain more: "respaldo=/a=b" gives
        // "/a=b".
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "zorpinstall") marked = true;
        if (key == "respaldo") r.backup = std::string(value);
        if (key == "version") r.version = text::cp1252(value);
        if (key == "unidad") r.unit = text::cp1252(value);
        if (key == "desempaquetado") r.unpacked = value == "1";
        if (key == "pasos_terminados") {
            int n = 0;
            const auto res = std::from_chars(value.data(), value.data() + value.size(), n);
            // A count that cannot be parsed or is negative is not taken; left at 0, it makes a
            // resumed run repeat every step.
            if (res.ec == std::errc() && n >= 0) r.steps_done = n;
        }
    }
    // Also catches an empty file, which would otherwise read as a run with no progress.
    if (!marked)
        throw Error(err::kTableCorrupt,
                    "File " + text::cp1252(file) + " is not a record of an installer run");
    return r;
}

void write_run_record(const std::string& installation, const RunRecord& r) {
    const std::string bytes =
        "zorpinstall=1\nrespaldo=" + r.backup + "\nversion=" + text::utf8(r.version) +
        "\nunidad=" + text::utf8(r.unit) + "\ndesempaquetado=" + (r.unpacked ? "1" : "0") +
        "\npasos_terminados=" + std::to_string(r.steps_done) + "\n";
    remove_stale_temporaries(installation);
    files::write_atomic(record_path(installation), bytes);
}

void remove_run_record(const std::string& installation) {
    const std::string file = record_path(installation);
    remove_stale_temporaries(installation);
    // The folder is synced only when a record was there to remove.
    if (files::remove(file)) files::sync(path::parent(file));
}

}  // namespace zorp::installer
