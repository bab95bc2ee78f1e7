// DBF header: validation on read, layout and encoding for new tables.
#include "engine/format/dbf.h"

#include "engine/format/bytes.h"
#include "platform/calendar.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zorp::engine::format {
namespace {

constexpr std::size_t kPrefix = 32;
constexpr std::size_t kDescriptor = 32;
constexpr std::size_t kBacklink = 263;
constexpr char kTerminator = 0x0D;

[[noreturn]] void corrupt(const io::File& file, const std::string& problem) {
    throw Error(err::kTableCorrupt, text::cp1252(file.name()) + ": " + problem);
}

bool known_version(std::uint8_t v) {
    switch (v) {
        case 0x30:
        case 0x31:
        case 0x32:  // FoxPro flavour
        case 0x03:
        case 0x83:
        case 0xF5:  // dBASE III, dBASE III with memo, FoxPro 2 with memo
        case 0xFB:
        case 0x43:
        case 0x8B:  // FoxPro without memo, dBASE IV variants
            return true;
        default:
            return false;
    }
}

int fixed_width(char type) {
    switch (type) {
        case 'D':
        case 'T':
        case 'B':
        case 'Y':
            return 8;
        case 'L':
            return 1;
        case 'M':
        case 'G':
        case 'I':
        case 'W':
        case 'P':
            return 4;
        default:
            return 0;
    }
}

bool known_type(char t) {
    return std::string_view("CNFDTLMGIBYVQWP0").find(t) != std::string_view::npos;
}

// Every later access reads and writes a field by its type's width (8 bytes for a B, Y or T
// value, 4 for an I value or a binary memo pointer), so a descriptor that declares another
// width would move those accesses outside the field; digits and decimals bound STR's output.
std::string width_problem(const Field& f) {
    const std::string width = "width " + std::to_string(f.width);
    if (f.width == 0) return "has width 0";
    switch (f.type) {
        case 'N':
        case 'F':
            if (f.width > 20) return "has " + width + " (1 to 20)";
            if (f.decimals > 18 || (f.decimals > 0 && f.decimals >= f.width))
                return "has " + std::to_string(f.decimals) + " decimals for " + width;
            return {};
        case 'B':
            if (f.decimals > 18) return "has " + std::to_string(f.decimals) + " decimals (0 to 18)";
            break;
        case 'M':
        case 'G':
        case 'W':
        case 'P':  // a binary block number, or ten digits in the older flavours
            if (f.width != 4 && f.width != 10) return "has " + width + " (4 or 10)";
            return {};
        default:
            break;
    }
    const int fixed = fixed_width(f.type);
    if (fixed != 0 && f.width != fixed)
        return "has " + width + " (" + std::to_string(fixed) + " for its type)";
    return {};
}

int window_year(int yy) {
    return yy >= 90 ? 1900 + yy : 2000 + yy;
}

void assign_bits(DbfHeader& h) {
    int bit = 0;
    for (Field& f : h.fields) {
        f.null_bit = f.varlen_bit = -1;
        if (f.type == 'V' || f.type == 'Q') f.varlen_bit = bit++;
        if (f.nullable()) f.null_bit = bit++;
    }
}

int bits_needed(const DbfHeader& h) {
    int bits = 0;
    for (const Field& f : h.fields) bits += (f.type == 'V' || f.type == 'Q') + f.nullable();
    return bits;
}

}  // namespace

FieldSpec Field::spec() const {
    FieldSpec s;
    s.name = name;
    s.long_name = long_name;
    s.type = type;
    s.width = width;
    s.decimals = decimals;
    s.nullable = nullable();
    s.binary = binary() && (type == 'C' || type == 'M');
    s.autoincrement = autoincrement();
    s.autoinc_next = autoinc_next;
    s.autoinc_step = autoinc_step ? autoinc_step : 1;
    return s;
}

bool DbfHeader::has_memo_fields() const {
    return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.is_memo(); });
}

int DbfHeader::field_index(std::string_view name) const {
    // A long name may be spelt like another field's DBF name (`indicador2` beside the field
    // the clash rule stored as INDICADOR2): the long names are the table's own, they win.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].long_name.empty() && text::iequal(fields[i].long_name, name))
            return static_cast<int>(i);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (text::iequal(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

std::string code_page_name(std::uint8_t mark) {
    switch (mark) {
        case 0x01:
            return "cp437";
        case 0x02:
            return "cp850";
        case 0x03:
            return "cp1252";
        case 0x64:
            return "cp852";
        case 0x65:
            return "cp866";
        case 0xC8:
            return "cp1250";
        case 0xC9:
            return "cp1251";
        case 0xCA:
            return "cp1254";
        case 0xCB:
            return "cp1253";
        case 0x7D:
            return "cp1255";
        case 0x7E:
            return "cp1256";
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "mark 0x%02X", mark);
            return buf;
        }
    }
}

int code_page_number(std::uint8_t mark) {
    static constexpr std::pair<std::uint8_t, int> kMarks[] = {
        {0x00, 1252}, {0x03, 1252}, {0x01, 437},  {0x02, 850},  {0x64, 852},  {0x65, 866},
        {0xC8, 1250}, {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253}, {0x7D, 1255}, {0x7E, 1256}};
    for (const auto& [m, cp] : kMarks)
        if (m == mark) return text::code_page_known(cp) ? cp : 0;
    return 0;
}

int text_code_page(const DbfHeader& h, const Field& f) {
    const bool text = f.type == 'C' || f.type == 'V' || f.type == 'M';
    const int cp = code_page_number(h.code_page);
    return text && !f.binary() && cp != 0 ? cp : text::kEngineCodePage;
}

std::string dbf_field_name(std::string_view long_name, const std::vector<std::string>& taken) {
    auto free = [&](const std::string& n) {
        return std::none_of(taken.begin(), taken.end(),
                            [&](const std::string& t) { return text::upper(t) == n; });
    };
    std::string n = text::upper(long_name.substr(0, 10));
    for (int k = 2; !free(n); ++k) {
        const std::string counter = std::to_string(k);
        n = text::upper(long_name.substr(0, 10 - counter.size())) + counter;
    }
    return n;
}

bool could_be_dbf_name(std::string_view long_name, std::string_view dbf) {
    const std::string d = text::upper(dbf);
    if (text::upper(long_name.substr(0, 10)) == d) return true;
    std::size_t digits = 0;
    while (digits < d.size() && std::isdigit(static_cast<unsigned char>(d[d.size() - 1 - digits])))
        ++digits;
    if (digits == 0 || digits == d.size() || d[d.size() - digits] == '0') return false;
    return text::upper(long_name.substr(0, 10 - digits)) == d.substr(0, d.size() - digits);
}

DbfHeader read_header(io::File& file) {
    const std::uint64_t file_size = file.size();
    char prefix[kPrefix];
    if (file.read_at(0, prefix, kPrefix) != kPrefix) corrupt(file, "too short for a table header");

    DbfHeader h;
    h.version = static_cast<std::uint8_t>(prefix[0]);
    if (!known_version(h.version))
        corrupt(file, "not a table (type byte " + std::to_string(h.version) + ")");
    h.update_year = window_year(static_cast<unsigned char>(prefix[1]) % 100);
    h.update_month = static_cast<unsigned char>(prefix[2]);
    h.update_day = static_cast<unsigned char>(prefix[3]);
    h.record_count = get_le32(prefix + 4);
    h.header_length = get_le16(prefix + 8);
    h.record_length = get_le16(prefix + 10);
    h.table_flags = static_cast<std::uint8_t>(prefix[28]);
    h.code_page = static_cast<std::uint8_t>(prefix[29]);

    if (h.header_length < kPrefix + 1)
        corrupt(file, "header length " + std::to_string(h.header_length) + " is too small");
    if (h.header_length > file_size)
        corrupt(file, "header length " + std::to_string(h.header_length) +
                          " is beyond the end of the file");
    if (h.record_length < 1) corrupt(file, "record length is 0");

    std::string bytes(h.header_length, '\0');
    file.read_at(0, bytes.data(), bytes.size());

    const bool fox = h.foxpro_flavour();
    std::size_t pos = kPrefix;
    std::uint32_t running = 1;
    for (;;) {
        if (pos >= bytes.size())
            corrupt(file, "field descriptors run past the header (no terminator)");
        if (bytes[pos] == kTerminator) break;
        if (pos + kDescriptor > bytes.size())
            corrupt(file, "field descriptors run past the header");
        const char* d = bytes.data() + pos;
        Field f;
        f.name.assign(d, strnlen(d, 11));
        f.type = text::upper(d[11]);
        f.offset = get_le32(d + 12);
        f.width = static_cast<unsigned char>(d[16]);
        f.decimals = static_cast<unsigned char>(d[17]);
        f.flags = fox ? static_cast<std::uint8_t>(d[18]) : 0;
        f.autoinc_next = static_cast<std::int32_t>(get_le32(d + 19));
        f.autoinc_step = static_cast<std::uint8_t>(d[23]);
        if (f.name.empty())
            corrupt(file, "field " + std::to_string(h.fields.size() + 1) + " has no name");
        if (!known_type(f.type))
            corrupt(file, "field " + f.name + " has unknown type '" + std::string(1, d[11]) + "'");
        if (std::string bad = width_problem(f); !bad.empty())
            corrupt(file, "field " + f.name + " (type " + std::string(1, f.type) + ") " + bad);
        // dBASE III files keep no offsets; FoxPro files do (and some writers leave them 0).
        if (!fox || f.offset == 0) f.offset = running;
        if (f.offset + std::uint64_t(f.width) > h.record_length)
            corrupt(file, "field " + f.name + " lies outside the record (offset " +
                              std::to_string(f.offset) + ", width " + std::to_string(f.width) +
                              ", record length " + std::to_string(h.record_length) + ")");
        running = f.offset + f.width;
        if (f.type == '0' || (f.system() && text::upper(f.name) == "_NULLFLAGS")) {
            f.type = '0';
            h.null_flags = f;
        } else {
            h.fields.push_back(std::move(f));
        }
        pos += kDescriptor;
    }
    assign_bits(h);
    const int bits = bits_needed(h);
    if (bits > 0 && (!h.null_flags || h.null_flags->width * 8 < bits))
        corrupt(file, "the null flags field is missing or too small for the nullable fields");

    const std::size_t backlink_at = pos + 1;
    if (fox && backlink_at + kBacklink <= bytes.size()) {
        const char* b = bytes.data() + backlink_at;
        h.backlink.assign(b, strnlen(b, kBacklink));
    }

    if (h.data_end() > file_size) {
        const std::uint64_t room = (file_size - h.header_length) / h.record_length;
        corrupt(file, "record count " + std::to_string(h.record_count) +
                          " is beyond the end of the file (room for " + std::to_string(room) +
                          " records)");
    }
    return h;
}

std::uint32_t read_record_count(io::File& file) {
    char b[4];
    if (file.read_at(4, b, 4) != 4) corrupt(file, "too short for a table header");
    return get_le32(b);
}

DbfHeader layout(const std::vector<FieldSpec>& specs, const std::string& table,
                 const CivilDate& updated) {
    auto bad = [&](const FieldSpec& s, const std::string& why) {
        throw Error(err::kGeneric, "table " + table + ", field " + s.name + ": " + why);
    };
    if (specs.empty()) throw Error(err::kGeneric, "table " + table + " needs at least one field");
    if (specs.size() > 255)
        throw Error(err::kGeneric, "table " + table + " has more than 255 fields");
    DbfHeader h;
    h.version = 0x30;
    std::uint32_t offset = 1;
    for (const FieldSpec& s : specs) {
        Field f;
        f.name = text::upper(s.name);
        f.type = text::upper(s.type);
        if (f.name.empty() || f.name.size() > 10) bad(s, "a name has 1 to 10 characters");
        if (std::isdigit(static_cast<unsigned char>(f.name[0])) ||
            !std::all_of(f.name.begin(), f.name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
            }))
            bad(s, "a name has letters, digits and '_' and does not start with a digit");
        if (f.name == "_NULLFLAGS") bad(s, "the name is reserved");
        if (std::any_of(h.fields.begin(), h.fields.end(),
                        [&](const Field& o) { return o.name == f.name; }))
            bad(s, "the name is used twice");
        f.long_name = s.long_name;
        const int fixed = fixed_width(f.type);
        f.width = fixed ? fixed : s.width;
        f.decimals = 0;
        switch (f.type) {
            case 'C':
                if (s.width < 1 || s.width > 254) bad(s, "width must be 1 to 254");
                break;
            case 'N':
            case 'F':
                if (s.width < 1 || s.width > 20) bad(s, "width must be 1 to 20");
                if (s.decimals < 0 || (s.decimals > 0 && s.decimals > s.width - 2) ||
                    s.decimals > 18)
                    bad(s, "decimals must leave room for the point and a digit");
                f.decimals = s.decimals;
                break;
            case 'B':
                if (s.decimals < 0 || s.decimals > 18) bad(s, "decimals must be 0 to 18");
                f.decimals = s.decimals;
                break;
            case 'Y':
                f.decimals = 4;
                break;
            case 'D':
            case 'T':
            case 'L':
            case 'M':
            case 'G':
            case 'P':
            case 'I':
                break;
            default:
                bad(s, std::string("type '") + s.type + "' cannot be created");
        }
        if (fixed && s.width != 0 && s.width != fixed)
            bad(s, "type " + std::string(1, f.type) + " has width " + std::to_string(fixed));
        if (s.nullable) f.flags |= kFlagNullable;
        if (s.binary) {
            if (f.type != 'C' && f.type != 'M') bad(s, "only C and M fields can be binary");
            f.flags |= kFlagBinary;
        }
        if (f.type == 'I' || f.type == 'Y') f.flags |= kFlagBinary;
        if (s.autoincrement) {
            if (f.type != 'I') bad(s, "only I fields can autoincrement");
            if (s.autoinc_step < 1 || s.autoinc_step > 255)
                bad(s, "autoincrement step must be 1 to 255");
            f.flags |= kFlagAutoincrement | kFlagBinary;
            f.autoinc_next = s.autoinc_next;
            f.autoinc_step = static_cast<std::uint8_t>(s.autoinc_step);
            h.version = 0x31;
        }
        f.offset = offset;
        offset += static_cast<std::uint32_t>(f.width);
        h.fields.push_back(std::move(f));
    }
    assign_bits(h);
    if (int bits = bits_needed(h); bits > 0) {
        Field nf;
        nf.name = "_NullFlags";
        nf.type = '0';
        nf.offset = offset;
        nf.width = (bits + 7) / 8;
        nf.flags = kFlagSystem | kFlagBinary;
        offset += static_cast<std::uint32_t>(nf.width);
        h.null_flags = nf;
    }
    if (offset > 65500)
        throw Error(err::kGeneric, "table " + table + ": record longer than 65500 bytes");
    const std::size_t descriptors = h.fields.size() + (h.null_flags ? 1 : 0);
    h.header_length =
        static_cast<std::uint16_t>(kPrefix + kDescriptor * descriptors + 1 + kBacklink);
    h.record_length = static_cast<std::uint16_t>(offset);
    if (h.has_memo_fields()) h.table_flags |= kTableHasMemo;
    h.update_year = updated.year;
    h.update_month = updated.month;
    h.update_day = updated.day;
    return h;
}

namespace {
void encode_descriptor(char* d, const Field& f) {
    std::memcpy(d, f.name.data(), std::min<std::size_t>(f.name.size(), 10));
    d[11] = f.type;
    put_le32(d + 12, f.offset);
    d[16] = static_cast<char>(f.width);
    d[17] = static_cast<char>(f.decimals);
    d[18] = static_cast<char>(f.flags);
    if (f.autoincrement()) {
        put_le32(d + 19, static_cast<std::uint32_t>(f.autoinc_next));
        d[23] = static_cast<char>(f.autoinc_step);
    }
}
}  // namespace

std::string encode_header(const DbfHeader& h) {
    std::string out(h.header_length, '\0');
    char* p = out.data();
    p[0] = static_cast<char>(h.version);
    p[1] = static_cast<char>(h.update_year % 100);
    p[2] = static_cast<char>(h.update_month);
    p[3] = static_cast<char>(h.update_day);
    put_le32(p + 4, h.record_count);
    put_le16(p + 8, h.header_length);
    put_le16(p + 10, h.record_length);
    p[28] = static_cast<char>(h.table_flags);
    p[29] = static_cast<char>(h.code_page);
    std::size_t pos = kPrefix;
    for (const Field& f : h.fields) {
        encode_descriptor(p + pos, f);
        pos += kDescriptor;
    }
    if (h.null_flags) {
        encode_descriptor(p + pos, *h.null_flags);
        pos += kDescriptor;
    }
    p[pos] = kTerminator;
    if (pos + 1 + h.backlink.size() <= out.size())
        std::memcpy(p + pos + 1, h.backlink.data(), std::min(h.backlink.size(), kBacklink));
    return out;
}

void write_header_prefix(io::File& file, const DbfHeader& h) {
    char p[8];
    p[0] = static_cast<char>(h.version);
    p[1] = static_cast<char>(h.update_year % 100);
    p[2] = static_cast<char>(h.update_month);
    p[3] = static_cast<char>(h.update_day);
    put_le32(p + 4, h.record_count);
    file.write_at(0, p, sizeof p);
}

std::pair<std::uint64_t, std::uint64_t> table_lock_range(const DbfHeader& h) {
    // The lock byte of the largest record the 2 GiB scheme allows, up to the header byte.
    const std::uint64_t max_records =
        (0x80000000ull - h.header_length - 2) / (h.record_length + 1ull);
    const std::uint64_t first = kHeaderLockOffset - max_records;
    return {first, kHeaderLockOffset - first + 1};
}

}  // namespace zorp::engine::format
