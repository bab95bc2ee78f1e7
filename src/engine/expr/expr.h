// Expressions of the xBase dialect: index keys, field defaults, filters and the statement
// language. Compile once, evaluate many times:
//
//   Expression key = Expression::compile("STR(parentid)+objecttype+LOWER(objectname)", table);
//   key.type() == Type::Character, key.width() == 148      // known before any row is read
//   std::string buf;
//   for (each record) key.evaluate_text(buf, record_row, session);   // no allocation per row
//
// Names are bound at compile time: the Resolver (a table, a cursor, a received row's layout, a
// session's work areas) turns each name into a Binding - its own handle plus the type, width and
// decimals - and evaluation hands the handle back to a Row that the same owner understands. No
// name is looked up while rows are evaluated. Session settings (SET EXACT) and the clock come
// through a Context, never from globals.
//
// Errors are zorp::Error (platform/error.h): a syntax error (err::kInvalidExpression) names the
// expression and the 1-based position; an unknown name (kVariableNotFound) or alias
// (kAliasNotFound), an unknown function (kFunctionNotFound), a wrong argument count
// (kTooFewArguments, kTooManyArguments) or operands that do not fit (kDataTypeMismatch) name what
// was wrong. Compile-time checks catch every type error that does not depend on a row's data;
// evaluation throws only for data-dependent faults (division by zero, a string too long, an
// argument out of range).
//
// Typing is static, as an index key needs it: IIF, NVL, EVL, MAX and MIN take arguments of one
// type family (texts, numbers, dates, date-times, logicals); a bare .NULL. fits any. Nulls
// propagate through operators and most functions; AND/OR are three-valued (.F. AND .NULL. is
// .F.). Function names may be cut to four or more letters (SUBS, ALLT) when that is unambiguous.
// Supported: ALLTRIM LTRIM RTRIM TRIM UPPER LOWER LEFT RIGHT SUBSTR PADL PADR PADC SPACE
// REPLICATE LEN AT OCCURS STRTRAN CHR ASC STR VAL TRANSFORM (no picture, "@!", digit masks of
// 9 # . ,) DTOS DTOC CTOD CTOT TTOC TTOD DTOT BINTOC DATE DATETIME YEAR MONTH DAY IIF EMPTY
// ISNULL NVL EVL BETWEEN INLIST MAX MIN ROUND INT ABS MOD CEILING FLOOR SIGN RECNO DELETED.
//
// An Expression reuses internal scratch buffers while it evaluates: it is not safe to evaluate
// one object from two threads at once (copying is not offered; compile another).
#pragma once

#include "engine/value/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorp::engine::expr {

// What a name is bound to, as the resolver reports it.
struct Binding {
    int handle = -1;  // the resolver's own handle for the name, given back to Row::fetch
    Type type = Type::Character;
    int width = 0;  // field width (C: bytes; N/F: digits with sign and point; D, T: 8; ...)
    int decimals = 0;
    // Fast path for a fixed-width character field that lies in a record buffer: its byte offset
    // in Row::record(). The evaluator then copies the bytes itself, with no call per field.
    // -1 when the name has no such place (always fetched).
    int record_offset = -1;
    // A nullable field on that path: it is null when bit `null_mask` is set in the byte at
    // `null_offset` of the record (its _NullFlags bit). -1: never null.
    int null_offset = -1;
    std::uint8_t null_mask = 0;
    // The code page of a text field's bytes (its table's).
    int code_page = Value::kEngineCodePage;
};

// Binds names. One resolver serves one compile; what the handles mean is its own affair.
class Resolver {
  public:
    virtual ~Resolver() = default;
    // `alias` is empty for an unqualified name; both arrive as written (matching without case
    // is the resolver's job). std::nullopt when the name is unknown; a resolver that knows the
    // alias is wrong may throw err::kAliasNotFound itself.
    virtual std::optional<Binding> resolve(std::string_view alias, std::string_view name) = 0;
};

// A resolver that knows no names (constant expressions, defaults without fields).
class NoNames final : public Resolver {
  public:
    std::optional<Binding> resolve(std::string_view, std::string_view) override {
        return std::nullopt;
    }
};

// One row as the resolver's owner presents it: a table record buffer, a cursor row, a row
// being received. Only handles from the same owner's resolver are passed in.
class Row {
  public:
    virtual ~Row() = default;
    // The raw record bytes for Binding::record_offset fields; nullptr when this row has no
    // record buffer (then every field goes through fetch).
    virtual const char* record() const { return nullptr; }
    // Stores the value of the bound name in `out` (reuse its text buffer: out.assign_text).
    // A character field comes at its full width; a null comes as Value::null(field type).
    virtual void fetch(int handle, Value& out) const = 0;
    // RECNO() and DELETED() of this row.
    virtual std::int64_t recno() const { return 0; }
    virtual bool deleted() const { return false; }
};

// The row of an expression without names.
class NoRow final : public Row {
  public:
    void fetch(int, Value& out) const override { out = Value(); }
    static const NoRow& instance() {
        static const NoRow row;
        return row;
    }
};

// Session settings and services that evaluation needs.
class Context {
  public:
    virtual ~Context() = default;
    // SET EXACT: `=` on texts is the prefix test when OFF (the comparison stops at the end of
    // the right-hand text) and blank-padded exact equality when ON. `==` is always exact.
    virtual bool exact() const { return false; }
    // DATE() and DATETIME(): the local date-time now. The default throws err::kGeneric (an
    // expression that reads the clock needs a context that has one).
    virtual DateTime now() const;
};

// A plain context with settable fields (tests, index builds, one-off evaluations).
class BasicContext final : public Context {
  public:
    bool exact_on = false;
    std::optional<DateTime> clock;  // what now() returns; none: now() throws
    bool exact() const override { return exact_on; }
    DateTime now() const override;
};

// The dialect's comparisons, for code that compares values outside an expression (set
// queries, ORDER BY, merges). compare_values: <0, 0, >0 for values of comparable types (texts,
// numbers of any kind, dates with date-times, logicals); texts compare in byte order with the
// shorter one padded with blanks, and with `prefix` (SET EXACT OFF) the left text is first cut
// to the right one's length. A null orders before every value. Throws err::kDataTypeMismatch
// for values that do not compare. equal_values: the `=` of the dialect (the prefix test on
// texts unless `exact`, then padded equality).
int compare_values(const Value& a, const Value& b, bool prefix = false);
bool equal_values(const Value& a, const Value& b, bool exact);

class Node;  // internal (expr_node.h)

class Expression {
  public:
    // Parses `source` and binds its names. Throws zorp::Error as described above. String
    // literals are text in `text_code_page`; operands of different code pages meet in the one
    // of a table's text (a literal that page cannot hold is an error when evaluated).
    static Expression compile(std::string_view source, Resolver& resolver,
                              int text_code_page = Value::kEngineCodePage);
    static Expression compile(std::string_view source,
                              int text_code_page = Value::kEngineCodePage);  // no names

    Expression(Expression&&) noexcept;
    Expression& operator=(Expression&&) noexcept;
    ~Expression();

    const std::string& source() const { return source_; }

    // The result's type, width and decimals, derived as the xBase engine derives them: a
    // field's width; DTOS 8, DTOC 10, TTOC 19; STR's width (10 by default); the lengths given
    // to SUBSTR, LEFT, RIGHT, PADL, PADR, PADC, SPACE, REPLICATE; the sum over a concatenation;
    // the wider branch of IIF; ALLTRIM and the other trims keep their argument's width.
    // Types are Character, Memo, Numeric, Integer, Currency, Double, Date, DateTime, Logical
    // (Null only for a bare .NULL.). For Character, width() is the length of the result of
    // fixed-length expressions (all the usual index keys); trims, STRTRAN and TRANSFORM may
    // give other lengths, and an index pads or cuts its keys to width().
    Type type() const { return type_; }
    int width() const { return width_; }
    int decimals() const { return decimals_; }
    // The code page of a Character or Memo result's bytes (evaluate() tags its values with it).
    int code_page() const { return code_page_; }
    // Whether the value cannot depend on the row or the context (folded at compile time).
    bool constant() const;

    // Bytes of an index key over this expression (before a nullable key's marker byte):
    // Character its width; Numeric, Float, Double, Date, DateTime, Currency 8; Integer 4;
    // Logical 1. Throws err::kInvalidExpression for a Memo or Null result.
    int key_length() const;

    // The value at `row`. The second form reuses `out`'s text buffer.
    Value evaluate(const Row& row, const Context& ctx) const;
    void evaluate(Value& out, const Row& row, const Context& ctx) const;
    Value evaluate(const Context& ctx) const { return evaluate(NoRow::instance(), ctx); }

    // Character and Memo results: the bytes replace `out`'s content, reusing its capacity
    // (a concatenation of fields copies straight into it). Returns false when the result is
    // null (out is then empty). Throws err::kDataTypeMismatch for another result type.
    bool evaluate_text(std::string& out, const Row& row, const Context& ctx) const;

    // Logical results (filters, FOR clauses): null counts as false. Throws
    // err::kDataTypeMismatch for another result type.
    bool evaluate_logical(const Row& row, const Context& ctx) const;

  private:
    Expression() = default;
    std::string source_;
    Type type_ = Type::Null;
    int width_ = 0;
    int decimals_ = 0;
    int code_page_ = Value::kEngineCodePage;
    std::unique_ptr<Node> root_;
};

}  // namespace zorp::engine::expr
