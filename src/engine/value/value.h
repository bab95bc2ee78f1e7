// Value: one xBase value. Character and memo values hold code-page bytes, Windows-1252 unless
// they came from a table of another code page (code_page() says which); a value read from a
// field keeps that field's width and decimals, so text forms and index keys
// come out at the width the field declares. Null is typed: a null read from a C field is
// still of type Character, with is_null() true. An untyped .NULL. literal has type Null.
//
// This header is the contract shared by the expression, format, table and library layers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorp::engine {

enum class Type : std::uint8_t {
    Null,       // untyped .NULL.
    Character,  // C (and V, Q read as character)
    Numeric,    // N  (double, with width and decimals)
    Float,      // F  (same as N)
    Integer,    // I  (int32)
    Currency,   // Y  (int64, value x 10000)
    Double,     // B  (binary64)
    Date,       // D  (Julian day number; 0 = empty)
    DateTime,   // T  (Julian day number + milliseconds since midnight; day 0 = empty)
    Logical,    // L
    Memo,       // M, G, W (bytes)
};

// A date as a Julian day number (0001-01-01 = 1721426); 0 is the empty date.
struct Date {
    std::int32_t jdn = 0;
    bool empty() const { return jdn == 0; }
    friend auto operator<=>(const Date&, const Date&) = default;
};

// A date-time: Julian day number and milliseconds since midnight; jdn 0 is empty.
struct DateTime {
    std::int32_t jdn = 0;
    std::int32_t ms = 0;
    bool empty() const { return jdn == 0; }
    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

class Value {
  public:
    Value() = default;  // untyped null

    static Value null(Type t = Type::Null);
    static Value character(std::string bytes);
    static Value memo(std::string bytes);
    static Value numeric(double v, int width = 20, int decimals = -1);  // -1: as SET DECIMALS
    static Value floating(double v, int width = 20, int decimals = -1);
    static Value integer(std::int32_t v);
    static Value currency_units(std::int64_t units);  // units of 1/10000
    static Value currency(double v);
    static Value dbl(double v);
    static Value date(Date d);
    static Value datetime(DateTime t);
    static Value logical(bool b);

    Type type() const { return type_; }
    bool is_null() const { return null_; }
    bool is_text() const { return type_ == Type::Character || type_ == Type::Memo; }
    bool is_number() const;  // N, F, I, Y, B

    // Width and decimals as the value carries them (from a field or an expression).
    int width() const { return width_; }
    int decimals() const { return decimals_; }
    // Makes this a non-null Character value of these bytes (width = their length, at most
    // 32767), reusing the text buffer: the way a Row fills a fetched field without allocating
    // per row.
    Value& assign_text(std::string_view bytes, Type t = Type::Character) {
        type_ = t;
        null_ = false;
        code_page_ = kEngineCodePage;
        text_.assign(bytes.data(), bytes.size());
        width_ = static_cast<std::int16_t>(bytes.size() < 32767 ? bytes.size() : 32767);
        decimals_ = 0;
        return *this;
    }
    // The code page of a Character or Memo value's bytes (a Windows code page number).
    static constexpr int kEngineCodePage = 1252;
    int code_page() const { return code_page_; }
    Value& in_code_page(int cp) {
        code_page_ = static_cast<std::uint16_t>(cp);
        return *this;
    }
    Value& with_width(int width, int decimals = 0) {
        width_ = static_cast<std::int16_t>(width);
        decimals_ = static_cast<std::int16_t>(decimals);
        return *this;
    }

    // Accessors; each requires the matching type (or a number for as_number).
    const std::string& text() const { return text_; }  // Character and Memo bytes
    std::string& text() { return text_; }
    double as_number() const;  // any numeric type, Currency scaled down
    std::int32_t as_integer() const { return static_cast<std::int32_t>(i_); }
    std::int64_t currency_units() const { return i_; }
    Date as_date() const { return Date{static_cast<std::int32_t>(i_)}; }
    DateTime as_datetime() const { return DateTime{static_cast<std::int32_t>(i_), ms_}; }
    bool as_logical() const { return i_ != 0; }

    // Equality of type, nullness and content (texts byte-exact; widths are not compared).
    // The dialect's comparisons (=, ==, <, ... with SET EXACT) live in the expression layer.
    friend bool operator==(const Value& a, const Value& b);

  private:
    Type type_ = Type::Null;
    bool null_ = true;
    std::int16_t width_ = 0;
    std::int16_t decimals_ = 0;
    std::uint16_t code_page_ = kEngineCodePage;
    std::int32_t ms_ = 0;  // DateTime milliseconds
    std::int64_t i_ = 0;   // Integer, Currency units, Date/DateTime jdn, Logical
    double d_ = 0;         // Numeric, Float, Double
    std::string text_;     // Character, Memo
    friend class ValueAccess;
};

// A readable form for messages and test failures: 'abc', 12.50, {^2024-02-29}, .T., .NULL.
std::string debug_text(const Value& v);

}  // namespace zorp::engine
