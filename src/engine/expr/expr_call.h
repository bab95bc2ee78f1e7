// Internal: what the function table's entries are made of - the call nodes, the argument
// helpers and the entry type. The entries themselves are in expr_functions*.cpp.
#pragma once

#include "engine/expr/expr_node.h"
#include "engine/value/convert.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

namespace zorp::engine::expr::fn {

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
            // Text arguments already share one code page (make_function): say so, so that
            // comparing them compares their bytes.
            if (argv_[i].is_text()) argv_[i].in_code_page(args_[i]->code_page);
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
inline int arg_int(const Args& a, size_t i) {
    const double d = std::trunc(a[i].as_number());
    if (!(d == d)) return 0;
    return static_cast<int>(std::clamp(d, -2147483647.0, 2147483647.0));
}

// The day of a D or T argument (a datetime's time of day left out).
inline Date day_of(const Value& v) {
    return v.type() == Type::Date ? v.as_date() : Date{v.as_datetime().jdn};
}

// A constant argument's value, evaluated now (std::nullopt when it depends on the row).
inline std::optional<double> constant_number(const NodePtr& n) {
    if (!n->constant || !n->is_number()) return std::nullopt;
    const BasicContext ctx;
    const Env env{NoRow::instance(), ctx, nullptr};
    double d;
    if (!n->number(d, env)) return std::nullopt;
    return d;
}

inline bool accepts(char kind, const Node& n) {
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

inline std::string_view trim_view(std::string_view s, int mode) {  // 0 both, 1 leading, 2 trailing
    if (mode != 2)
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (mode != 1)
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The length of a text result that a constant argument fixes, else the fallback.
inline int length_from(const Compiler& c, std::string_view fn, const NodePtr& n, int fallback) {
    const auto v = constant_number(n);
    if (!v) return fallback;
    if (*v < 0) c.invalid_argument(fn);
    return static_cast<int>(std::min(*v, static_cast<double>(kMaxString)));
}

inline Type common_type(const Compiler& c, std::string_view fn, const Node& a, const Node& b) {
    if (a.type == Type::Null) return b.type;
    if (b.type == Type::Null) return a.type;
    const bool ok = (a.is_text() && b.is_text()) || (a.is_number() && b.is_number()) ||
                    (a.is_date_like() && b.type == a.type) || a.type == b.type;
    if (!ok) c.mismatch(fn);
    if (a.is_number() && a.type != b.type) return Type::Numeric;
    return a.type;
}

inline void check_length(double n, std::string_view fn) {
    if (n > kMaxString)
        throw Error(err::kStringTooLong, std::string(fn) + ": string is too long to fit.");
}

inline void pad(std::string& out, std::string_view s, int width, char fill, int side) {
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

inline NodePtr text_call(Shape s, std::vector<NodePtr>& args, AppendFn fn, bool propagate = true) {
    return std::make_unique<Call>(s.type, s.width, s.decimals, std::move(args), fn, nullptr,
                                  propagate);
}
inline NodePtr value_call(Shape s, std::vector<NodePtr>& args, ValueFn fn, bool propagate = true) {
    return std::make_unique<Call>(s.type, s.width, s.decimals, std::move(args), nullptr, fn,
                                  propagate);
}
inline void set_number(Value& out, double d, const Node& self) {
    out = Value::numeric(d, self.width, self.decimals);
}
constexpr int kMaxWidth = 254;

// MAX (sign 1) and MIN (sign -1) over arguments of one type family.
template <int Sign>
inline NodePtr extreme(const Compiler& c, std::string_view fn, std::vector<NodePtr>& a) {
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

// The entries for texts and conversions (expr_functions_text.cpp) and for the rest
// (expr_functions.cpp).
std::span<const FunctionDef> text_functions();
std::span<const FunctionDef> other_functions();

}  // namespace zorp::engine::expr::fn
