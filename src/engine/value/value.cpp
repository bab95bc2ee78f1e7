/*
 * Builds, compares and prints Value objects. The factories go through ValueAccess::make, which
 * sets type, nullness, width and decimals; a non-null factory then stores its content in the field
 * that its type uses: i_, d_, text_, or i_ with ms_ for a date-time. as_number and operator==
 * switch on the type to pick the same field again, so a change of storage for one type has to be
 * made in the factory and in both switches. debug_text reads through the public accessors and gets
 * its calendar parts from convert.h.
 */
#include "engine/value/value.h"

#include "engine/value/convert.h"

#include "platform/error.h"

#include <cmath>
#include <cstdio>

namespace zorp::engine {

namespace {
// The width a value of this type carries when nothing else gives one (its field width).
int natural_width(Type t) {
    // Only null() asks for this, since the other factories know their width. Character, Memo and
    // the untyped Null have no fixed size and fall to 0.
    switch (t) {
        case Type::Integer:
            return 4;
        case Type::Currency:
        case Type::Double:
        case Type::Date:
        case Type::DateTime:
            return 8;
        case Type::Logical:
            return 1;
        case Type::Numeric:
        case Type::Float:
            return 20;
        default:
            return 0;
    }
}
}  // namespace

// Kept out of the header: constructs values field by field.
class ValueAccess {
  public:
    static Value make(Type t, bool null, int width, int decimals) {
        if (width > 32767) width = 32767;  // long texts (memos): the width is not a field's
        Value v;
        v.type_ = t;
        v.null_ = null;
        // The limit above keeps a long length from wrapping in 16 bits: a memo of 100000 bytes
        // carries width 32767 while text_ still holds all its bytes.
        v.width_ = static_cast<std::int16_t>(width);
        v.decimals_ = static_cast<std::int16_t>(decimals);
        return v;
    }
    static void set_i(Value& v, std::int64_t i) { v.i_ = i; }
    static void set_d(Value& v, double d) { v.d_ = d; }
    static void set_ms(Value& v, std::int32_t ms) { v.ms_ = ms; }
    static void set_text(Value& v, std::string s) { v.text_ = std::move(s); }
    static double d(const Value& v) { return v.d_; }
    static std::int64_t i(const Value& v) { return v.i_; }
    static std::int32_t ms(const Value& v) { return v.ms_; }
};

Value Value::null(Type t) {
    // No content is stored, so the content fields keep their zero or empty defaults and the
    // accessors still return something defined.
    return ValueAccess::make(t, true, natural_width(t), 0);
}

Value Value::character(std::string bytes) {
    // The length must be taken before the bytes are moved into the value.
    Value v = ValueAccess::make(Type::Character, false, static_cast<int>(bytes.size()), 0);
    ValueAccess::set_text(v, std::move(bytes));
    return v;
}

Value Value::memo(std::string bytes) {
    Value v = ValueAccess::make(Type::Memo, false, static_cast<int>(bytes.size()), 0);
    ValueAccess::set_text(v, std::move(bytes));
    return v;
}

Value Value::numeric(double d, int width, int decimals) {
    Value v = ValueAccess::make(Type::Numeric, false, width, decimals);
    ValueAccess::set_d(v, d);
    return v;
}

Value Value::floating(double d, int width, int decimals) {
    Value v = ValueAccess::make(Type::Float, false, width, decimals);
    ValueAccess::set_d(v, d);
    return v;
}

Value Value::integer(std::int32_t i) {
    Value v = ValueAccess::make(Type::Integer, false, 4, 0);
    ValueAccess::set_i(v, i);
    return v;
}

Value Value::currency_units(std::int64_t units) {
    Value v = ValueAccess::make(Type::Currency, false, 8, 4);
    ValueAccess::set_i(v, units);
    return v;
}

Value Value::currency(double d) {
    // std::round goes half away from zero: 1.23456 scales to 12345.6 and becomes 12346 units, that
    // is 1.2346.
    const double scaled = std::round(d * 10000.0);
    // Every int64 of units is a currency value: -2^63 <= units < 2^63.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        throw Error(err::kNumericOverflow,
                    "Numeric overflow: " + std::to_string(d) + " as currency.");
    // The cast is defined only inside the range tested above. NaN fails both comparisons, so the
    // negated test throws for it as well.
    return currency_units(static_cast<std::int64_t>(scaled));
}

Value Value::dbl(double d) {
    Value v = ValueAccess::make(Type::Double, false, 8, -1);
    ValueAccess::set_d(v, d);
    return v;
}

Value Value::date(Date d) {
    Value v = ValueAccess::make(Type::Date, false, 8, 0);
    ValueAccess::set_i(v, d.jdn);
    return v;
}

Value Value::datetime(DateTime t) {
    Value v = ValueAccess::make(Type::DateTime, false, 8, 0);
    ValueAccess::set_i(v, t.jdn);
    ValueAccess::set_ms(v, t.ms);
    return v;
}

Value Value::logical(bool b) {
    Value v = ValueAccess::make(Type::Logical, false, 1, 0);
    ValueAccess::set_i(v, b ? 1 : 0);
    return v;
}

bool Value::is_number() const {
    switch (type_) {
        case Type::Numeric:
        case Type::Float:
        case Type::Integer:
        case Type::Currency:
        case Type::Double:
            return true;
        default:
            return false;
    }
}

double Value::as_number() const {
    // Nullness is not looked at: a number made by null() reads as 0, so a caller that must tell
    // the two apart asks is_null() first.
    switch (type_) {
        case Type::Integer:
            return static_cast<double>(i_);
        case Type::Currency:
            return static_cast<double>(i_) / 10000.0;
        default:
            return d_;
    }
}

bool operator==(const Value& a, const Value& b) {
    // Types are not converted: Integer 5 and Numeric 5 are unequal.
    if (a.type_ != b.type_ || a.null_ != b.null_) return false;
    // Two nulls of one type are equal here, unlike in SQL, and their content is not read.
    if (a.null_) return true;
    switch (a.type_) {
        case Type::Character:
        case Type::Memo:
            return a.text_ == b.text_;
        case Type::Numeric:
        case Type::Float:
        case Type::Double:
            return a.d_ == b.d_;
        case Type::DateTime:
            return a.i_ == b.i_ && a.ms_ == b.ms_;
        // Integer, Currency, Date and Logical keep their whole content in i_.
        default:
            return a.i_ == b.i_;
    }
}

std::string debug_text(const Value& v) {
    // Tested before the type, because a typed null would otherwise print its default content, such
    // as 0 or ''.
    if (v.is_null()) return ".NULL.";
    switch (v.type()) {
        case Type::Null:
            return ".NULL.";
        case Type::Character:
            return "'" + v.text() + "'";
        case Type::Memo:
            return "memo '" + v.text() + "'";
        case Type::Logical:
            return v.as_logical() ? ".T." : ".F.";
        case Type::Integer:
            return std::to_string(v.as_integer());
        case Type::Date: {
            // civil() gives zeros for an empty date, which would print as {^0000-00-00}.
            if (v.as_date().empty()) return "{}";
            const CivilDate c = civil(v.as_date());
            char buf[32];
            std::snprintf(buf, sizeof buf, "{^%04d-%02d-%02d}", c.year, c.month, c.day);
            return buf;
        }
        case Type::DateTime: {
            const DateTime t = v.as_datetime();
            if (t.empty()) return "{/:}";
            const CivilDate c = civil(Date{t.jdn});
            int h, m, s, ms;
            time_of_day(t, h, m, s, ms);
            char buf[48];
            std::snprintf(buf, sizeof buf, "{^%04d-%02d-%02d %02d:%02d:%02d.%03d}", c.year, c.month,
                          c.day, h, m, s, ms);
            return buf;
        }
        default: {
            char buf[64];
            // Numeric, Float, Double and Currency end here. Ten significant digits are kept and
            // trailing zeros dropped: 12.50 prints as 12.5, and a currency of 1234567.8912 as
            // 1234567.891.
            std::snprintf(buf, sizeof buf, "%.10g", v.as_number());
            return buf;
        }
    }
}

}  // namespace zorp::engine
