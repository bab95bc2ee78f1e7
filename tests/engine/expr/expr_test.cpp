/*
 * Compiles expression texts and evaluates them against a one-row test table, checking values,
 * types, widths, key lengths and error numbers. The table acts as resolver while compiling and as
 * row while evaluating, so a test can change a field, a null or the deleted flag and evaluate the
 * same compiled expression again. A context beside it supplies the clock and the EXACT setting.
 * Further tests check that reading the record bytes and fetching field values give the same text,
 * how values of different kinds are ordered, and that generated texts end in a result or an Error.
 */
#include "engine/expr/expr.h"

#include "engine/value/convert.h"
#include "platform/error.h"

#include <limits>
#include "test_table.h"

#include <gtest/gtest.h>

namespace zorp::engine::expr {
namespace {

using testing::TestTable;

// GoogleTest builds a new fixture object for each TEST_F, so a null, a deleted flag or an EXACT
// setting changed by one test does not reach the next.
class ExprTest : public ::testing::Test {
  protected:
    // Each column gives its name, type, width and decimals; the extra true on region makes it the
    // one nullable column. Expected widths further down depend on these numbers, for example 40 +
    // 10 = 50 for companyname - objecttype.
    ExprTest()
        : table({{"companyname", Type::Character, 40, 0},
                 {"objecttype", Type::Character, 10, 0},
                 {"objectname", Type::Character, 128, 0},
                 {"parentid", Type::Integer, 4, 0},
                 {"orderid", Type::Numeric, 10, 0},
                 {"productid", Type::Numeric, 10, 0},
                 {"price", Type::Numeric, 10, 2},
                 {"qty", Type::Integer, 4, 0},
                 {"amount", Type::Currency, 8, 4},
                 {"shipped", Type::Date, 8, 0},
                 {"stamp", Type::DateTime, 8, 0},
                 {"active", Type::Logical, 1, 0},
                 {"notes", Type::Memo, 4, 0},
                 {"region", Type::Character, 15, 0, true}}) {
        // The text is shorter than its column and is padded with blanks on reading, so
        // LEN(companyname) is 40 and not 19.
        table.set("companyname", "Alfreds Futterkiste");
        table.set("objecttype", "Table");
        table.set("objectname", "Customers");
        table.set("parentid", Value::integer(1));
        table.set("orderid", Value::numeric(10248));
        table.set("productid", Value::numeric(11));
        table.set("price", Value::numeric(14.5));
        table.set("qty", Value::integer(12));
        // Units are ten-thousandths, so 140000 is an amount of 14, and amount + 1 gives 15.
        table.set("amount", Value::currency_units(140000));
        table.set("shipped", Value::date(make_date(1996, 7, 4)));
        table.set("stamp", Value::datetime(make_datetime(2024, 2, 29, 13, 5, 9)));
        table.set("active", Value::logical(true));
        table.set("notes", Value::memo("long text"));
        // Region starts out null, so a test that needs a text key from it must set a value first.
        table.set_null("region");
        table.recno_ = 7;
        // DATE() and DATETIME() take the time from this context, which makes their expected
        // results constants.
        ctx.clock = make_datetime(2025, 3, 1, 8, 30, 0);
    }

    // Compiling and evaluating happen in one call, so an Error from either stage leaves through
    // the same path. That is what lets error_of handle syntax errors and run-time errors alike.
    Value eval(std::string_view source) {
        const Expression e = Expression::compile(source, table);
        return e.evaluate(table, ctx);
    }
    // The error number, or 0 when compiling and evaluating succeed.
    int error_of(std::string_view source, std::string* message = nullptr) {
        // Only Error is caught here. Another exception type passes through and fails the test
        // instead of being taken for a number. On success the message argument is left untouched.
        try {
            eval(source);
        } catch (const Error& e) {
            if (message) *message = e.message();
            return e.number();
        }
        return 0;
    }

    TestTable table;
    BasicContext ctx;
};

// A literal passed here ends at its first zero byte, so a text that contains one needs an explicit
// length, as in the four-byte result of BINTOC(10248).
Value C(std::string s) {
    return Value::character(std::move(s));
}
Value N(double d) {
    return Value::numeric(d);
}
Value L(bool b) {
    return Value::logical(b);
}
Value D(int y, int m, int d) {
    return Value::date(make_date(y, m, d));
}

// Some operators differ from C. Powers group from the right, so 2 ^ 3 ^ 2 is 2 ^ 9 = 512, and they
// bind tighter than a leading minus, so -2 ^ 2 is -4. A remainder takes the sign of the divisor:
// -7 % 3 is -7 + 9 = 2 and 7 % -3 is 7 - 9 = -2. Minus between texts moves the trailing blanks of
// the left one to the end, so 'ab  ' - 'cd' keeps all six characters.
TEST_F(ExprTest, OperatorsAndFunctions) {
    // Currency is calculated in whole units of a ten-thousandth, not in doubles. $0.0003 * $0.5 is
    // 3 * 5000 / 10000 = 1.5 units, rounded to 2. The sum 9223372036854775 + 1 lies above 2^53,
    // where a double can no longer hold each integer. The subtraction that ends at the smallest
    // 64-bit value must still succeed, being exactly at the limit.
    struct Case {
        // Scanning has its own traps. In qty=12.AND.parentid=1 the dot after 12 belongs to .AND.,
        // while in 1. + .5 it belongs to the number. Function names may be cut to four or more
        // letters, so DATET finds DATETIME and ALLT finds ALLTRIM.
        const char* source;
        // BINTOC writes the high byte first with the sign bit flipped, so that comparing bytes
        // gives numeric order: 10248 is 0x2808 and becomes 80 00 28 08, while -1 becomes 7f ff ff
        // ff and sorts below it.
        Value want;
    } cases[] = {
        // texts, literals, aliases
        {"'ab' + \"cd\" + [ef]", C("abcdef")},
        {"'ab  ' - 'cd'", C("abcd  ")},
        {"RTRIM(t.objecttype) + t->objecttype", C("TableTable     ")},
        {"'ut' $ companyname", L(true)},
        {"'UT' $ companyname", L(false)},
        // arithmetic and precedence
        {"1 + 2 * 3", N(7)},
        {"(1 + 2) * 3", N(9)},
        {"2 ^ 3 ^ 2", N(512)},
        {"2 ** 3", N(8)},
        {"-2 ^ 2", N(-4)},
        {"10 / 4", N(2.5)},
        {"7 % 3", N(1)},
        {"-7 % 3", N(2)},
        {"7 % -3", N(-2)},
        {"qty * price", N(174)},
        {"amount + 1", Value::currency(15)},
        // currency in its units, beyond a double's digits; $ literals
        {"$922337203685.4775 + $0.0001", Value::currency_units(9223372036854776)},
        {"-$922337203685477.5807 - $0.0001",
         Value::currency_units(std::numeric_limits<std::int64_t>::min())},
        {"$0.0003 * $0.5", Value::currency_units(2)},
        {"$922337203685477.5807 / 7", Value::currency_units(1317624576693539401)},
        {"amount * 3", Value::currency(42)},
        // dates
        {"shipped + 1", D(1996, 7, 5)},
        {"1 + shipped", D(1996, 7, 5)},
        {"shipped - 4", D(1996, 6, 30)},
        {"shipped - {^1996-07-01}", N(3)},
        {"stamp + 60", Value::datetime(make_datetime(2024, 2, 29, 13, 6, 9))},
        {"stamp - {^2024-02-29 13:00:00}", N(309)},
        {"{^2024-02-28 23:59:59} + 1", Value::datetime(make_datetime(2024, 2, 29))},
        {"{}", Value::date(Date{})},
        {"{/:}", Value::datetime(DateTime{})},
        {"{^2024-02-29T13:05:00}", Value::datetime(make_datetime(2024, 2, 29, 13, 5, 0))},
        {"{ ^2024/02/29 }", D(2024, 2, 29)},
        {"1. + .5", N(1.5)},
        {"DATET(2024, 1, 2)", Value::datetime(make_datetime(2024, 1, 2))},  // cut names
        {"tran(.F.) + stRtR('a-b', '-', '')", C(".F.ab")},
        // comparisons
        {"3 >= 3", L(true)},
        {"'b' > 'abc'", L(true)},
        {"shipped < {^1996-07-05}", L(true)},
        {"{^2024-02-29} < stamp", L(true)},
        {".T. = .T.", L(true)},
        {"amount = 14", L(true)},
        // logic, with and without dots
        {".T. AND .F.", L(false)},
        {".T. .OR. .F.", L(true)},
        {"NOT .F.", L(true)},
        {"!.T.", L(false)},
        {".NOT.DELETED()", L(true)},
        {"qty=12.AND.parentid=1", L(true)},
        {"qty = 12 and not active", L(false)},
        // nulls
        {"region + 'x'", Value::null(Type::Character)},
        {"ISNULL(region)", L(true)},
        {"NVL(region, 'none')", C("none")},
        {".NULL. AND .F.", L(false)},
        {".NULL. OR .T.", L(true)},
        {".NULL. AND .T.", Value::null(Type::Logical)},
        {"qty = .NULL.", Value::null(Type::Logical)},
        {"UPPER(region)", Value::null(Type::Character)},
        // text functions
        {"ALLTRIM('  a b  ')", C("a b")},
        {"LTRIM('  a ')", C("a ")},
        {"RTRIM('  a ') + TRIM(' b ')", C("  a b")},
        {"UPPER('\xe1rbol \xff')", C("\xc1RBOL \x9f")},
        {"LOWER('\xc1RBOL')", C("\xe1rbol")},
        {"LEFT('abcdef', 3)", C("abc")},
        {"LEFT('ab', 5)", C("ab")},
        {"RIGHT('abcdef', 2)", C("ef")},
        {"SUBSTR('abcdef', 2, 3)", C("bcd")},
        {"SUBSTR('abcdef', 4)", C("def")},
        {"SUBSTR('abc', 5)", C("")},
        {"SUBS('abc', 2)", C("bc")},
        {"ALLT(' a ')", C("a")},
        {"PADL('ab', 5)", C("   ab")},
        {"PADR('ab', 5, '*')", C("ab***")},
        {"PADC('ab', 5)", C(" ab  ")},
        {"PADR('abcdef', 3)", C("abc")},
        {"PADL(42, 5)", C("   42")},
        {"SPACE(3) + 'x'", C("   x")},
        {"REPLICATE('ab', 3)", C("ababab")},
        {"LEN('abc')", N(3)},
        {"LEN(companyname)", N(40)},
        {"AT('b', 'abcb')", N(2)},
        {"AT('b', 'abcb', 2)", N(4)},
        {"AT('z', 'abc')", N(0)},
        {"OCCURS('b', 'abcb')", N(2)},
        {"STRTRAN('a-b-c', '-', '+')", C("a+b+c")},
        {"STRTRAN('a-b-c', '-')", C("abc")},
        {"STRTRAN('a-b-c-d', '-', '+', 2, 1)", C("a-b+c-d")},
        {"CHR(65)", C("A")},
        {"ASC('A')", N(65)},
        // conversions
        {"STR(10248)", C("     10248")},
        {"STR(14.5, 6, 2)", C(" 14.50")},
        {"STR(price, 8, 1)", C("    14.5")},
        {"STR(123456789012)", C("**********")},
        {"VAL('12.5')", N(12.5)},
        {"TRANSFORM(price)", C("14.50")},
        {"TRANSFORM(qty)", C("12")},
        {"TRANSFORM('abc', '@!')", C("ABC")},
        {"TRANSFORM(1234.5, '9,999.99')", C("1,234.50")},
        {"TRANSFORM(12345.5, '9,999.99')", C("********")},
        {"TRANSFORM(-5, '999')", C(" -5")},
        {"TRANSFORM(-5, '99')", C("-5")},
        {"TRANSFORM(-15, '99')", C("**")},
        {"TRANSFORM(7, '9,999')", C("    7")},
        {"TRANSFORM(0.456, '9.99')", C("0.46")},
        {"TRANSFORM(12, 'N 999')", C("N  12")},
        {"TRANSFORM(shipped)", C("04/07/1996")},
        {"TRANSFORM(.T.)", C(".T.")},
        {"DTOS(shipped)", C("19960704")},
        {"DTOS(stamp)", C("20240229")},
        {"DTOC(shipped)", C("04/07/1996")},
        {"DTOC(shipped, 1)", C("19960704")},
        {"CTOD('04/07/96')", D(1996, 7, 4)},
        {"CTOD('31/02/2024')", Value::date(Date{})},
        {"TTOC(stamp)", C("29/02/2024 13:05:09")},
        {"TTOC(stamp, 1)", C("20240229130509")},
        {"TTOC(stamp, 2)", C("13:05:09")},
        {"TTOD(stamp)", D(2024, 2, 29)},
        {"BINTOC(10248)", C(std::string("\x80\x00\x28\x08", 4))},
        {"BINTOC(-1)", C("\x7f\xff\xff\xff")},
        {"BINTOC(1, 2)", C("\x80\x01")},
        // dates and the clock
        {"DATE()", D(2025, 3, 1)},
        {"DATETIME()", Value::datetime(make_datetime(2025, 3, 1, 8, 30, 0))},
        {"DATE(2024, 2, 29)", D(2024, 2, 29)},
        {"DATETIME(2024, 2, 29, 13, 5, 9)", Value::datetime(make_datetime(2024, 2, 29, 13, 5, 9))},
        {"YEAR(shipped)", N(1996)},
        {"MONTH(stamp)", N(2)},
        {"DAY(shipped)", N(4)},
        // logic and choice
        {"IIF(qty > 10, 'big', 'small')", C("big")},
        {"IIF(.NULL., 1, 2)", N(2)},
        {"EMPTY('   ')", L(true)},
        {"EMPTY(0)", L(true)},
        {"EMPTY({})", L(true)},
        {"EMPTY(.F.)", L(true)},
        {"EMPTY(companyname)", L(false)},
        {"EMPTY(region)", L(false)},
        {"EVL('  ', 'x')", C("x")},
        {"BETWEEN(5, 1, 10)", L(true)},
        {"BETWEEN('b', 'a', 'c')", L(true)},
        {"BETWEEN(11, 1, 10)", L(false)},
        {"INLIST(qty, 1, 12)", L(true)},
        {"INLIST('b', 'a', 'c')", L(false)},
        // numbers
        {"MAX(3, 7, 5)", N(7)},
        {"MIN('b', 'a')", C("a")},
        {"MAX(shipped, {^2000-01-01})", D(2000, 1, 1)},
        {"ROUND(2.675, 2)", N(2.68)},
        {"ROUND(1234.5, -2)", N(1200)},
        {"ROUND(-2.5, 0)", N(-3)},
        {"ROUND(1e30, 2)", N(1e30)},
        {"INT(-3.7)", N(-3)},
        {"INT(3.7)", N(3)},
        {"ABS(-4)", N(4)},
        {"MOD(7, 3)", N(1)},
        {"MOD(-7, 3)", N(2)},
        {"MOD(7, -3)", N(-2)},
        {"MOD(5.5, 2)", N(1.5)},
        {"CEILING(1.2) + FLOOR(-1.2) + SIGN(-5)", N(-1)},
        // the row
        {"RECNO()", N(7)},
        {"DELETED()", L(false)},
    };
    // Results that do not fit become stars: STR has ten places by default, too few for the twelve
    // digits of 123456789012. In a TRANSFORM picture the minus sign uses up a digit place, so -5
    // fits '99' but -15 does not. ROUND goes by the decimal text one would write: 2.675 gives 2.68
    // although the nearest double is slightly smaller, and -2.5 goes away from zero to -3.
    for (const auto& c : cases) {
        // The handler sits inside the loop so that one source raising an Error is reported by its
        // text and the remaining cases still run.
        try {
            const Value got = eval(c.source);
            EXPECT_EQ(got, c.want)
                << c.source << " gave " << debug_text(got) << ", want " << debug_text(c.want);
        } catch (const Error& e) {
            ADD_FAILURE() << c.source << ": error " << e.number() << " " << e.message();
        }
    }
}

// Widths are worked out at compile time from the columns and constant arguments.
// SUBSTR(companyname, 31) leaves 40 - 31 + 1 = 10, LEFT(companyname, 50) stops at 40, and IIF
// takes the wider of its two branches. STR without a width counts as 10, so
// STR(parentid)+objecttype+LOWER(objectname) is 10 + 10 + 128 = 148.
TEST_F(ExprTest, ResultTypesWidthsAndKeyLengths) {
    struct Case {
        const char* source;
        Type type;
        int width;
        // For text the key length equals the width, but for numbers it follows the key's binary
        // form: a Numeric takes 8 bytes whatever its width, an Integer 4.
        int key_length;
    } cases[] = {
        {"STR(orderid)+STR(productid)", Type::Character, 20, 20},
        {"UPPER(companyname)", Type::Character, 40, 40},
        {"STR(parentid)+objecttype+LOWER(objectname)", Type::Character, 148, 148},
        {"STR(parentid)+objecttype", Type::Character, 20, 20},
        {"DTOS(shipped)+companyname", Type::Character, 48, 48},
        {"STR(price, 8, 2)", Type::Character, 8, 8},
        {"SUBSTR(companyname, 3, 5)", Type::Character, 5, 5},
        {"SUBSTR(companyname, 31)", Type::Character, 10, 10},
        {"LEFT(companyname, 50)", Type::Character, 40, 40},
        {"RIGHT(objecttype, 4)", Type::Character, 4, 4},
        {"PADL(objecttype, 15)", Type::Character, 15, 15},
        {"PADR(ALLTRIM(companyname), 12)", Type::Character, 12, 12},
        {"ALLTRIM(companyname)", Type::Character, 40, 40},
        {"IIF(active, objecttype, companyname)", Type::Character, 40, 40},
        {"companyname - objecttype", Type::Character, 50, 50},
        {"DTOC(shipped) + TTOC(stamp)", Type::Character, 29, 29},
        {"SPACE(4) + objecttype", Type::Character, 14, 14},
        {"CHR(65) + BINTOC(qty) + BINTOC(qty, 8)", Type::Character, 13, 13},
        {"price", Type::Numeric, 10, 8},
        {"price * 2", Type::Numeric, 20, 8},
        {"qty", Type::Integer, 4, 4},
        {"amount", Type::Currency, 8, 8},
        {"shipped", Type::Date, 8, 8},
        {"stamp", Type::DateTime, 8, 8},
        {"active", Type::Logical, 1, 1},
        {".NOT.DELETED()", Type::Logical, 1, 1},
    };
    for (const auto& c : cases) {
        const Expression e = Expression::compile(c.source, table);
        EXPECT_EQ(e.type(), c.type) << c.source;
        EXPECT_EQ(e.width(), c.width) << c.source;
        EXPECT_EQ(e.key_length(), c.key_length) << c.source;
        // A fixed-length character key evaluates to exactly its width.
        if (c.type == Type::Character &&
            std::string_view(c.source).find("TRIM") == std::string_view::npos &&
            std::string_view(c.source).find("IIF") == std::string_view::npos) {
            // Sources with TRIM or IIF are left out because their width is an upper bound:
            // ALLTRIM(companyname) is declared as 40 while the trimmed name has 19 characters, and
            // the IIF picks the ten-character branch.
            std::string key;
            ASSERT_TRUE(e.evaluate_text(key, table, ctx)) << c.source;
            EXPECT_EQ(key.size(), static_cast<size_t>(c.width)) << c.source;
        }
    }
    EXPECT_EQ(Expression::compile("price", table).decimals(), 2);
    // A quotient gets two decimals even when both operands are whole. With no resolver passed, a
    // source like this can hold only literals and functions, not field names.
    EXPECT_EQ(Expression::compile("10 / 4").decimals(), 2);
}

// Positions in messages count from 1. 'companyname +' has 13 characters, so the missing operand is
// reported at 14, just past the end. Unknown names are quoted in capitals however they were
// written.
TEST_F(ExprTest, Errors) {
    struct Case {
        const char* source;
        // The number separates cases that look alike: a wrong argument count is normally too few
        // or too many, yet DATE(2024, 1) is an invalid argument, since DATE accepts none or three.
        int number;
        // Many run-time cases depend on qty being 12 in the fixture: qty - 12 is the zero divisor,
        // qty - 20 is a start of -8, and qty + 17 asks for 29 February in 2023, which is no leap
        // year. Changing qty there would quietly turn these into other cases. The largest currency
        // literal ends in .5807; one unit more is refused while compiling, whereas adding $0.0001
        // to it overflows only while evaluating.
        const char* in_message;
    } cases[] = {
        {"companyname +", err::kInvalidExpression, "'companyname +' at position 14"},
        {"(1 + 2", err::kInvalidExpression, "')' expected"},
        {"'abc", err::kInvalidExpression, "unterminated string"},
        {"1 + * 2", err::kInvalidExpression, "position 5"},
        {"1 2", err::kInvalidExpression, "position 3"},
        {"", err::kInvalidExpression, "empty"},
        {"{^2024-13-01}", err::kInvalidExpression, "invalid date literal"},
        {"{2024-01-01}", err::kInvalidExpression, "date literal"},
        {"a .XOR. b", err::kInvalidExpression, ".XOR."},
        {"qty @ 2", err::kInvalidExpression, "'@'"},
        {"nosuchfield", err::kVariableNotFound, "'NOSUCHFIELD'"},
        {"x.companyname", err::kVariableNotFound, "'X.COMPANYNAME'"},
        {"NOSUCH(1)", err::kFunctionNotFound, "'NOSUCH'"},
        {"DAT(1)", err::kFunctionNotFound, "'DAT'"},  // fewer than four letters
        {"t.LEFT('a', 1)", err::kInvalidExpression, "'('"},
        {"LEFT('a')", err::kTooFewArguments, "LEFT"},
        {"LEFT('a', 1, 2)", err::kTooManyArguments, "LEFT"},
        {"RECNO(1)", err::kTooManyArguments, "RECNO"},
        {"companyname + 1", err::kDataTypeMismatch, "+"},
        {"UPPER(1)", err::kDataTypeMismatch, "UPPER"},
        {"qty AND .T.", err::kDataTypeMismatch, "AND"},
        {"NOT 'a'", err::kDataTypeMismatch, "NOT"},
        {"shipped + shipped", err::kDataTypeMismatch, "+"},
        {"'a' $ 1", err::kDataTypeMismatch, "$"},
        {"'a' = 1", err::kDataTypeMismatch, "="},
        {"-'a'", err::kDataTypeMismatch, "-"},
        {"IIF(.T., 1, 'a')", err::kDataTypeMismatch, "IIF"},
        {"IIF(1, 1, 2)", err::kDataTypeMismatch, "IIF"},
        {"DATE(2024, 1)", err::kInvalidArgument, "DATE"},
        {"BINTOC(1, 3)", err::kInvalidArgument, "BINTOC"},
        {"SUBSTR('abc', 0)", err::kInvalidArgument, "SUBSTR"},
        // raised while evaluating
        {"1 / (qty - 12)", err::kDivisionByZero, "Division by 0"},
        {"1 / 0", err::kDivisionByZero, "Division by 0"},
        {"MOD(qty, 0)", err::kDivisionByZero, "Division by 0"},
        {"CHR(qty + 300)", err::kInvalidArgument, "CHR"},
        {"SUBSTR('abc', qty - 20)", err::kInvalidArgument, "SUBSTR"},
        {"DATE(2023, 2, qty + 17)", err::kInvalidArgument, "DATE"},
        // hostile sizes: bounded, never a crash or a huge allocation
        {"SPACE(qty * 1e9)", err::kStringTooLong, "SPACE"},
        {"PADR('a', qty * 1e9)", err::kStringTooLong, "PAD"},
        {"REPLICATE('ab', qty * 1e6)", err::kStringTooLong, "REPLICATE"},
        {"shipped + qty * 1e12", err::kNumericOverflow, "Date"},
        {"amount * 1e18", err::kNumericOverflow, "currency"},
        {"$922337203685477.5807 + $0.0001", err::kNumericOverflow, "overflow"},
        {"$ 5", err::kInvalidExpression, "currency literal"},
        {"$922337203685477.5808", err::kInvalidExpression, "currency literal"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(error_of(c.source, &message), c.number) << c.source << ": " << message;
        EXPECT_NE(message.find(c.in_message), std::string::npos) << c.source << ": " << message;
    }
    std::string message;
    // Nesting has a limit, so deep input gives an Error instead of exhausting the stack. Fifty
    // brackets must still compile and 500 must not.
    EXPECT_EQ(error_of(std::string(500, '(') + "1" + std::string(500, ')'), &message),
              err::kInvalidExpression);
    EXPECT_NE(message.find("nests too deeply"), std::string::npos) << message;
    // A chain of minus signs nests without any brackets and has to be stopped as well.
    EXPECT_EQ(error_of(std::string(300, '-') + "1"), err::kInvalidExpression);
    EXPECT_EQ(error_of(std::string(50, '(') + "1" + std::string(50, ')')), 0);
    // A context whose clock was not set makes DATE() raise an Error when evaluated; compiling it
    // is allowed, since the clock is not needed until then.
    BasicContext no_clock;
    EXPECT_THROW(Expression::compile("DATE()").evaluate(no_clock), Error);
    std::string out;
    // The text form of evaluation refuses an expression that is not of character type; it does not
    // convert the integer.
    EXPECT_THROW(Expression::compile("qty", table).evaluate_text(out, table, ctx), Error);
}

// With EXACT off, = compares only as far as the right operand reaches, so 'abc' = 'ab' holds but
// 'ab' = 'abc' does not, and an empty right side matches 'a'. With EXACT on the shorter text is
// padded with blanks, so 'abc' = 'abc  ' holds. The == operator ignores the setting and wants
// equal lengths too, which is why the 40-character companyname never == its unpadded name. The
// operators <>, <= and INLIST follow the rule of =.
TEST_F(ExprTest, EqualityUnderSetExact) {
    struct Case {
        const char* source;
        bool exact_off, exact_on;
    } cases[] = {
        {"'abc' = 'ab'", true, false},
        {"'abc' = 'abc  '", false, true},
        {"'ab' = 'abc'", false, false},
        {"'abc' == 'abc'", true, true},
        {"'abc' == 'ab'", false, false},
        {"'abc' == 'abc '", false, false},
        {"'' = 'a'", false, false},
        {"'a' = ''", true, false},
        {"companyname = 'Alfreds'", true, false},
        {"companyname = 'Alfreds Futterkiste'", true, true},
        {"companyname == 'Alfreds Futterkiste'", false, false},
        {"'abc' <> 'ab'", false, true},
        {"'abc' != 'abd'", true, true},
        {"'abc' >= 'abd'", false, false},
        {"'abc' <= 'ab'", true, false},
        {"INLIST('abc', 'ab', 'x')", true, false},
    };
    for (const auto& c : cases) {
        // One compiled expression serves both settings, which proves that EXACT is read from the
        // context on evaluation and not fixed while compiling.
        const Expression e = Expression::compile(c.source, table);
        ctx.exact_on = false;
        EXPECT_EQ(e.evaluate_logical(table, ctx), c.exact_off) << c.source << " (EXACT OFF)";
        ctx.exact_on = true;
        EXPECT_EQ(e.evaluate_logical(table, ctx), c.exact_on) << c.source << " (EXACT ON)";
    }
}

TEST_F(ExprTest, RecordPathMatchesFetchPathAndReusesTheBuffer) {
    const char* sources[] = {
        "companyname + objecttype + objectname",
        "STR(parentid)+objecttype+LOWER(objectname)",
        "UPPER(companyname) + DTOS(shipped) + STR(price, 10, 2)",
        "SUBSTR(companyname, 3, 4) + PADL(objecttype, 12, '0')",
        "objecttype + region + objectname",  // a nullable field read by its null bit
        "NVL(region, objecttype)",
    };
    std::vector<std::pair<const char*, bool>> cases;
    for (const char* s : sources)
        for (const bool raw_nulls : {true, false}) cases.emplace_back(s, raw_nulls);
    // The order matters: the pass with a null region comes first, so the loop ends with "North" in
    // the field. The reuse check further down needs that value, because its key includes region
    // and must not be null.
    for (const bool region_null : {true, false}) {
        if (region_null)
            table.set_null("region");
        else
            table.set("region", "North");
        for (const auto& [s, raw_nulls] : cases) {
            // This flag has to be set before compiling, because the resolver's answer decides how
            // a field is bound. The raw flag below is switched between evaluations of the same
            // compiled expression.
            table.raw_nulls = raw_nulls;  // bound to the record path with its null bit, or not
            const Expression e = Expression::compile(s, table);
            std::string with_record, fetched;
            table.raw = true;
            const bool got_record = e.evaluate_text(with_record, table, ctx);
            const Value value_record = e.evaluate(table, ctx);
            table.raw = false;
            const bool got_fetched = e.evaluate_text(fetched, table, ctx);
            EXPECT_EQ(got_record, got_fetched) << s;
            EXPECT_EQ(with_record, fetched) << s;
            EXPECT_EQ(value_record, e.evaluate(table, ctx)) << s;
            // The returned bool and the null state of the value must tell the same story. With
            // region null, NVL(region, objecttype) still yields a text, whereas the sum that
            // contains region yields none.
            EXPECT_EQ(got_record, !value_record.is_null()) << s;
        }
    }
    table.raw = true;
    table.raw_nulls = true;
    const Expression key = Expression::compile("companyname + objecttype + region", table);
    std::string buf;
    // Counting starts after the comparisons above, which did fetch values, so that the check for
    // zero at the end covers the record path alone.
    table.fetches = 0;
    ASSERT_TRUE(key.evaluate_text(buf, table, ctx));
    // The first evaluation gives the buffer its full size. Later rows have keys of the same
    // length, so the address must stay the same; a changed address would mean an allocation for
    // each row when an index is built.
    const char* data = buf.data();
    for (int i = 0; i < 50; ++i) {
        table.set("objecttype", "Type" + std::to_string(i));
        ASSERT_TRUE(key.evaluate_text(buf, table, ctx));
        // The second field begins after the 40 characters of companyname. "Type7" needs five
        // blanks to fill its ten places, "Type42" only four.
        EXPECT_EQ(buf.substr(40, 10),
                  "Type" + std::to_string(i) + std::string(i < 10 ? 5 : 4, ' '));
    }
    EXPECT_EQ(buf.data(), data);  // no reallocation from row to row
    // The key is 40 + 10 + 15 = 65 characters, blanks included.
    EXPECT_EQ(buf.size(), 65u);
    table.set_null("region");
    EXPECT_FALSE(key.evaluate_text(buf, table, ctx));
    EXPECT_EQ(table.fetches, 0);  // the raw path asked the row for nothing, nulls included
}

TEST_F(ExprTest, NullKeysDeletedRowsAndConstants) {
    const Expression e = Expression::compile("region + objecttype", table);
    // The old content shows that a null key clears the buffer, so a caller that ignores the result
    // cannot go on with the previous row's key.
    std::string out = "stale";
    EXPECT_FALSE(e.evaluate_text(out, table, ctx));
    EXPECT_TRUE(out.empty());
    table.set("region", "North");
    EXPECT_TRUE(e.evaluate_text(out, table, ctx));
    EXPECT_EQ(out, "North          Table     ");

    const Expression f = Expression::compile(".NOT.DELETED()", table);
    EXPECT_TRUE(f.evaluate_logical(table, ctx));
    // The flag changes after compiling, and the same expression must see it, since DELETED() asks
    // the row on each evaluation.
    table.set_deleted(true);
    EXPECT_FALSE(f.evaluate_logical(table, ctx));

    // An expression counts as constant when neither a row nor the context can alter it.
    // DTOS(DATE()) names no field but still depends on the clock.
    EXPECT_TRUE(Expression::compile("'ab' + UPPER('cd') + STR(1, 3)").constant());
    EXPECT_FALSE(Expression::compile("companyname", table).constant());
    EXPECT_FALSE(Expression::compile("DTOS(DATE())").constant());
    EXPECT_FALSE(Expression::compile("ISNULL(.NULL.)").evaluate(ctx).is_null());
    EXPECT_TRUE(Expression::compile("ISNULL(.NULL.)").evaluate(ctx).as_logical());
    // A bare null has no type to derive a key from, so asking for its length raises an Error, as
    // it does for a memo field.
    EXPECT_EQ(Expression::compile(".NULL.").type(), Type::Null);
    EXPECT_THROW(Expression::compile(".NULL.").key_length(), Error);
    EXPECT_THROW(Expression::compile("notes", table).key_length(), Error);
}

// Texts compare as if the shorter were padded with blanks, so "a" followed by byte 01 sorts below
// "a", whose pad is 20 hex. With prefix set, a right text that the left one begins with counts as
// equal. A null sorts before the empty text and equals another null. Mixed kinds are brought
// together first: 15000 currency units are 1.5 and exceed 1.4, and a date counts as midnight, one
// second before the datetime it is compared with.
TEST(CompareValues, OrderAcrossKindsAndNulls) {
    struct Case {
        Value a, b;
        bool prefix;
        int want;
    } cases[] = {
        {Value::character("ab"), Value::character("ab  "), false, 0},
        {Value::character("ab"), Value::character("abc"), false, -1},
        {Value::character("abc"), Value::character("ab"), true, 0},
        {Value::character("abc"), Value::character("ab"), false, 1},
        {Value::character("a\x01"), Value::character("a"), false, -1},  // below the blank pad
        {Value::character("\xe9"), Value::character("z"), false, 1},    // bytes compare unsigned
        {Value::integer(2), Value::numeric(2.0), false, 0},
        {Value::currency_units(15000), Value::numeric(1.4), false, 1},
        {Value::date(make_date(2024, 2, 29)), Value::datetime(make_datetime(2024, 2, 29, 0, 0, 1)),
         false, -1},
        {Value::logical(false), Value::logical(true), false, -1},
        {Value::null(Type::Character), Value::character(""), false, -1},
        {Value::null(Type::Date), Value::null(Type::Date), false, 0},
        // Texts of two code pages compare as letters: cp850 "ñ" is cp1252 "ñ".
        {Value::character("\xA4").in_code_page(850), Value::character("\xF1"), false, 0},
        {Value::character("\xA3").in_code_page(1250), Value::character("\xA3"), false, 1},  // Ł £
    };
    for (const auto& c : cases) {
        const int got = compare_values(c.a, c.b, c.prefix);
        // Only the sign of the result matters, so it is reduced to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ((got > 0) - (got < 0), c.want) << debug_text(c.a) << " vs " << debug_text(c.b);
    }
    EXPECT_THROW(compare_values(Value::character("1"), Value::numeric(1)), Error);
    // The last argument has the opposite sense to the one of compare_values: true here asks for
    // the exact comparison, while true there allows the prefix match.
    EXPECT_TRUE(equal_values(Value::character("abc"), Value::character("ab"), false));
    EXPECT_FALSE(equal_values(Value::character("abc"), Value::character("ab"), true));
}

// Expressions come from files (dictionaries, index headers): any text either compiles or is
// refused with an Error, and a compiled one evaluates or fails with an Error - never a crash.
TEST_F(ExprTest, ArbitraryTextIsCompiledOrRefused) {
    // Several pieces are deliberately incomplete, such as an open quote, an open brace or a
    // function name with its bracket, and 1e308 next to REPLICATE( or * leads to extreme sizes and
    // overflow.
    const char* pieces[] = {"companyname",
                            "qty",
                            "price",
                            "shipped",
                            "stamp",
                            "active",
                            "region",
                            "notes",
                            "t.",
                            "->",
                            "'ab'",
                            "[x]",
                            "\"",
                            "1",
                            "2.5",
                            "-",
                            "+",
                            "*",
                            "/",
                            "%",
                            "^",
                            "=",
                            "==",
                            "<>",
                            "<",
                            ">=",
                            "$",
                            "(",
                            ")",
                            ",",
                            ".T.",
                            ".NULL.",
                            "AND",
                            ".OR.",
                            "NOT",
                            "{}",
                            "{^2024-02-29}",
                            "STR(",
                            "SUBSTR(",
                            "IIF(",
                            "PADL(",
                            "UPPER(",
                            "DTOS(",
                            "MOD(",
                            "ROUND(",
                            "INLIST(",
                            "BINTOC(",
                            "0",
                            " ",
                            ".",
                            "{",
                            "DATE()",
                            "1e308",
                            "REPLICATE("};
    // A constant seed gives the same 3000 texts on each run, so a failure can be repeated.
    std::uint32_t seed = 20240229;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The low eight bits
        // are dropped because in such a generator they repeat after short cycles, and the
        // remainders taken below would show it.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int compiled = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int n = 1 + static_cast<int>(next() % 6);
        // Pieces are joined without a separator, so neighbours can merge into new tokens: "1" and
        // "2.5" become 12.5, and "qty" followed by "price" is one unknown name.
        for (int k = 0; k < n; ++k) text += pieces[next() % std::size(pieces)];
        try {
            const Expression e = Expression::compile(text, table);
            // Counted before evaluation, so a text that compiles but then fails with an Error
            // still adds to the total.
            ++compiled;
            Value v;
            e.evaluate(v, table, ctx);
            if (e.type() == Type::Character) {
                std::string out;
                e.evaluate_text(out, table, ctx);
            }
        } catch (const Error&) {
        } catch (const std::exception& other) {
            // An Error is an accepted outcome, but another standard exception, say std::bad_alloc
            // or std::out_of_range, means that bad input got past the checks.
            ADD_FAILURE() << text << ": " << other.what();
        }
    }
    // Without this lower bound the test would also pass if the compiler refused all the texts.
    EXPECT_GT(compiled, 100);  // the generator does reach the evaluator
}

}  // namespace
}  // namespace zorp::engine::expr
