/*
 * Turns catalogue texts into typed field values and generates rows as such texts. A generated row
 * depends only on its number and on what the constructor was given, so rows can be asked for in
 * any order and come out the same. Key columns take the digits of a counter, which keeps keys
 * distinct up to the capacity; the other columns draw on a hash of seed, table, row and column,
 * apart from the year and unit columns, which repeat the given values.
 */
#include "tools/refinst/rows.h"

#include "platform/calendar.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zorp::refinst {

using engine::Value;

namespace {

// Stops at the end of the text, so a short text gives a shorter number. The characters must be
// digits, as nothing checks them.
int digits_at(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n && i < s.size(); ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// Each step can be undone (an addition, shifts with xor, products with odd numbers), so different
// inputs never give the same output. The arithmetic wraps at 64 bits; another constant would
// change the generated data.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Letters are lowered first, so the case of a table's name does not change its rows. The cast
// keeps a byte above 127 from spreading its sign over the high bits.
std::uint64_t hash_text(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(text::lower(c))) * 1099511628211ull;
    return h;
}

// A number longer than `width` comes back whole: 7 in width 4 gives 0007, but 12345 stays 12345.
// Callers that need a limit cut the text themselves.
std::string padded(std::uint64_t v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

constexpr const char* kWords[] = {"Servicio", "Gasto",    "Ingreso",  "Proyecto", "Meta",
                                  "Obra",     "Programa", "Registro", "Contrato", "Partida",
                                  "Fondo",    "Cuenta",   "Bien",     "Persona",  "Tramo"};

}  // namespace

Value value_of(const engine::dbc::ColumnSpec& c, std::string_view t) {
    switch (c.type) {
        case 'C':
            return Value::character(cp1252(std::string(t)));
        case 'M':
            return Value::memo(cp1252(std::string(t)));
        case 'N':
        case 'F':
            return Value::numeric(t.empty() ? 0 : std::strtod(std::string(t).c_str(), nullptr),
                                  c.width, c.decimals);
        case 'I':
            return Value::integer(t.empty() ? 0 : std::atoi(std::string(t).c_str()));
        case 'B':
            return Value::dbl(t.empty() ? 0 : std::strtod(std::string(t).c_str(), nullptr));
        case 'Y':
            return Value::currency(t.empty() ? 0 : std::strtod(std::string(t).c_str(), nullptr));
        case 'L':
            return Value::logical(!t.empty() && (t[0] == 'T' || t[0] == 't'));
        case 'D':
            if (t.size() < 8) return Value::date({});
            return Value::date(
                {jdn_from_civil(digits_at(t, 0, 4), digits_at(t, 4, 2), digits_at(t, 6, 2))});
        case 'T': {
            if (t.size() < 8) return Value::datetime({});
            // The time needs all 17 characters, otherwise it is midnight. For 20260105 10:30:00 it
            // is (10 * 60 + 30) * 60 = 37800 seconds, or 37800000 milliseconds.
            const int ms =
                t.size() >= 17
                    ? ((digits_at(t, 9, 2) * 60 + digits_at(t, 12, 2)) * 60 + digits_at(t, 15, 2)) *
                          1000
                    : 0;
            return Value::datetime(
                {jdn_from_civil(digits_at(t, 0, 4), digits_at(t, 4, 2), digits_at(t, 6, 2)), ms});
        }
        default:
            return Value::character(std::string(t));
    }
}

// The columns are kept by reference, so the caller's vector must outlive the maker.
RowMaker::RowMaker(std::string_view table, const std::vector<engine::dbc::ColumnSpec>& columns,
                   const std::vector<std::string>& key_columns, std::uint64_t seed,
                   std::string year, std::string sec_ejec)
    : columns_(columns), year_(std::move(year)), sec_ejec_(std::move(sec_ejec)) {
    table_hash_ = mix(seed ^ hash_text(table));
    // The counter runs over the key's columns from the last one back; the year and the unit
    // keep their values unless nothing else can vary.
    std::vector<int> fixed;
    for (auto it = key_columns.rbegin(); it != key_columns.rend(); ++it) {
        for (std::size_t f = 0; f < columns_.size(); ++f) {
            if (!text::iequal(columns_[f].name, *it)) continue;
            const auto& c = columns_[f];
            const bool keeps = text::iequal(c.name, "ano_eje") || text::iequal(c.name, "sec_ejec");
            // A key column of another type, a date for instance, carries no counter: its values
            // come from the hash and add nothing to the capacity.
            if (c.type != 'C' && c.type != 'N') break;
            (keeps ? fixed : key_order_).push_back(static_cast<int>(f));
            break;
        }
    }
    if (key_order_.empty()) key_order_ = fixed;
    for (int f : key_order_) {
        const auto& c = columns_[static_cast<std::size_t>(f)];
        // The digits before the decimal point: a numeric column of width 10 with 2 decimals has 7.
        // At most nine are used.
        const int w = c.type == 'N' ? c.width - (c.decimals ? c.decimals + 1 : 0) : c.width;
        std::uint64_t r = 1;
        for (int i = 0; i < std::min(w, 9); ++i) r *= 10;
        radix_.push_back(r);
        // The division is tested before multiplying, so the product cannot overflow and stops at
        // 2^40. Keys of widths 4 and 2 give 100 * 10000 = 1000000; without a usable key column the
        // capacity stays 1.
        capacity_ = capacity_ > (1ull << 40) / r ? (1ull << 40) : capacity_ * r;
    }
}

std::string RowMaker::value(std::size_t f, std::uint64_t n) {
    const auto& c = columns_[f];
    // The key's counter digits.
    std::uint64_t rest = n + 1;
    // The counter is split like a number with a different base per column, last key column first.
    // With keys of widths 4 and 2, row 0 gives 0000 and 01, and row 99 gives 0001 and 00. This
    // comes before the year and unit tests below, because those columns carry the counter when the
    // key has no others.
    for (std::size_t k = 0; k < key_order_.size(); ++k) {
        if (static_cast<std::size_t>(key_order_[k]) == f) {
            const std::uint64_t digit = rest % radix_[k];
            const int w = c.type == 'N' ? c.width - (c.decimals ? c.decimals + 1 : 0) : c.width;
            return padded(digit, std::min(w, 9));
        }
        rest /= radix_[k];
    }
    if (c.type == 'C' && text::iequal(c.name, "ano_eje")) return year_;
    if (c.type == 'C' && text::iequal(c.name, "sec_ejec")) return sec_ejec_;
    const std::uint64_t h = mix(table_hash_ ^ mix(n * 131 + f));
    switch (c.type) {
        case 'C':
        case 'M': {
            // `padded` does not shorten, so the cut is needed: 123456789 in width 4 becomes 1234,
            // while width 12 gets three leading zeros.
            if (c.type == 'C' && c.width <= 12)
                return padded(h % 1000000000ull, c.width)
                    .substr(0, static_cast<std::size_t>(c.width));
            std::string s =
                std::string(kWords[h % std::size(kWords)]) + " " + std::to_string(n + 1);
            return c.type == 'C' ? s.substr(0, static_cast<std::size_t>(c.width)) : s;
        }
        case 'N':
        case 'F':
        case 'Y':
        case 'B': {
            // One place fewer than the column holds, but at least one digit and at most nine:
            // width 10 with 2 decimals gives 10 - 3 - 1 = 6, so values stay below 1000000.
            const int whole = std::min(c.width - (c.decimals ? c.decimals + 1 : 0) - 1, 9);
            std::uint64_t top = 1;
            for (int i = 0; i < std::max(whole, 1); ++i) top *= 10;
            char buf[48];
            std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(h % top),
                          static_cast<unsigned long long>((h >> 20) % 100));
            return c.decimals ? buf : std::to_string(h % top);
        }
        case 'I':
            return std::to_string(h % 100000);
        case 'L':
            return h & 1 ? "T" : "F";
        case 'D':
        case 'T': {
            // The offset runs from 0 to 359 days after 1 January, so the date never leaves the
            // year.
            const CivilDate d = civil_from_jdn(jdn_from_civil(std::atoi(year_.c_str()), 1, 1) +
                                               static_cast<int>(h % 360));
            char buf[24];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
            std::string s = buf;
            if (c.type == 'T') s += " 10:30:00";
            return s;
        }
        default:
            return "";
    }
}

std::vector<std::string> RowMaker::row(std::uint64_t n) {
    std::vector<std::string> out;
    out.reserve(columns_.size());
    for (std::size_t f = 0; f < columns_.size(); ++f) out.push_back(value(f, n));
    return out;
}

}  // namespace zorp::refinst
