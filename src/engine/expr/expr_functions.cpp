// The function table: each entry checks its arguments at compile time, derives the result's
// type, width and decimals, and builds the node that evaluates it.
#include "engine/expr/expr_node.h"
#include "engine/value/convert.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zorp::engine::expr {

namespace {

using Args = std::vector<Value>;
// A character function appends its result; a value function stores it.
using AppendFn = void (*)(std::string& out, const Args& a, const Env& env, const Node& self);
using ValueFn = void (*)(Value& out, const Args& a, const Env& env, const Node& self);

// A function call: operands evaluated into reused scratch values, then the function applied.
// With `propagate_null` a null operand gives a null result without calling the function.
class Call final : public Node {
  public:
    Call(Type t, int width, int decimals, std::vector<NodePtr> args, AppendFn append, ValueFn value,
         bool propagate_null)
        : Node(t, width, decimals),
          args_(std::move(args)),
          argv_(args_.size()),
          append_(append),
          value_(value),
          propagate_null_(propagate_null) {}

    void eval(Value& out, const Env& env) override {
        if (append_) {
            eval_through_append(out, env);
            return;
        }
        if (!eval_args(env)) {
            out = Value::null(type);
            return;
        }
        value_(out, argv_, env, *this);
    }
    bool append_text(std::string& out, const Env& env) override {
        if (!append_) return Node::append_text(out, env);
        if (!eval_args(env)) return false;
        append_(out, argv_, env, *this);
        return true;
    }
    const std::vector<NodePtr>& args() const { return args_; }

  private:
    bool eval_args(const Env& env) {
        for (size_t i = 0; i < args_.size(); ++i) {
            args_[i]->eval(argv_[i], env);
            if (propagate_null_ && argv_[i].is_null()) return false;
        }
        return true;
    }
    std::vector<NodePtr> args_;
    Args argv_;
    AppendFn append_;
    ValueFn value_;
    bool propagate_null_;
};

// IIF(cond, a, b): only the chosen branch is evaluated.
class Iif final : public Node {
  public:
    Iif(Type t, int width, int decimals, std::vector<NodePtr> args)
        : Node(t, width, decimals), args_(std::move(args)) {}
    void eval(Value& out, const Env& env) override {
        args_[0]->eval(cond_, env);
        args_[chosen()]->eval(out, env);
    }
    bool append_text(std::string& out, const Env& env) override {
        args_[0]->eval(cond_, env);
        return args_[chosen()]->append_text(out, env);
    }

  private:
    size_t chosen() const { return !cond_.is_null() && cond_.as_logical() ? 1 : 2; }
    std::vector<NodePtr> args_;
    Value cond_;
};

// ---- helpers ----

// The longest text a function may build (the dialect's string limit).
constexpr int kMaxString = 16'777'184;

// An integer argument, cut toward zero and held within int range (NaN gives 0).
int arg_int(const Args& a, size_t i) {
    const double d = std::trunc(a[i].as_number());
    if (!(d == d)) return 0;
    return static_cast<int>(std::clamp(d, -2147483647.0, 2147483647.0));
}

// A constant argument's value, evaluated now (std::nullopt when it depends on the row).
std::optional<double> constant_number(const NodePtr& n) {
    if (!n->constant || !n->is_number()) return std::nullopt;
    const BasicContext ctx;
    const Env env{NoRow::instance(), ctx, nullptr};
    double d;
    if (!n->number(d, env)) return std::nullopt;
    return d;
}

bool accepts(char kind, const Node& n) {
    if (n.type == Type::Null) return true;
    switch (kind) {
        case 'C':
            return n.is_text();
        case 'N':
            return n.is_number();
        case 'D':
            return n.is_date_like();
        case 'T':
            return n.type == Type::DateTime;
        case 'L':
            return n.type == Type::Logical;
        default:
            return true;  // 'X': any
    }
}

std::string_view trim_view(std::string_view s, int mode) {  // 0 both, 1 leading, 2 trailing
    if (mode != 2)
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (mode != 1)
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The length of a text result that a constant argument fixes, else the fallback.
int length_from(const Compiler& c, std::string_view fn, const NodePtr& n, int fallback) {
    const auto v = constant_number(n);
    if (!v) return fallback;
    if (*v < 0) c.invalid_argument(fn);
    return static_cast<int>(std::min(*v, static_cast<double>(kMaxString)));
}

Type common_type(const Compiler& c, std::string_view fn, const Node& a, const Node& b) {
    if (a.type == Type::Null) return b.type;
    if (b.type == Type::Null) return a.type;
    const bool ok = (a.is_text() && b.is_text()) || (a.is_number() && b.is_number()) ||
                    (a.is_date_like() && b.type == a.type) || a.type == b.type;
    if (!ok) c.mismatch(fn);
    if (a.is_number() && a.type != b.type) return Type::Numeric;
    return a.type;
}

void check_length(double n, std::string_view fn) {
    if (n > kMaxString)
        throw Error(err::kStringTooLong, std::string(fn) + ": string is too long to fit.");
}

void pad(std::string& out, std::string_view s, int width, char fill, int side) {
    // side: 0 right (PADR), 1 left (PADL), 2 both (PADC)
    if (width <= 0) return;
    check_length(width, "PAD");
    const size_t w = static_cast<size_t>(width);
    if (s.size() >= w) {
        out.append(s.substr(0, w));
        return;
    }
    const size_t extra = w - s.size();
    const size_t left = side == 0 ? 0 : side == 1 ? extra : extra / 2;
    out.append(left, fill);
    out.append(s);
    out.append(extra - left, fill);
}

// ---- the table ----

struct Shape {
    Type type;
    int width;
    int decimals;
};

using Builder = NodePtr (*)(const Compiler& c, std::string_view fn, std::vector<NodePtr>& args);

struct FunctionDef {
    std::string_view name;
    std::string_view kinds;  // one kind per argument; the last one repeats
    int min_args, max_args;
    Builder build;
};

NodePtr text_call(Shape s, std::vector<NodePtr>& args, AppendFn fn, bool propagate = true) {
    return std::make_unique<Call>(s.type, s.width, s.decimals, std::move(args), fn, nullptr,
                                  propagate);
}
NodePtr value_call(Shape s, std::vector<NodePtr>& args, ValueFn fn, bool propagate = true) {
    return std::make_unique<Call>(s.type, s.width, s.decimals, std::move(args), nullptr, fn,
                                  propagate);
}
void set_number(Value& out, double d, const Node& self) {
    out = Value::numeric(d, self.width, self.decimals);
}
constexpr int kMaxWidth = 254;

// MAX (sign 1) and MIN (sign -1) over arguments of one type family.
template <int Sign>
NodePtr extreme(const Compiler& c, std::string_view fn, std::vector<NodePtr>& a) {
    Type t = a[0]->type;
    int w = 0, d = 0;
    for (const auto& n : a) {
        t = common_type(c, fn, *a[0], *n);
        w = std::max(w, n->width);
        d = std::max(d, n->decimals);
    }
    if (t == Type::Logical || t == Type::Memo) c.mismatch(fn);
    return value_call({t, w, d}, a, [](Value& o, const Args& v, const Env&, const Node& self) {
        size_t best = 0;
        for (size_t i = 1; i < v.size(); ++i)
            if (compare_values(v[i], v[best], false) * Sign > 0) best = i;
        o = v[best];
        if (self.is_number() && o.type() != self.type) set_number(o, o.as_number(), self);
    });
}

const FunctionDef kFunctions[] = {
    // -- texts --
    {"ALLTRIM", "C", 1, 1, [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) { o.append(trim_view(v[0].text(), 0)); });
     }},
    {"LTRIM", "C", 1, 1, [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) { o.append(trim_view(v[0].text(), 1)); });
     }},
    {"RTRIM", "C", 1, 1, [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) { o.append(trim_view(v[0].text(), 2)); });
     }},
    {"TRIM", "C", 1, 1, [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) { o.append(trim_view(v[0].text(), 2)); });
     }},
    {"UPPER", "C", 1, 1, [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             for (const char ch : v[0].text()) o.push_back(text::upper(ch));
         });
     }},
    {"LOWER", "C", 1, 1, [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             for (const char ch : v[0].text()) o.push_back(text::lower(ch));
         });
     }},
    {"LEFT", "CN", 2, 2, [](auto& c, auto fn, auto& a) {
         const int w = std::min(a[0]->width, length_from(c, fn, a[1], a[0]->width));
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const std::string& s = v[0].text();
             o.append(s, 0, static_cast<size_t>(std::clamp(arg_int(v, 1), 0, static_cast<int>(s.size()))));
         });
     }},
    {"RIGHT", "CN", 2, 2, [](auto& c, auto fn, auto& a) {
         const int w = std::min(a[0]->width, length_from(c, fn, a[1], a[0]->width));
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const std::string& s = v[0].text();
             const size_t n = static_cast<size_t>(std::clamp(arg_int(v, 1), 0, static_cast<int>(s.size())));
             o.append(s, s.size() - n, n);
         });
     }},
    {"SUBSTR", "CNN", 2, 3, [](auto& c, auto fn, auto& a) {
         int w = a[0]->width;
         if (const auto start = constant_number(a[1])) {
             if (*start < 1) c.invalid_argument(fn);
             w = static_cast<int>(std::max(0.0, w - std::min(*start, 1e9) + 1));
         }
         if (a.size() == 3) w = std::min(w, length_from(c, fn, a[2], w));
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const std::string& s = v[0].text();
             const int start = arg_int(v, 1);
             if (start < 1) throw Error(err::kInvalidArgument, "SUBSTR: start before the first character.");
             if (static_cast<size_t>(start) > s.size()) return;
             size_t n = s.size() - static_cast<size_t>(start - 1);
             if (v.size() == 3) {
                 const int len = arg_int(v, 2);
                 if (len < 0) throw Error(err::kInvalidArgument, "SUBSTR: negative length.");
                 n = std::min(n, static_cast<size_t>(len));
             }
             (void)self;
             o.append(s, static_cast<size_t>(start - 1), n);
         });
     }},
    {"PADR", "XNC", 2, 3, [](auto& c, auto fn, auto& a) {
         return text_call({Type::Character, length_from(c, fn, a[1], a[0]->width), 0}, a, [](auto& o, auto& v, auto&, auto&) {
             pad(o, v[0].is_text() ? v[0].text() : display_text(v[0]), arg_int(v, 1), v.size() > 2 && !v[2].text().empty() ? v[2].text()[0] : ' ', 0);
         });
     }},
    {"PADL", "XNC", 2, 3, [](auto& c, auto fn, auto& a) {
         return text_call({Type::Character, length_from(c, fn, a[1], a[0]->width), 0}, a, [](auto& o, auto& v, auto&, auto&) {
             pad(o, v[0].is_text() ? v[0].text() : display_text(v[0]), arg_int(v, 1), v.size() > 2 && !v[2].text().empty() ? v[2].text()[0] : ' ', 1);
         });
     }},
    {"PADC", "XNC", 2, 3, [](auto& c, auto fn, auto& a) {
         return text_call({Type::Character, length_from(c, fn, a[1], a[0]->width), 0}, a, [](auto& o, auto& v, auto&, auto&) {
             pad(o, v[0].is_text() ? v[0].text() : display_text(v[0]), arg_int(v, 1), v.size() > 2 && !v[2].text().empty() ? v[2].text()[0] : ' ', 2);
         });
     }},
    {"SPACE", "N", 1, 1, [](auto& c, auto fn, auto& a) {
         return text_call({Type::Character, length_from(c, fn, a[0], 0), 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const int n = arg_int(v, 0);
             if (n < 0) throw Error(err::kInvalidArgument, "SPACE: negative length.");
             check_length(n, "SPACE");
             o.append(static_cast<size_t>(n), ' ');
         });
     }},
    {"REPLICATE", "CN", 2, 2, [](auto& c, auto fn, auto& a) {
         const int n = length_from(c, fn, a[1], 1);
         const double w = std::min(static_cast<double>(a[0]->width) * n, static_cast<double>(kMaxString));
         return text_call({Type::Character, static_cast<int>(w), 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const int n = arg_int(v, 1);
             check_length(static_cast<double>(n) * static_cast<double>(v[0].text().size()), "REPLICATE");
             for (int i = 0; i < n; ++i) o.append(v[0].text());
         });
     }},
    {"STRTRAN", "CCCNN", 2, 5, [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const std::string& s = v[0].text();
             const std::string& from = v[1].text();
             const std::string to = v.size() > 2 ? v[2].text() : std::string();
             const int first = v.size() > 3 ? arg_int(v, 3) : 1;
             const int count = v.size() > 4 ? arg_int(v, 4) : -1;
             if (from.empty()) {
                 o.append(s);
                 return;
             }
             size_t pos = 0;
             int seen = 0, done = 0;
             for (;;) {
                 const size_t hit = s.find(from, pos);
                 if (hit == std::string::npos) break;
                 o.append(s, pos, hit - pos);
                 ++seen;
                 if (seen >= first && (count < 0 || done < count)) {
                     o.append(to);
                     check_length(static_cast<double>(o.size()), "STRTRAN");
                     ++done;
                 } else {
                     o.append(from);
                 }
                 pos = hit + from.size();
             }
             o.append(s, pos, std::string::npos);
         });
     }},
    {"CHR", "N", 1, 1, [](auto&, auto, auto& a) {
         return text_call({Type::Character, 1, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const int n = arg_int(v, 0);
             if (n < 0 || n > 255) throw Error(err::kInvalidArgument, "CHR: the code must be 0 to 255.");
             o.push_back(static_cast<char>(n));
         });
     }},
    {"ASC", "C", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, v[0].text().empty() ? 0 : static_cast<unsigned char>(v[0].text()[0]), self);
         });
     }},
    {"LEN", "C", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, static_cast<double>(v[0].text().size()), self);
         });
     }},
    {"AT", "CCN", 2, 3, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const std::string& needle = v[0].text();
             const std::string& hay = v[1].text();
             const int occurrence = v.size() > 2 ? arg_int(v, 2) : 1;
             if (occurrence < 1) throw Error(err::kInvalidArgument, "AT: the occurrence must be 1 or more.");
             size_t pos = 0, found = std::string::npos;
             for (int k = 0; !needle.empty() && k < occurrence; ++k) {
                 found = hay.find(needle, pos);
                 if (found == std::string::npos) break;
                 pos = found + 1;
             }
             set_number(o, found == std::string::npos ? 0 : static_cast<double>(found + 1), self);
         });
     }},
    {"OCCURS", "CC", 2, 2, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const std::string& needle = v[0].text();
             double n = 0;
             for (size_t p = 0; !needle.empty() && (p = v[1].text().find(needle, p)) != std::string::npos; ++p) ++n;
             set_number(o, n, self);
         });
     }},

    // -- conversions --
    {"STR", "NNN", 1, 3, [](auto& c, auto fn, auto& a) {
         const int w = a.size() > 1 ? length_from(c, fn, a[1], 10) : 10;
         return text_call({Type::Character, std::min(w, kMaxWidth), 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const int width = v.size() > 1 ? arg_int(v, 1) : 10;
             check_length(width, "STR");
             append_str(o, v[0].as_number(), width, v.size() > 2 ? std::min(arg_int(v, 2), 18) : 0);
         });
     }},
    {"VAL", "C", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 20, 2}, a, [](auto& o, auto& v, auto&, auto&) {
             int dec = 0;
             const double d = val(v[0].text(), &dec);
             o = Value::numeric(d, 20, std::max(dec, 2));
         });
     }},
    {"TRANSFORM", "XC", 1, 2, [](auto&, auto, auto& a) {
         const int w = a[0]->is_text() ? a[0]->width : a[0]->type == Type::Date ? 10 : a[0]->type == Type::DateTime ? 19 : a[0]->type == Type::Logical ? 3 : a[0]->width;
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const std::string pic = v.size() > 1 ? v[1].text() : std::string();
             if (v[0].is_text()) {
                 if (pic.rfind("@!", 0) == 0) {
                     for (const char ch : v[0].text()) o.push_back(text::upper(ch));
                 } else {
                     o.append(v[0].text());
                 }
                 return;
             }
             if (v[0].is_number() && !pic.empty() && pic[0] != '@') {
                 // A digit mask: 9 and # hold digits, '.' the point, ',' a thousands mark.
                 const size_t point = pic.find('.');
                 const int decimals = point == std::string::npos ? 0 : static_cast<int>(std::count_if(pic.begin() + static_cast<long>(point), pic.end(), [](char ch) { return ch == '9' || ch == '#'; }));
                 const std::string digits = str(std::fabs(v[0].as_number()), 40, decimals);
                 std::string_view d = trim_view(digits, 1);
                 std::string res(pic.size(), ' ');
                 size_t di = d.find('.');
                 if (di == std::string::npos) di = d.size();
                 // integer part, right to left
                 long k = static_cast<long>(di) - 1;
                 const size_t int_end = point == std::string::npos ? pic.size() : point;
                 bool neg = v[0].as_number() < 0;
                 for (long p = static_cast<long>(int_end) - 1; p >= 0; --p) {
                     const char m = pic[static_cast<size_t>(p)];
                     if (m == '9' || m == '#') {
                         if (k >= 0) res[static_cast<size_t>(p)] = d[static_cast<size_t>(k--)];
                         else if (neg) { res[static_cast<size_t>(p)] = '-'; neg = false; }
                     } else if (m == ',') {
                         res[static_cast<size_t>(p)] = k >= 0 ? ',' : ' ';
                     } else {
                         res[static_cast<size_t>(p)] = m;
                     }
                 }
                 if (k >= 0 || neg) res.assign(pic.size(), '*');
                 else if (point != std::string::npos) {
                     size_t fi = di + 1;
                     for (size_t p = point; p < pic.size(); ++p) {
                         const char m = pic[p];
                         if (m == '9' || m == '#') res[p] = fi < d.size() ? d[fi++] : '0';
                         else res[p] = m;
                     }
                 }
                 o.append(res);
                 return;
             }
             o.append(display_text(v[0]));
         });
     }},
    {"DTOS", "D", 1, 1, [](auto&, auto, auto& a) {
         return text_call({Type::Character, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             append_dtos(o, v[0].type() == Type::Date ? v[0].as_date() : Date{v[0].as_datetime().jdn});
         });
     }},
    {"DTOC", "DN", 1, 2, [](auto&, auto, auto& a) {
         return text_call({Type::Character, a.size() > 1 ? 8 : 10, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const Date d = v[0].type() == Type::Date ? v[0].as_date() : Date{v[0].as_datetime().jdn};
             o.append(v.size() > 1 && arg_int(v, 1) == 1 ? dtos(d) : dtoc(d));
         });
     }},
    {"TTOC", "DN", 1, 2, [](auto& c, auto fn, auto& a) {
         const auto mode = a.size() > 1 ? constant_number(a[1]) : std::optional<double>(0);
         if (a.size() > 1 && !mode) c.invalid_argument(fn);
         const int w = *mode == 1 ? 14 : *mode == 2 ? 8 : 19;
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const DateTime t = v[0].type() == Type::DateTime ? v[0].as_datetime() : DateTime{v[0].as_date().jdn, 0};
             if (self.width == 14) o.append(ttoc_compact(t));
             else if (self.width == 8) o.append(ttoc(t).substr(11));
             else o.append(ttoc(t));
         });
     }},
    {"CTOD", "C", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Date, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) { o = Value::date(ctod(v[0].text())); });
     }},
    {"CTOT", "C", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::DateTime, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) { o = Value::datetime(ctot(v[0].text())); });
     }},
    {"TTOD", "D", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Date, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             o = Value::date(v[0].type() == Type::Date ? v[0].as_date() : Date{v[0].as_datetime().jdn});
         });
     }},
    {"DTOT", "D", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::DateTime, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             o = Value::datetime(v[0].type() == Type::DateTime ? v[0].as_datetime() : DateTime{v[0].as_date().jdn, 0});
         });
     }},
    {"BINTOC", "NN", 1, 2, [](auto& c, auto fn, auto& a) {
         const int size = a.size() > 1 ? length_from(c, fn, a[1], -1) : 4;
         if (size != 1 && size != 2 && size != 4 && size != 8) c.invalid_argument(fn);
         return text_call({Type::Character, size, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             // Big-endian with the sign bit flipped, so that byte order is numeric order.
             const double d = std::trunc(v[0].as_number());
             const int bits = self.width * 8;
             const double lim = std::ldexp(1.0, bits - 1);
             if (d < -lim || d >= lim) throw Error(err::kNumericOverflow, "BINTOC: the number does not fit.");
             const std::uint64_t u = static_cast<std::uint64_t>(static_cast<std::int64_t>(d)) ^ (std::uint64_t{1} << (bits - 1));
             for (int i = self.width - 1; i >= 0; --i) o.push_back(static_cast<char>(u >> (8 * i)));
         });
     }},

    // -- dates --
    {"DATE", "NNN", 0, 3, [](auto& c, auto fn, auto& a) {
         if (a.size() != 0 && a.size() != 3) c.invalid_argument(fn);
         if (a.empty())
             return value_call({Type::Date, 8, 0}, a, [](auto& o, auto&, auto& env, auto&) { o = Value::date(Date{env.ctx.now().jdn}); });
         return value_call({Type::Date, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const Date d = make_date(arg_int(v, 0), arg_int(v, 1), arg_int(v, 2));
             if (d.empty()) throw Error(err::kInvalidArgument, "DATE: not a valid date.");
             o = Value::date(d);
         });
     }},
    {"DATETIME", "NNNNNN", 0, 6, [](auto& c, auto fn, auto& a) {
         if (!a.empty() && a.size() < 3) c.invalid_argument(fn);
         if (a.empty())
             return value_call({Type::DateTime, 8, 0}, a, [](auto& o, auto&, auto& env, auto&) { o = Value::datetime(env.ctx.now()); });
         return value_call({Type::DateTime, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const auto at = [&](size_t i) { return i < v.size() ? arg_int(v, i) : 0; };
             const DateTime t = make_datetime(at(0), at(1), at(2), at(3), at(4), at(5));
             if (t.empty()) throw Error(err::kInvalidArgument, "DATETIME: not a valid date and time.");
             o = Value::datetime(t);
         });
     }},
    {"YEAR", "D", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, civil(v[0].type() == Type::Date ? v[0].as_date() : Date{v[0].as_datetime().jdn}).year, self);
         });
     }},
    {"MONTH", "D", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, civil(v[0].type() == Type::Date ? v[0].as_date() : Date{v[0].as_datetime().jdn}).month, self);
         });
     }},
    {"DAY", "D", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             set_number(o, civil(v[0].type() == Type::Date ? v[0].as_date() : Date{v[0].as_datetime().jdn}).day, self);
         });
     }},

    // -- logic and nulls --
    {"IIF", "LXX", 3, 3, [](auto& c, auto fn, auto& a) {
         const Type t = common_type(c, fn, *a[1], *a[2]);
         const int w = std::max(a[1]->width, a[2]->width);
         const int d = std::max(a[1]->decimals, a[2]->decimals);
         return NodePtr(std::make_unique<Iif>(t, w, d, std::move(a)));
     }},
    {"EMPTY", "X", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Logical, 1, 0}, a, [](auto& o, auto& v, auto&, auto&) { o = Value::logical(empty_value(v[0])); }, false);
     }},
    {"ISNULL", "X", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Logical, 1, 0}, a, [](auto& o, auto& v, auto&, auto&) { o = Value::logical(v[0].is_null()); }, false);
     }},
    {"NVL", "XX", 2, 2, [](auto& c, auto fn, auto& a) {
         const Type t = common_type(c, fn, *a[0], *a[1]);
         return value_call({t, std::max(a[0]->width, a[1]->width), std::max(a[0]->decimals, a[1]->decimals)}, a,
                           [](auto& o, auto& v, auto&, auto&) { o = v[0].is_null() ? v[1] : v[0]; }, false);
     }},
    {"EVL", "XX", 2, 2, [](auto& c, auto fn, auto& a) {
         const Type t = common_type(c, fn, *a[0], *a[1]);
         return value_call({t, std::max(a[0]->width, a[1]->width), std::max(a[0]->decimals, a[1]->decimals)}, a,
                           [](auto& o, auto& v, auto&, auto&) { o = v[0].is_null() || empty_value(v[0]) ? v[1] : v[0]; }, false);
     }},
    {"BETWEEN", "XXX", 3, 3, [](auto& c, auto fn, auto& a) {
         common_type(c, fn, *a[0], *a[1]);
         common_type(c, fn, *a[0], *a[2]);
         return value_call({Type::Logical, 1, 0}, a, [](auto& o, auto& v, auto& env, auto&) {
             const bool prefix = !env.ctx.exact();
             o = Value::logical(compare_values(v[0], v[1], prefix) >= 0 && compare_values(v[0], v[2], prefix) <= 0);
         });
     }},
    {"INLIST", "XX", 2, 255, [](auto& c, auto fn, auto& a) {
         for (size_t i = 1; i < a.size(); ++i) common_type(c, fn, *a[0], *a[i]);
         return value_call({Type::Logical, 1, 0}, a, [](auto& o, auto& v, auto& env, auto&) {
             if (v[0].is_null()) {
                 o = Value::null(Type::Logical);
                 return;
             }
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
         }, false);
     }},

    // -- numbers --
    {"MAX", "XX", 2, 255, [](auto& c, auto fn, auto& a) { return extreme<1>(c, fn, a); }},
    {"MIN", "XX", 2, 255, [](auto& c, auto fn, auto& a) { return extreme<-1>(c, fn, a); }},
    {"ROUND", "NN", 2, 2, [](auto& c, auto fn, auto& a) {
         const auto places = constant_number(a[1]);
         (void)c, (void)fn;
         const int d = places ? std::max(0, static_cast<int>(*places)) : a[0]->decimals;
         return value_call({Type::Numeric, 20, d}, a, [](auto& o, auto& v, auto&, auto& self) {
             const int places = std::clamp(arg_int(v, 1), -18, 18);
             const double x = v[0].as_number();
             double r;
             if (!(std::fabs(x) < 1e15)) {
                 r = x;  // no decimals left to round at this magnitude
             } else if (places >= 0) {
                 r = std::strtod(str(x, 40, std::min(places, 18)).c_str(), nullptr);
             } else {
                 const double p = std::pow(10.0, -places);
                 r = std::round(x / p) * p;
             }
             set_number(o, r, self);
         });
     }},
    {"INT", "N", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 20, 0}, a, [](auto& o, auto& v, auto&, auto& self) { set_number(o, std::trunc(v[0].as_number()), self); });
     }},
    {"ABS", "N", 1, 1, [](auto&, auto, auto& a) {
         const Shape s{a[0]->type == Type::Currency ? Type::Currency : Type::Numeric, a[0]->width, a[0]->decimals};
         return value_call(s, a, [](auto& o, auto& v, auto&, auto& self) {
             if (self.type == Type::Currency) o = Value::currency_units(std::llabs(v[0].currency_units()));
             else set_number(o, std::fabs(v[0].as_number()), self);
         });
     }},
    {"MOD", "NN", 2, 2, [](auto&, auto, auto& a) {
         const int d = std::max(a[0]->decimals, a[1]->decimals);
         return value_call({Type::Numeric, 20, d}, a, [](auto& o, auto& v, auto&, auto& self) {
             const double x = v[0].as_number(), y = v[1].as_number();
             if (y == 0) throw Error(err::kDivisionByZero, "Division by 0.");
             set_number(o, x - y * std::floor(x / y), self);  // takes the divisor's sign
         });
     }},
    {"CEILING", "N", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 20, 0}, a, [](auto& o, auto& v, auto&, auto& self) { set_number(o, std::ceil(v[0].as_number()), self); });
     }},
    {"FLOOR", "N", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 20, 0}, a, [](auto& o, auto& v, auto&, auto& self) { set_number(o, std::floor(v[0].as_number()), self); });
     }},
    {"SIGN", "N", 1, 1, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const double x = v[0].as_number();
             set_number(o, x > 0 ? 1 : x < 0 ? -1 : 0, self);
         });
     }},

    // -- the row --
    {"RECNO", "", 0, 0, [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto&, auto& env, auto& self) { set_number(o, static_cast<double>(env.row.recno()), self); });
     }},
    {"DELETED", "", 0, 0, [](auto&, auto, auto& a) {
         return value_call({Type::Logical, 1, 0}, a, [](auto& o, auto&, auto& env, auto&) { o = Value::logical(env.row.deleted()); });
     }},
};

// Reads the row, the clock or SET EXACT, so never folded into a constant.
bool reads_context(std::string_view name) {
    return name == "DATE" || name == "DATETIME" || name == "RECNO" || name == "DELETED" ||
           name == "BETWEEN" || name == "INLIST";  // SET EXACT
}

const FunctionDef* find_function(std::string_view name) {
    const std::string up = text::upper(name);
    for (const auto& f : kFunctions)
        if (f.name == up) return &f;
    // The dialect accepts a name shortened to four or more letters.
    if (up.size() < 4) return nullptr;
    const FunctionDef* match = nullptr;
    for (const auto& f : kFunctions) {
        if (f.name.substr(0, up.size()) != up) continue;
        if (match) return nullptr;  // ambiguous
        match = &f;
    }
    return match;
}

}  // namespace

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
    for (int i = 0; i < n; ++i) {
        const char kind =
            f->kinds.empty() ? 'X' : f->kinds[std::min<size_t>(i, f->kinds.size() - 1)];
        if (!accepts(kind, *args[static_cast<size_t>(i)])) c.mismatch(f->name);
        constant = constant && args[static_cast<size_t>(i)]->constant;
    }
    return fold(f->build(c, f->name, args), constant);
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
            if (v.type() == Type::Currency) d = 4;
            if (d < 0) d = 2;
            return std::string(trim_view(str(v.as_number(), 40, d), 1));
        }
    }
}

}  // namespace zorp::engine::expr
