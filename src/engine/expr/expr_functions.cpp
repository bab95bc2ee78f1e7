// The function table, part two: dates, logic and nulls, numbers, the row; and the lookup of a
// function by name with its compile-time checks.
#include "engine/expr/expr_call.h"

namespace zorp::engine::expr {

namespace fn {
namespace {
// Pairs each function name with a builder that runs once, at compile time, and returns a node
// computing the result per row. make_function drives it: find_function picks the entry by name,
// the argument count and kinds are checked, text arguments are brought to one code page, and then
// the builder runs. The per-row lambdas become plain function pointers and so cannot capture. What
// a builder decides therefore reaches them through the type, width and decimals of the node,
// passed as self. display_text stands apart and gives a value's text form to the padding and
// TRANSFORM entries.
const FunctionDef kOtherFunctions[] = {
    // -- dates --
    {"DATE", "NNN", 0, 3,
     [](auto& c, auto fn, auto& a) {
         // The bounds in the entry admit 0 to 3 arguments, so calls with one or two are refused
         // here.
         if (a.size() != 0 && a.size() != 3) c.invalid_argument(fn);
         if (a.empty())
             return value_call({Type::Date, 8, 0}, a, [](auto& o, auto&, auto& env, auto&) {
                 // The clock is read at each evaluation. That holds only while reads_context keeps
                 // this call from being folded.
                 o = Value::date(Date{env.ctx.now().jdn});
             });
         return value_call({Type::Date, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const Date d = make_date(arg_int(v, 0), arg_int(v, 1), arg_int(v, 2));
             // make_date reports an impossible day as an empty date, which is turned into an error
             // here instead of being stored as a blank. Null arguments do not get this far, since
             // Call returns null first.
             if (d.empty()) throw Error(err::kInvalidArgument, "DATE: not a valid date.");
             o = Value::date(d);
         });
     }},
    {"DATETIME", "NNNNNN", 0, 6,
     [](auto& c, auto fn, auto& a) {
         if (!a.empty() && a.size() < 3) c.invalid_argument(fn);
         if (a.empty())
             return value_call({Type::DateTime, 8, 0}, a, [](auto& o, auto&, auto& env, auto&) {
                 o = Value::datetime(env.ctx.now());
             });
         return value_call({Type::DateTime, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             // Missing time parts count as 0, so DATETIME(2024, 5, 1, 8) means 08:00:00 on that
             // day.
             const auto at = [&](size_t i) { return i < v.size() ? arg_int(v, i) : 0; };
             const DateTime t = make_datetime(at(0), at(1), at(2), at(3), at(4), at(5));
             if (t.empty())
                 throw Error(err::kInvalidArgument, "DATETIME: not a valid date and time.");
             o = Value::datetime(t);
         });
     }},
    {"YEAR", "D", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, civil(day_of(v[0])).year, self);
         });
     }},
    {"MONTH", "D", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, civil(day_of(v[0])).month, self);
         });
     }},
    {"DAY", "D", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, civil(day_of(v[0])).day, self);
         });
     }},

    // -- logic and nulls --
    {"IIF", "LXX", 3, 3,
     [](auto& c, auto fn, auto& a) {
         // The type, width and decimals are taken from both branches before the arguments are
         // moved into the node, as either branch may be chosen for a given row.
         const Type t = common_type(c, fn, *a[1], *a[2]);
         const int w = std::max(a[1]->width, a[2]->width);
         const int d = std::max(a[1]->decimals, a[2]->decimals);
         return NodePtr(std::make_unique<Iif>(t, w, d, std::move(a)));
     }},
    {"EMPTY", "X", 1, 1,
     [](auto&, auto, auto& a) {
         // Null propagation is off, so a null operand gives .F. by way of empty_value rather than
         // null.
         return value_call(
             {Type::Logical, 1, 0}, a,
             [](auto& o, auto& v, auto&, auto&) { o = Value::logical(empty_value(v[0])); }, false);
     }},
    {"ISNULL", "X", 1, 1,
     [](auto&, auto, auto& a) {
         // With propagation on, Call would answer null for a null operand and this test could not
         // give .T.
         return value_call(
             {Type::Logical, 1, 0}, a,
             [](auto& o, auto& v, auto&, auto&) { o = Value::logical(v[0].is_null()); }, false);
     }},
    {"NVL", "XX", 2, 2,
     [](auto& c, auto fn, auto& a) {
         const Type t = common_type(c, fn, *a[0], *a[1]);
         return value_call(
             {t, std::max(a[0]->width, a[1]->width), std::max(a[0]->decimals, a[1]->decimals)}, a,
             [](auto& o, auto& v, auto&, auto&) { o = v[0].is_null() ? v[1] : v[0]; }, false);
     }},
    {"EVL", "XX", 2, 2,
     [](auto& c, auto fn, auto& a) {
         const Type t = common_type(c, fn, *a[0], *a[1]);
         return value_call(
             {t, std::max(a[0]->width, a[1]->width), std::max(a[0]->decimals, a[1]->decimals)}, a,
             [](auto& o, auto& v, auto&, auto&) {
                 // The null test is needed because empty_value says false for a null. EVL(0, 5)
                 // gives 5, and a null first value also gives the second.
                 o = v[0].is_null() || empty_value(v[0]) ? v[1] : v[0];
             },
             false);
     }},
    {"BETWEEN", "XXX", 3, 3,
     [](auto& c, auto fn, auto& a) {
         // Called for its type check alone: a number between two dates, for instance, is refused
         // at compile time.
         common_type(c, fn, *a[0], *a[1]);
         common_type(c, fn, *a[0], *a[2]);
         return value_call({Type::Logical, 1, 0}, a, [](auto& o, auto& v, auto& env, auto&) {
             // Without SET EXACT the tested text is cut to the length of each bound. "Smithson"
             // then lies between "A" and "Smith", because it is cut to "Smith" and equals the
             // upper bound; with EXACT on it sorts after it.
             const bool prefix = !env.ctx.exact();
             o = Value::logical(compare_values(v[0], v[1], prefix) >= 0 &&
                                compare_values(v[0], v[2], prefix) <= 0);
         });
     }},
    {"INLIST", "XX", 2, 255,
     [](auto& c, auto fn, auto& a) {
         for (size_t i = 1; i < a.size(); ++i) common_type(c, fn, *a[0], *a[i]);
         return value_call(
             {Type::Logical, 1, 0}, a,
             [](auto& o, auto& v, auto& env, auto&) {
                 if (v[0].is_null()) {
                     o = Value::null(Type::Logical);
                     return;
                 }
                 // A null in the list leaves the answer open until the remaining items are
                 // compared. INLIST(1, .NULL., 1) is .T., while INLIST(3, 1, .NULL.) is null. This
                 // is why propagation is off and a null first argument is handled by hand above.
                 bool any_null = false;
                 for (size_t i = 1; i < v.size(); ++i) {
                     if (v[i].is_null()) {
                         any_null = true;
                     } else if (equal_values(v[0], v[i], env.ctx.exact())) {
                         o = Value::logical(true);
                         return;
                     }
                 }
                 o = any_null ? Value::null(Type::Logical) : Value::logical(false);
             },
             false);
     }},

    // -- numbers --
    {"MAX", "XX", 2, 255, [](auto& c, auto fn, auto& a) { return extreme<1>(c, fn, a); }},
    {"MIN", "XX", 2, 255, [](auto& c, auto fn, auto& a) { return extreme<-1>(c, fn, a); }},
    {"ROUND", "NN", 2, 2,
     [](auto& c, auto fn, auto& a) {
         // A constant number of places fixes the decimals of the result: 2 gives two, -2 gives
         // none. Otherwise the decimals of the first argument stand in, since the places are known
         // only per row.
         const auto places = constant_number(a[1]);
         (void)c, (void)fn;
         // As many decimals as the places asked for, within what the evaluation rounds to
         // (a constant like 1E20 or NaN must not reach the conversion to int).
         const int d =
             places ? static_cast<int>(std::clamp(std::isnan(*places) ? 0.0 : *places, 0.0, 18.0))
                    : a[0]->decimals;
         return value_call({Type::Numeric, 20, d}, a, [](auto& o, auto& v, auto&, auto& self) {
             // Read again for each row because the places need not be constant; arg_int has
             // already turned NaN into 0.
             const int places = std::clamp(arg_int(v, 1), -18, 18);
             const double x = v[0].as_number();
             double r;
             // Written as a negated test so that NaN also takes this branch and is passed through.
             if (!(std::fabs(x) < 1e15)) {
                 r = x;  // no decimals left to round at this magnitude
             } else if (places >= 0) {
                 // Rounds by printing in decimal and reading the text back, which avoids the error
                 // of scaling by a power of ten. Below 1e15 there are at most 15 integer digits,
                 // so with a sign, a point and 18 decimals the text needs 35 of the 40 columns.
                 r = std::strtod(str(x, 40, std::min(places, 18)).c_str(), nullptr);
             } else {
                 // Negative places round left of the point: for 1250 and -2, p is 100, 12.5 rounds
                 // away from zero to 13, and the result is 1300.
                 const double p = std::pow(10.0, -places);
                 r = std::round(x / p) * p;
             }
             set_number(o, r, self);
         });
     }},
    {"INT", "N", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 20, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             // Cuts toward zero, so -2.7 gives -2 where FLOOR gives -3.
             set_number(o, std::trunc(v[0].as_number()), self);
         });
     }},
    {"ABS", "N", 1, 1,
     [](auto&, auto, auto& a) {
         const Shape s{a[0]->type == Type::Currency ? Type::Currency : Type::Numeric, a[0]->width,
                       a[0]->decimals};
         return value_call(s, a, [](auto& o, auto& v, auto&, auto& self) {
             // Currency stays in its whole units and does not pass through a double, which could
             // lose the last digits of a large amount.
             if (self.type == Type::Currency)
                 o = Value::currency_units(std::llabs(v[0].currency_units()));
             else
                 set_number(o, std::fabs(v[0].as_number()), self);
         });
     }},
    {"MOD", "NN", 2, 2,
     [](auto&, auto, auto& a) {
         const int d = std::max(a[0]->decimals, a[1]->decimals);
         return value_call({Type::Numeric, 20, d}, a, [](auto& o, auto& v, auto&, auto& self) {
             const double x = v[0].as_number(), y = v[1].as_number();
             if (y == 0) throw Error(err::kDivisionByZero, "Division by 0.");
             // With -7 and 3 the floor of the quotient is -3, so the result is -7 + 9 = 2; with 7
             // and -3 it is 7 - 9 = -2.
             set_number(o, x - y * std::floor(x / y), self);  // takes the divisor's sign
         });
     }},
    {"CEILING", "N", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 20, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, std::ceil(v[0].as_number()), self);
         });
     }},
    {"FLOOR", "N", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 20, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, std::floor(v[0].as_number()), self);
         });
     }},
    {"SIGN", "N", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const double x = v[0].as_number();
             set_number(o, x > 0 ? 1 : x < 0 ? -1 : 0, self);
         });
     }},

    // -- the row --
    {"RECNO", "", 0, 0,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto&, auto& env, auto& self) {
             set_number(o, static_cast<double>(env.row.recno()), self);
         });
     }},
    {"DELETED", "", 0, 0,
     [](auto&, auto, auto& a) {
         return value_call({Type::Logical, 1, 0}, a, [](auto& o, auto&, auto& env, auto&) {
             o = Value::logical(env.row.deleted());
         });
     }},
};
}  // namespace

std::span<const FunctionDef> other_functions() {
    return kOtherFunctions;
}
}  // namespace fn

namespace {
using namespace fn;

// Reads the row, the clock or SET EXACT, so never folded into a constant.
bool reads_context(std::string_view name) {
    // The test uses the full name from the table, so a shortened call is caught as well. It
    // ignores the arguments: DATE with three constants is not folded either. A new function that
    // reads the row, the clock or a setting must be added here, or a call with constant arguments
    // counts as constant.
    return name == "DATE" || name == "DATETIME" || name == "RECNO" || name == "DELETED" ||
           name == "BETWEEN" || name == "INLIST";  // SET EXACT
}

// Exact names are tried in both tables before any shortening, so "DATE" finds DATE although
// DATETIME starts the same way. The input is raised to upper case, so names in the tables must be
// upper case too.
const FunctionDef* find_function(std::string_view name) {
    const std::string up = text::upper(name);
    const std::span<const FunctionDef> tables[] = {text_functions(), other_functions()};
    for (const auto& table : tables)
        for (const auto& f : table)
            if (f.name == up) return &f;
    // The dialect accepts a name shortened to four or more letters.
    if (up.size() < 4) return nullptr;
    const FunctionDef* match = nullptr;
    for (const auto& table : tables)
        for (const auto& f : table) {
            if (f.name.substr(0, up.size()) != up) continue;
            // A second match means no function at all, not the first one found. "REPL" finds
            // REPLICATE today; adding another name with those four letters would stop the short
            // form from resolving.
            if (match) return nullptr;  // ambiguous
            match = &f;
        }
    return match;
}

}  // namespace

// Takes ownership of the arguments and returns the finished node or throws. The count is checked
// before the builder runs, so builders may index up to min_args without testing the size.
NodePtr make_function(const Compiler& c, std::string_view name, std::vector<NodePtr> args) {
    const FunctionDef* f = find_function(name);
    const std::string shown = text::upper(name);
    if (!f)
        throw Error(err::kFunctionNotFound,
                    "Function '" + shown + "' is not found (expression " + c.quoted() + ").");
    const int n = static_cast<int>(args.size());
    if (n < f->min_args)
        throw Error(err::kTooFewArguments, "Too few arguments: " + std::string(f->name) +
                                               " in expression " + c.quoted() + ".");
    if (n > f->max_args)
        throw Error(err::kTooManyArguments, "Too many arguments: " + std::string(f->name) +
                                                " in expression " + c.quoted() + ".");
    bool constant = !reads_context(f->name);
    // Text arguments meet in one code page, which a text result keeps.
    std::vector<NodePtr*> texts;
    for (NodePtr& a : args) texts.push_back(&a);
    // Must come before the builder, because CaseMap makes its letter table from the operand's code
    // page when it is constructed.
    const int cp = share_code_page(texts);
    for (int i = 0; i < n; ++i) {
        // The last kind repeats, so the fifth argument of INLIST is checked against its second
        // kind. The empty case keeps size() - 1 from wrapping round.
        const char kind =
            f->kinds.empty() ? 'X' : f->kinds[std::min<size_t>(i, f->kinds.size() - 1)];
        if (!accepts(kind, *args[static_cast<size_t>(i)])) c.mismatch(f->name);
        constant = constant && args[static_cast<size_t>(i)]->constant;
    }
    // Builders move the arguments out, so args must not be read after this call.
    NodePtr node = f->build(c, f->name, args);
    if (node->is_text()) node->code_page = cp;
    return fold(std::move(node), constant);
}

std::string display_text(const Value& v) {
    if (v.is_null()) return ".NULL.";
    switch (v.type()) {
        case Type::Character:
        case Type::Memo:
            return v.text();
        case Type::Logical:
            return v.as_logical() ? ".T." : ".F.";
        case Type::Date:
            return dtoc(v.as_date());
        case Type::DateTime:
            return ttoc(v.as_datetime());
        case Type::Null:
            return ".NULL.";
        case Type::Integer:
            return std::to_string(v.as_integer());
        default: {
            int d = v.decimals();
            // Currency shows four decimals whatever the value carries, and a negative count,
            // meaning none was given, shows two.
            if (v.type() == Type::Currency) d = 4;
            if (d < 0) d = 2;
            // The number is printed right-aligned in 40 columns and its leading blanks are cut.
            // The view points into a temporary, so it is copied to a string within the same
            // statement.
            return std::string(trim_view(str(v.as_number(), 40, d), 1));
        }
    }
}

}  // namespace zorp::engine::expr
