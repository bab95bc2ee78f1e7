// Literals, fields and operators.
#include "engine/expr/expr_node.h"
#include "engine/value/convert.h"
#include "platform/code_page.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace zorp::engine::expr {

// The default append_text() calls eval(), while eval_through_append() calls append_text(). A text
// node must therefore override append_text() if its eval() goes through eval_through_append(), or
// the two would call each other without end. The operand lands in scratch_, so one node must not
// be evaluated by two threads at once.
bool Node::append_text(std::string& out, const Env& env) {
    eval(scratch_, env);
    if (scratch_.is_null()) return false;
    out.append(scratch_.text());
    return true;
}

void Node::eval_through_append(Value& out, const Env& env) {
    // buf is out's own buffer, not a copy, so its capacity carries over from row to row. It must
    // be cleared first, because append_text() adds to what is there.
    std::string& buf = out.text();
    buf.clear();
    if (!append_text(buf, env)) {
        // Drops whatever the parts before the null had already appended, and keeps the null typed.
        out = Value::null(type);
        return;
    }
    out.assign_text(std::string_view(buf), type);  // the same buffer: its bytes stay
}

// The numeric twin of append_text(): nodes that only know eval() get number() from it, with null
// reported as false and `out` left untouched.
bool Node::number(double& out, const Env& env) {
    eval(scratch_, env);
    if (scratch_.is_null()) return false;
    out = scratch_.as_number();
    return true;
}

namespace {

class Literal final : public Node {
  public:
    explicit Literal(Value v) : Node(v.type(), v.width(), v.decimals()), value_(std::move(v)) {
        // Lets fold() hand a literal straight back and lets the builders see that its operands are
        // constant.
        constant = true;
    }
    void eval(Value& out, const Env&) override { out = value_; }
    bool append_text(std::string& out, const Env&) override {
        if (value_.is_null()) return false;
        out.append(value_.text());
        return true;
    }
    bool number(double& out, const Env&) override {
        if (value_.is_null()) return false;
        out = value_.as_number();
        return true;
    }

  private:
    Value value_;
};

// Text of one code page in another (operands of one operation share a page).
class Recode final : public Node {
  public:
    Recode(NodePtr inner, int to)
        : Node(inner->type, inner->width, inner->decimals), inner_(std::move(inner)) {
        // The node announces the target page, while inner_ keeps reporting the page its bytes are
        // really in; append_text() needs both for the conversion.
        code_page = to;
    }
    void eval(Value& out, const Env& env) override { eval_through_append(out, env); }
    bool append_text(std::string& out, const Env& env) override {
        inner_->eval(scratch_, env);
        if (scratch_.is_null()) return false;
        std::string converted;
        // The text is converted into a local string, so nothing has been added to `out` when a
        // letter has no counterpart. The error comes with evaluation: fold() catches it for a
        // constant and leaves this node in place to raise it later.
        if (!text::recode(scratch_.text(), inner_->code_page, code_page, converted))
            throw Error(err::kDataTypeMismatch,
                        "'" + text::cp1252(text::utf8_of(scratch_.text(), inner_->code_page)) +
                            "' has letters that " + text::code_page_label(code_page) +
                            " lacks, the code page of the text it meets");
        out.append(converted);
        return true;
    }

  private:
    NodePtr inner_;
};

class Field final : public Node {
  public:
    explicit Field(const Binding& b)
        : Node(b.type, b.width, b.decimals),
          handle_(b.handle),
          raw_{b.record_offset, b.width, b.null_offset, b.null_mask} {}
    void eval(Value& out, const Env& env) override {
        // Two ways to the value: straight from the record buffer when the binding has an offset
        // and the row a buffer, else through the row's fetch(). The first treats the bytes as text
        // of the full width, trailing blanks included, so an offset of 0 or more is only right for
        // fields stored that way.
        if (raw_.offset >= 0 && env.record) {
            if (raw_.null_in(env.record))
                out = Value::null(type);
            else
                out.assign_text(
                    std::string_view(env.record + raw_.offset, static_cast<size_t>(width)));
            return;
        }
        env.row.fetch(handle_, out);
    }
    bool append_text(std::string& out, const Env& env) override {
        if (raw_.offset >= 0 && env.record) {
            if (raw_.null_in(env.record)) return false;
            out.append(env.record + raw_.offset, static_cast<size_t>(width));
            return true;
        }
        env.row.fetch(handle_, scratch_);
        if (scratch_.is_null()) return false;
        out.append(scratch_.text());
        return true;
    }
    // The pointer leads into this node and lives as long as it does; Concat copies the struct
    // rather than keep the pointer.
    const RawField* raw_field() const override { return raw_.offset >= 0 ? &raw_ : nullptr; }

  private:
    int handle_;
    RawField raw_;
};

// a + b + c ... over texts. When every part is a raw record field, the parts are copied as
// (offset, width) runs with no call per part.
class Concat final : public Node {
  public:
    explicit Concat(std::vector<NodePtr> parts)
        : Node(Type::Character, 0, 0), parts_(std::move(parts)) {
        // The runs are all or nothing: one part that is not a raw field clears them, and
        // append_text() then calls every part in turn. The result's width is the sum of the parts'
        // widths in both cases.
        bool raw = true;
        for (const auto& p : parts_) {
            width += p->width;
            if (const RawField* f = p->raw_field())
                runs_.push_back(*f);
            else
                raw = false;
        }
        if (!raw) runs_.clear();
    }
    void eval(Value& out, const Env& env) override { eval_through_append(out, env); }
    // Leaves this node without parts, so it must not be evaluated afterwards. make_binary() uses
    // it to carry the parts into a longer Concat, which works out its runs anew.
    std::vector<NodePtr> release_parts() { return std::move(parts_); }
    bool append_text(std::string& out, const Env& env) override {
        // Runs hold offsets into the record, so they need a record buffer; without one the parts
        // fetch for themselves.
        if (!runs_.empty() && env.record) {
            const size_t start = out.size();
            // Fields of widths 10 and 5 grow `out` by 15 bytes at once, and the copies fill
            // exactly those, since width is the sum of the runs' widths.
            out.resize(start + static_cast<size_t>(width));  // one size check for all runs
            char* dst = out.data() + start;
            for (const RawField& r : runs_) {
                // The buffer has already grown here, with bytes not yet filled; the caller has to
                // discard them, as the contract of append_text() says.
                if (r.null_in(env.record)) return false;
                std::memcpy(dst, env.record + r.offset, static_cast<size_t>(r.width));
                dst += r.width;
            }
            return true;
        }
        for (const auto& p : parts_)
            if (!p->append_text(out, env)) return false;
        return true;
    }

  private:
    std::vector<NodePtr> parts_;
    std::vector<RawField> runs_;
};

// a - b on texts: a's trailing blanks move to the end of the result.
class TextMinus final : public Node {
  public:
    // The base is initialised first, so the widths are read before a and b are moved into the
    // members.
    TextMinus(NodePtr a, NodePtr b)
        : Node(Type::Character, a->width + b->width, 0), a_(std::move(a)), b_(std::move(b)) {}
    void eval(Value& out, const Env& env) override { eval_through_append(out, env); }
    bool append_text(std::string& out, const Env& env) override {
        // `out` may already hold the text of earlier parts; start keeps the search for blanks from
        // eating into it.
        const size_t start = out.size();
        if (!a_->append_text(out, env)) return false;
        size_t end = out.size();
        while (end > start && out[end - 1] == ' ') --end;
        // 'ab  ' - 'c' has 2 blanks: `out` is cut to 'ab', takes 'c' and gets the blanks back,
        // giving 'abc  '. The total length is that of a plain concatenation.
        const size_t blanks = out.size() - end;
        out.resize(end);
        if (!b_->append_text(out, env)) return false;
        out.append(blanks, ' ');
        return true;
    }

  private:
    NodePtr a_, b_;
};

enum class Arith { Add, Sub, Mul, Div, Mod, Pow };

// Only a zero divisor is refused here. A result too large, or a power with no real value, comes
// back as infinity or NaN and is caught by NumberArith::number().
double apply(Arith op, double a, double b) {
    switch (op) {
        case Arith::Add:
            return a + b;
        case Arith::Sub:
            return a - b;
        case Arith::Mul:
            return a * b;
        case Arith::Div:
            if (b == 0) throw Error(err::kDivisionByZero, "Division by 0.");
            return a / b;
        case Arith::Mod:
            if (b == 0) throw Error(err::kDivisionByZero, "Division by 0.");
            // Rounding the quotient down gives -7 % 3 = -7 - 3 * -3 = 2 and 7 % -3 = 7 - -3 * -3 =
            // -2, where std::fmod would give -1 and 1.
            return a - b * std::floor(a / b);  // the divisor's sign, as the dialect's MOD and %
        case Arith::Pow:
            return std::pow(a, b);
    }
    return 0;
}

// Numeric arithmetic; the result is Numeric, or Currency when an operand is.
// A node whose result is a number: eval() goes through number().
class NumberNode : public Node {
  public:
    using Node::Node;
    // Derived classes must override number(): the default one calls eval() and would come straight
    // back here.
    void eval(Value& out, const Env& env) override {
        double r;
        if (!number(r, env)) {
            out = Value::null(type);
            return;
        }
        out = type == Type::Currency ? Value::currency(r) : Value::numeric(r, width, decimals);
    }
};

// A number as currency units (of 1/10000): exact for currency and integers.
std::int64_t units_of(const Value& v) {
    if (v.type() == Type::Currency) return v.currency_units();
    // Multiplied as integers, so the integer 3 becomes 30000 units without passing through a
    // double.
    if (v.type() == Type::Integer) return static_cast<std::int64_t>(v.as_integer()) * 10000;
    return Value::currency(v.as_number()).currency_units();
}

[[noreturn]] void currency_overflow() {
    throw Error(err::kNumericOverflow, "Numeric overflow: the result exceeds the currency range.");
}

Value currency_result(__int128 units) {
    // The check has to come before the cast, which would otherwise cut the value down silently.
    // Sums and products of two 64-bit amounts fit in 128 bits, so the operation itself cannot
    // overflow first.
    if (units < INT64_MIN || units > INT64_MAX) currency_overflow();
    return Value::currency_units(static_cast<std::int64_t>(units));
}

// A whole number that is exact as such (an integer, or a double below 2^53 without a
// fraction): currency times or divided by it stays in units.
std::optional<std::int64_t> whole(const Value& v) {
    if (v.type() == Type::Integer) return v.as_integer();
    // A currency value is scaled by 10000, so it is never offered as a plain factor; the callers
    // handle it apart.
    if (v.type() == Type::Currency) return std::nullopt;
    const double d = v.as_number();
    // A NaN fails the first comparison and an infinity is too large, so neither reaches the cast.
    if (std::fabs(d) < 9007199254740992.0 && d == std::trunc(d))
        return static_cast<std::int64_t>(d);
    return std::nullopt;
}

// Half away from zero, as the currency type rounds.
__int128 divide_rounded(__int128 a, __int128 b) {
    if (b == 0) throw Error(err::kDivisionByZero, "Division by 0.");
    // Division cuts toward zero and the remainder shows whether to step away from it: 7 / 2 has q
    // = 3 and r = 1, twice 1 reaches 2, so the result is 4, and -7 / 2 gives -4.
    const __int128 q = a / b, r = a % b;
    const __int128 twice = (r < 0 ? -r : r) * 2, den = b < 0 ? -b : b;
    // The direction comes from the signs of a and b, as q may be 0 and have none: -1 / 2 must give
    // -1.
    if (twice >= den) return q + (((a < 0) != (b < 0)) ? -1 : 1);
    return q;
}

// Arithmetic with two paths: number() computes in doubles, eval() computes currency in whole units
// where it can. A parent that asks a currency node for number() therefore gets the double
// computation.
class NumberArith final : public NumberNode {
  public:
    NumberArith(Arith op, Type t, int decimals, NodePtr a, NodePtr b)
        : NumberNode(t, t == Type::Currency ? 8 : 20, decimals),
          op_(op),
          a_(std::move(a)),
          b_(std::move(b)) {}
    bool number(double& out, const Env& env) override {
        double x, y;
        // A null operand ends the work before apply(), so null / 0 is null and not a division
        // error.
        if (!a_->number(x, env) || !b_->number(y, env)) return false;
        out = apply(op_, x, y);
        // Also catches the NaN that std::pow gives for a negative base with a fractional exponent.
        if (!std::isfinite(out))
            throw Error(err::kNumericOverflow, "Numeric overflow. Data was lost.");
        return true;
    }
    // Currency is computed in its units (a double holds about 15 digits, currency 19).
    void eval(Value& out, const Env& env) override {
        // Remainders and powers of currency have no path in units; they go through number() and
        // are turned back into currency.
        if (type != Type::Currency || op_ == Arith::Mod || op_ == Arith::Pow)
            return NumberNode::eval(out, env);
        a_->eval(va_, env);
        b_->eval(vb_, env);
        if (va_.is_null() || vb_.is_null()) {
            out = Value::null(type);
            return;
        }
        const bool both = va_.type() == Type::Currency && vb_.type() == Type::Currency;
        const auto money = [](const Value& v) { return v.type() == Type::Currency; };
        switch (op_) {
            case Arith::Add:
                // The operand that is not currency is scaled first: 1.5 + 2 is 15000 + 20000 =
                // 35000 units, that is 3.5. Widening one side makes the whole sum 128-bit.
                out = currency_result(static_cast<__int128>(units_of(va_)) + units_of(vb_));
                return;
            case Arith::Sub:
                out = currency_result(static_cast<__int128>(units_of(va_)) - units_of(vb_));
                return;
            case Arith::Mul: {
                if (both) {
                    // Multiplying units by units scales twice, so one factor of 10000 is divided
                    // out: 1.5 * 2.5 is 15000 * 25000 / 10000 = 37500 units, or 3.75.
                    out = currency_result(divide_rounded(
                        static_cast<__int128>(va_.currency_units()) * vb_.currency_units(), 10000));
                    return;
                }
                // Exactly one operand is currency here, on either side; m is the amount and n the
                // factor.
                const Value& m = money(va_) ? va_ : vb_;
                const Value& n = money(va_) ? vb_ : va_;
                // A whole factor needs no scaling or rounding: 1.5 * 3 is 15000 * 3 = 45000 units.
                if (const auto k = whole(n)) {
                    out = currency_result(static_cast<__int128>(m.currency_units()) * *k);
                } else {
                    const long double units =
                        std::roundl(static_cast<long double>(m.currency_units()) * n.as_number());
                    // The limit lies below the largest __int128 (about 1.7e38), so the cast that
                    // follows is defined. Written as a negation, the test also stops a NaN.
                    if (!(std::fabs(units) < 1e38L)) currency_overflow();
                    out = currency_result(static_cast<__int128>(units));
                }
                return;
            }
            case Arith::Div:
                // Currency by currency cancels the scale, so the dividend is multiplied by 10000
                // to restore it: 3 / 2 is 30000 * 10000 / 20000 = 15000 units, or 1.5. By a whole
                // number the scale stays: 10 / 4 is 100000 / 4 = 25000 units, or 2.5. Any other
                // division goes through doubles and evaluates both operands a second time.
                if (both || (money(va_) && whole(vb_))) {
                    // Dereferencing whole(vb_) relies on the condition above. A zero divisor is
                    // left to divide_rounded(), which throws.
                    const __int128 divisor = both ? vb_.currency_units() : *whole(vb_);
                    out = currency_result(divide_rounded(
                        static_cast<__int128>(va_.currency_units()) * (both ? 10000 : 1), divisor));
                    return;
                }
                return NumberNode::eval(out, env);
            default:
                return NumberNode::eval(out, env);
        }
    }

  private:
    Arith op_;
    NodePtr a_, b_;
    Value va_, vb_;
};

constexpr std::int64_t kMsPerDay = 86'400'000;

// Date +/- days, DateTime +/- seconds, Date - Date (days), DateTime - DateTime (seconds).
class DateArith final : public Node {
  public:
    // The result type t selects the work in eval(): Numeric means the difference of two dates or
    // date-times, Date or DateTime means one of them moved by a number.
    DateArith(bool subtract, Type t, NodePtr a, NodePtr b)
        : Node(t, t == Type::Numeric ? 20 : 8, 0),
          sub_(subtract),
          a_(std::move(a)),
          b_(std::move(b)) {}
    void eval(Value& out, const Env& env) override {
        a_->eval(va_, env);
        b_->eval(vb_, env);
        if (va_.is_null() || vb_.is_null()) {
            out = Value::null(type);
            return;
        }
        const Value* d = &va_;
        const Value* n = &vb_;
        // Afterwards d is the date and n the number, whichever side they were on. Only an addition
        // has the number on the left, so the sign below always belongs to n.
        if (!va_.is_null() && va_.is_number()) std::swap(d, n);  // number + date
        if (type == Type::Numeric) {  // difference of two dates or two date-times
            if (va_.type() == Type::Date) {
                out = Value::numeric(va_.as_date().jdn - vb_.as_date().jdn, 20, 0);
            } else {
                const auto ms = [](const Value& v) {
                    return static_cast<std::int64_t>(v.as_datetime().jdn) * kMsPerDay +
                           v.as_datetime().ms;
                };
                // Both sides become milliseconds on one day count first, so the time of day may
                // borrow from the days: one day and 90 seconds apart gives 86490.
                out = Value::numeric(static_cast<double>(ms(va_) - ms(vb_)) / 1000.0, 20, 0);
            }
            return;
        }
        // Whole days (or milliseconds, for date-times) of the number, cut toward zero.
        const double k = sub_ ? -n->as_number() : n->as_number();
        // k counts days for a Date and seconds for a DateTime, hence the two limits. They keep the
        // conversions to integers below in range, and the negated test refuses a NaN as well.
        if (!(std::fabs(k) < (type == Type::Date ? 4e6 : 4e11)))  // beyond the calendar
            throw Error(err::kNumericOverflow, "Date arithmetic out of range.");
        if (type == Type::Date) {
            const Date dd = d->as_date();
            // An empty date stays empty whatever is added. Otherwise the fraction is dropped:
            // adding 1.9 days moves the date by 1.
            out = Value::date(dd.empty() ? dd
                                         : Date{static_cast<std::int32_t>(dd.jdn + std::trunc(k))});
        } else {
            const DateTime t = d->as_datetime();
            if (t.empty()) {
                out = Value::datetime(t);
                return;
            }
            // Seconds become the nearest whole millisecond, so 1.25 adds 1250. The sum is 64-bit,
            // as one day's milliseconds times a day number would not fit in 32.
            const std::int64_t total = static_cast<std::int64_t>(t.jdn) * kMsPerDay + t.ms +
                                       static_cast<std::int64_t>(std::llround(k * 1000.0));
            // Rounds the day down for negative totals, so that the time stays within 0 to
            // 86399999: a total of -1 gives day -1 and time 86399999, not day 0 and time -1.
            const std::int64_t day =
                total >= 0 ? total / kMsPerDay : (total - kMsPerDay + 1) / kMsPerDay;
            out = Value::datetime(DateTime{static_cast<std::int32_t>(day),
                                           static_cast<std::int32_t>(total - day * kMsPerDay)});
        }
    }

  private:
    bool sub_;
    NodePtr a_, b_;
    Value va_, vb_;
};

enum class Cmp { Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contained };

class Compare final : public Node {
  public:
    Compare(Cmp op, NodePtr a, NodePtr b)
        : Node(Type::Logical, 1, 0), op_(op), a_(std::move(a)), b_(std::move(b)) {}
    void eval(Value& out, const Env& env) override {
        a_->eval(va_, env);
        b_->eval(vb_, env);
        // A null on either side makes every comparison null, == included; test() can count on two
        // values.
        if (va_.is_null() || vb_.is_null()) {
            out = Value::null(Type::Logical);
            return;
        }
        // The operands share one code page (make_binary): their bytes compare as they are.
        if (va_.is_text()) va_.in_code_page(a_->code_page);
        if (vb_.is_text()) vb_.in_code_page(b_->code_page);
        out = Value::logical(test(env));
    }

  private:
    bool test(const Env& env) const {
        // Read at each evaluation and not when the expression is compiled, so a compiled
        // comparison follows a later change of the setting. This is why make_binary() does not
        // fold the comparisons that use it.
        const bool exact = env.ctx.exact();
        switch (op_) {
            case Cmp::Eq:
                return equal_values(va_, vb_, exact);
            case Cmp::Ne:
                return !equal_values(va_, vb_, exact);
            case Cmp::ExactEq:
                // Texts must agree in length and in every byte, so 'ab' == 'ab ' is false.
                if (va_.is_text()) return va_.text() == vb_.text();
                return compare_values(va_, vb_, false) == 0;
            case Cmp::Lt:
                return compare_values(va_, vb_, !exact) < 0;
            case Cmp::Le:
                return compare_values(va_, vb_, !exact) <= 0;
            case Cmp::Gt:
                return compare_values(va_, vb_, !exact) > 0;
            case Cmp::Ge:
                return compare_values(va_, vb_, !exact) >= 0;
            case Cmp::Contained:
                // The left operand is sought in the right one: 'bc' $ 'abcd' is true. An empty
                // left text is found at position 0 and gives true.
                return vb_.text().find(va_.text()) != std::string::npos;
        }
        return false;
    }
    Cmp op_;
    NodePtr a_, b_;
    Value va_, vb_;
};

// Three-valued AND / OR, evaluated left to right with a short cut.
class AndOr final : public Node {
  public:
    AndOr(bool is_and, NodePtr a, NodePtr b)
        : Node(Type::Logical, 1, 0), and_(is_and), a_(std::move(a)), b_(std::move(b)) {}
    void eval(Value& out, const Env& env) override {
        a_->eval(va_, env);
        // With AND a false left side decides, with OR a true one; the right side is then not
        // evaluated, so an error in it does not show. A null decides nothing and goes on to the
        // right side.
        if (!va_.is_null() && va_.as_logical() != and_) {  // .F. AND x, .T. OR x
            out = Value::logical(!and_);
            return;
        }
        b_->eval(vb_, env);
        if (!vb_.is_null() && vb_.as_logical() != and_) {
            out = Value::logical(!and_);
            return;
        }
        // No side decided the result here: each is null or equal to and_. So .NULL. AND .F. was
        // already .F. above, while .NULL. AND .T. ends here as null.
        out = va_.is_null() || vb_.is_null() ? Value::null(Type::Logical) : Value::logical(and_);
    }

  private:
    bool and_;
    NodePtr a_, b_;
    Value va_, vb_;
};

class Not final : public Node {
  public:
    explicit Not(NodePtr a) : Node(Type::Logical, 1, 0), a_(std::move(a)) {}
    void eval(Value& out, const Env& env) override {
        // The operand is evaluated straight into `out`, so no scratch value is needed and a null
        // simply stays.
        a_->eval(out, env);
        if (!out.is_null()) out = Value::logical(!out.as_logical());
    }

  private:
    NodePtr a_;
};

class Negate final : public NumberNode {
  public:
    // Integer, Float and Double operands give a Numeric result; only Currency keeps its type.
    explicit Negate(NodePtr a)
        : NumberNode(a->type == Type::Currency ? Type::Currency : Type::Numeric, a->width,
                     a->decimals),
          a_(std::move(a)) {}
    bool number(double& out, const Env& env) override {
        if (!a_->number(out, env)) return false;
        out = -out;
        return true;
    }
    void eval(Value& out, const Env& env) override {
        if (type != Type::Currency) return NumberNode::eval(out, env);
        a_->eval(out, env);
        if (out.is_null()) return;
        // Negated in 128 bits, because the lowest 64-bit amount has no positive counterpart;
        // currency_result() reports that as an overflow.
        out = currency_result(-static_cast<__int128>(units_of(out)));
    }

  private:
    NodePtr a_;
};

// Goes by type and not by value: a null that has been given a type, as make_binary() does, no
// longer counts.
bool is_null_literal(const Node& n) {
    return n.type == Type::Null;
}

// Works on the types known at compile time, by families: Integer meets Currency and Date meets
// DateTime, but a number never meets a text.
bool comparable(const Node& a, const Node& b) {
    if (is_null_literal(a) || is_null_literal(b)) return true;
    if (a.is_text() && b.is_text()) return true;
    if (a.is_number() && b.is_number()) return true;
    if (a.is_date_like() && b.is_date_like()) return true;
    return a.type == Type::Logical && b.type == Type::Logical;
}

}  // namespace

NodePtr make_literal(Value v) {
    // Has to be read before the value is moved into the node.
    const int cp = v.is_text() ? v.code_page() : Value::kEngineCodePage;
    NodePtr n = std::make_unique<Literal>(std::move(v));
    n->code_page = cp;
    return n;
}
NodePtr make_field(const Binding& b) {
    NodePtr n = std::make_unique<Field>(b);
    if (n->is_text()) n->code_page = b.code_page;
    return n;
}

// Takes the node over and returns it or its replacement, so callers must go on with the result.
// The constant flag is saved first because `node` is empty after the move.
NodePtr in_code_page(NodePtr node, int cp) {
    if (!node->is_text() || node->code_page == cp) return node;
    const bool constant = node->constant;
    return fold(std::make_unique<Recode>(std::move(node), cp), constant);
}

// Takes pointers to the caller's own NodePtrs and replaces them in place. The first text with a
// page other than the engine's sets the target: a literal in the engine's page joined to such a
// field is converted to the field's page, and so is a later field of a third page.
int share_code_page(std::vector<NodePtr*> operands) {
    int cp = Value::kEngineCodePage;
    for (NodePtr* n : operands)
        if ((*n)->is_text() && (*n)->code_page != Value::kEngineCodePage) {
            cp = (*n)->code_page;
            break;
        }
    for (NodePtr* n : operands) *n = in_code_page(std::move(*n), cp);
    return cp;
}

// Settles null types and code pages first, then picks the node by operator and operand types. The
// order matters, as each step may replace a or b, and the type tests further down see the
// replacements.
NodePtr make_binary(const Compiler& c, std::string_view op, NodePtr a, NodePtr b) {
    // A bare .NULL. takes the other operand's type, so that x + .NULL. is a typed null.
    if (is_null_literal(*a) && !is_null_literal(*b)) a = make_literal(Value::null(b->type));
    // If the left side was the bare null it has its type by now, so at most one of the two lines
    // acts; two bare nulls stay as they are.
    if (is_null_literal(*b) && !is_null_literal(*a)) b = make_literal(Value::null(a->type));
    const bool both_null = is_null_literal(*a) && is_null_literal(*b);
    const int cp = a->is_text() && b->is_text() ? share_code_page({&a, &b}) : a->code_page;
    // Taken after share_code_page(), as a constant whose conversion failed comes back as a node
    // that is not constant, and before a and b are moved away.
    const bool both = a->constant && b->constant;

    static constexpr struct {
        std::string_view text;
        Cmp op;
    } kCompare[] = {{"=", Cmp::Eq},  {"==", Cmp::ExactEq}, {"!=", Cmp::Ne}, {"#", Cmp::Ne},
                    {"<>", Cmp::Ne}, {"<", Cmp::Lt},       {"<=", Cmp::Le}, {">", Cmp::Gt},
                    {">=", Cmp::Ge}, {"$", Cmp::Contained}};
    for (const auto& k : kCompare) {
        if (k.text != op) continue;
        const bool texts =
            (a->is_text() || a->type == Type::Null) && (b->is_text() || b->type == Type::Null);
        // $ takes only texts or nulls, while the other operators accept whatever comparable()
        // allows.
        if (k.op == Cmp::Contained ? !texts : !comparable(*a, *b)) c.mismatch(op);
        // Text comparisons other than == and $ follow SET EXACT, so they are never folded.
        const bool reads_exact = a->is_text() && k.op != Cmp::ExactEq && k.op != Cmp::Contained;
        return fold(std::make_unique<Compare>(k.op, std::move(a), std::move(b)),
                    both && !reads_exact);
    }

    // Comparisons of two bare nulls have been handled above; arithmetic on them has no type to
    // take and gives an untyped null.
    if (both_null) return make_literal(Value());
    // Every operator not listed counts as a power, so callers may pass nothing but the comparison
    // operators and these six.
    const Arith arith = op == "+"   ? Arith::Add
                        : op == "-" ? Arith::Sub
                        : op == "*" ? Arith::Mul
                        : op == "/" ? Arith::Div
                        : op == "%" ? Arith::Mod
                                    : Arith::Pow;
    if (a->is_text() && b->is_text() && (arith == Arith::Add || arith == Arith::Sub)) {
        NodePtr n;
        if (arith == Arith::Sub) {
            n = std::make_unique<TextMinus>(std::move(a), std::move(b));
        } else {
            std::vector<NodePtr> parts;
            // Only the left side is flattened, which suits a chain parsed from the left: (a + b) +
            // c becomes one Concat of three parts. In a + (b + c) the right side stays a nested
            // part. A left side that had to change code page is wrapped in a Recode by now, so the
            // parts taken over already share cp.
            if (auto* left = dynamic_cast<Concat*>(a.get()); left && !left->constant)
                parts = left->release_parts();  // a + b + c is one run of parts
            else
                parts.push_back(std::move(a));
            parts.push_back(std::move(b));
            n = std::make_unique<Concat>(std::move(parts));
        }
        n->code_page = cp;
        return fold(std::move(n), both);
    }
    if (a->is_number() && b->is_number()) {
        const Type t =
            a->type == Type::Currency || b->type == Type::Currency ? Type::Currency : Type::Numeric;
        // Operands with 2 and 3 decimals give 3 for a sum and 5 for a product. Quotients and
        // powers get at least 2, and currency has 4 whatever the operands have.
        int dec = std::max(a->decimals, b->decimals);
        if (arith == Arith::Mul) dec = a->decimals + b->decimals;
        if (arith == Arith::Div || arith == Arith::Pow) dec = std::max(dec, 2);
        if (t == Type::Currency) dec = 4;
        return fold(
            std::make_unique<NumberArith>(arith, t, std::max(dec, 0), std::move(a), std::move(b)),
            both);
    }
    // A sum may have the date on either side, a subtraction only on the left.
    if (arith == Arith::Add &&
        ((a->is_date_like() && b->is_number()) || (a->is_number() && b->is_date_like()))) {
        const Type t = a->is_date_like() ? a->type : b->type;
        return fold(std::make_unique<DateArith>(false, t, std::move(a), std::move(b)), both);
    }
    if (arith == Arith::Sub && a->is_date_like() && b->is_number())
        return fold(std::make_unique<DateArith>(true, a->type, std::move(a), std::move(b)), both);
    // Both sides must be of the same type: a Date minus a DateTime falls through to the mismatch,
    // although the two can be compared.
    if (arith == Arith::Sub && a->is_date_like() && a->type == b->type)
        return fold(std::make_unique<DateArith>(true, Type::Numeric, std::move(a), std::move(b)),
                    both);
    c.mismatch(op);
}

NodePtr make_and_or(const Compiler& c, bool is_and, NodePtr a, NodePtr b) {
    // A bare null is let in, since AndOr gives it a meaning of its own; anything else that is not
    // Logical is refused at compile time.
    for (const Node* n : {a.get(), b.get()})
        if (n->type != Type::Logical && n->type != Type::Null) c.mismatch(is_and ? "AND" : "OR");
    const bool both = a->constant && b->constant;
    return fold(std::make_unique<AndOr>(is_and, std::move(a), std::move(b)), both);
}

NodePtr make_not(const Compiler& c, NodePtr a) {
    if (a->type != Type::Logical && a->type != Type::Null) c.mismatch("NOT");
    // Saved before the move, which leaves `a` empty.
    const bool k = a->constant;
    return fold(std::make_unique<Not>(std::move(a)), k);
}

NodePtr make_negate(const Compiler& c, NodePtr a) {
    // A bare null has no numeric type to test, so it is returned as it is.
    if (a->type == Type::Null) return a;
    if (!a->is_number()) c.mismatch("-");
    const bool k = a->constant;
    return fold(std::make_unique<Negate>(std::move(a)), k);
}

// The caller vouches with constant_operands that the result depends on no row, clock or setting:
// evaluation here uses an empty row and a default context, and whatever it reads from them would
// be frozen into the literal.
NodePtr fold(NodePtr node, bool constant_operands) {
    if (!constant_operands || node->constant) return node;
    // Evaluating a constant needs no row, and no clock: DATE() and the like are never folded.
    const BasicContext ctx;
    const Env env{NoRow::instance(), ctx, nullptr};
    Value v;
    try {
        node->eval(v, env);
    } catch (const Error&) {
        // The node goes back without the constant flag, so an expression built on it is not folded
        // either and the error appears only if that part is evaluated.
        return node;  // 1/0 and the like fail when evaluated, as the dialect reports them
    }
    // The literal takes the width and decimals worked out for the node, so folding does not change
    // what the surrounding expression sees.
    if (!v.is_text()) v.with_width(node->width, node->decimals);
    if (v.is_text()) v.in_code_page(node->code_page);
    auto lit = make_literal(std::move(v));
    lit->type = node->type;  // a typed null keeps its type
    return lit;
}

}  // namespace zorp::engine::expr
