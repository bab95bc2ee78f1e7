// The streaming scan of interchange files, segmented against sequential: the input (its first
// byte picks the segment size) is scanned in one piece and in segments on several threads, and
// both must agree on whether it parses and, when it does, on every row delivered.
#include "fuzz_support.h"

#include "libs/zpcorreo/xml_stream.h"

#include <cstdio>
#include <cstdlib>

using namespace zorp;

namespace {

std::string describe(const zpcorreo::XmlRow& row) {
    std::string out(row.name);
    for (const auto& a : row.attributes) out.append(" ").append(a.name).append("=").append(a.value);
    for (const auto& c : row.children) {
        out.append(" <").append(c.name).append(">").append(c.text);
        for (const auto& a : c.attributes)
            out.append(" ").append(a.name).append("=").append(a.value);
    }
    return out.append(row.has_child_nodes ? " +" : " -");
}

struct Scan {
    zpcorreo::ScanResult result;
    std::vector<std::string> rows;
};

Scan scan(std::string_view bytes, std::uint64_t segment) {
    Scan s;
    zpcorreo::ScanOptions o;
    o.wanted = [](std::string_view) { return true; };
    if (segment) {
        o.parallel_min_bytes = 0;
        o.segment_bytes = segment;
        o.on_restart = [&] { s.rows.clear(); };
    } else {
        o.parallel_min_bytes = ~std::uint64_t{0};
    }
    s.result = zpcorreo::scan_rows_in(
        bytes, o, [&](const zpcorreo::XmlRow& r) { s.rows.push_back(describe(r)); });
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::uint64_t segment = 16 + data[0] * 8;
    const Scan whole = scan(bytes, 0);
    const Scan parts = scan(bytes, segment);
    const bool same = whole.result.parsed == parts.result.parsed &&
                      (!whole.result.parsed || whole.rows == parts.rows);
    if (!same) {
        std::fprintf(stderr,
                     "sequential: parsed %d, %zu rows; segmented (%llu bytes): parsed %d, "
                     "%zu rows (%s / %s)\n",
                     whole.result.parsed, whole.rows.size(),
                     static_cast<unsigned long long>(segment), parts.result.parsed,
                     parts.rows.size(), whole.result.error.c_str(), parts.result.error.c_str());
        std::abort();
    }
    return 0;
}
