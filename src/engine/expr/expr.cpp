// Parser (recursive descent over the dialect's precedence levels) and the Expression API.
//
// Precedence, loosest first: OR; AND; NOT; comparisons (= == <> != # < <= > >= $); + -;
// * / %; unary - +; ^ **. Keywords AND OR NOT may be written with or without dots.
#include "engine/expr/expr_lexer.h"
#include "engine/expr/expr_node.h"
#include "engine/value/convert.h"
#include "platform/text.h"

#include <cctype>
#include <cstdlib>
#include <optional>

namespace zorp::engine::expr {

DateTime Context::now() const {
    throw Error(err::kGeneric, "The current date and time are not available here.");
}

// With clock unset, the qualified call reaches the base version, which throws; an unqualified
// now() would call this method again.
DateTime BasicContext::now() const {
    if (!clock) return Context::now();
    return *clock;
}

std::string Compiler::quoted() const {
    return "'" + std::string(source) + "'";
}

// pos counts from 0 and the message from 1, so a fault at the first character is shown as position
// 1.
void Compiler::syntax_error(size_t pos, std::string_view what) const {
    throw Error(err::kInvalidExpression, "Syntax error in expression " + quoted() +
                                             " at position " + std::to_string(pos + 1) + ": " +
                                             std::string(what) + ".");
}

void Compiler::mismatch(std::string_view op) const {
    throw Error(err::kDataTypeMismatch, "Operator/operand type mismatch: " + std::string(op) +
                                            " in expression " + quoted() + ".");
}

void Compiler::invalid_argument(std::string_view function) const {
    throw Error(err::kInvalidArgument,
                "Function argument value, type, or count is invalid: " + std::string(function) +
                    " in expression " + quoted() + ".");
}

namespace {

// The kind is tested as well as the text, so the string literal 'AND' stays an operand.
bool is_keyword(const Token& t, std::string_view word) {
    return t.kind == Tok::Name && text::iequal(t.text, word);
}

class Parser {
  public:
    // The whole source is split into tokens before parsing starts, and advance() then loads the
    // first. The list must hold at least one token, since advance() indexes it unchecked.
    explicit Parser(const Compiler& c) : c_(c), tokens_(tokenize(c)) { advance(); }

    NodePtr parse_all() {
        if (tok_.kind == Tok::End) c_.syntax_error(0, "the expression is empty");
        NodePtr n = parse_or();
        // parse_or stops at the first token it cannot use, as after the 1 in 1 2; without this
        // test the rest would be silently ignored.
        if (tok_.kind != Tok::End) c_.syntax_error(tok_.pos, "unexpected '" + describe(tok_) + "'");
        return n;
    }

  private:
    void advance() {
        tok_ = tokens_[next_];
        // next_ halts at the last token, so further calls keep yielding that one instead of
        // running past the end. The parser therefore relies on the list ending with Tok::End.
        if (next_ + 1 < tokens_.size()) ++next_;
    }
    static std::string describe(const Token& t) {
        switch (t.kind) {
            case Tok::End:
                return "end";
            case Tok::LParen:
                return "(";
            case Tok::RParen:
                return ")";
            case Tok::Comma:
                return ",";
            default:
                return t.text.empty() ? "literal" : t.text;
        }
    }
    bool is_op(std::string_view op) const { return tok_.kind == Tok::Op && tok_.text == op; }

    // Nesting is bounded so that a hostile text cannot exhaust the stack.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& p) : p(p) {
            if (++p.depth_ > kMaxDepth)
                p.c_.syntax_error(p.tok_.pos, "the expression nests too deeply");
        }
        ~Depth() { --p.depth_; }
    };
    // The outermost parse_or counts as one level, so 199 nested parentheses are accepted and the
    // 200th throws. NOT and unary signs add to the same count.
    static constexpr int kMaxDepth = 200;

    NodePtr parse_or() {
        const Depth guard(*this);
        NodePtr n = parse_and();
        // The loop folds from left to right, and each operand comes from the next tighter level: a
        // OR b AND c becomes a OR (b AND c).
        while (is_keyword(tok_, "OR")) {
            advance();
            n = make_and_or(c_, false, std::move(n), parse_and());
        }
        return n;
    }
    NodePtr parse_and() {
        NodePtr n = parse_not();
        while (is_keyword(tok_, "AND")) {
            advance();
            n = make_and_or(c_, true, std::move(n), parse_not());
        }
        return n;
    }
    // NOT sits above the comparisons, so NOT a = b negates the result of a = b. It follows that a
    // = NOT b is a syntax error, because name() refuses the keyword as an operand.
    NodePtr parse_not() {
        if (is_keyword(tok_, "NOT") || is_op("!")) {
            const Depth guard(*this);
            advance();
            return make_not(c_, parse_not());
        }
        return parse_comparison();
    }
    NodePtr parse_comparison() {
        NodePtr n = parse_additive();
        static constexpr std::string_view kCmp[] = {
            "=", "==", "<", ">", "<=", ">=", "<>", "!=", "#", "$"};
        // is_op compares the whole operator text, so < does not match a <= token. Comparisons
        // chain to the left: a = b = c compares the outcome of a = b with c.
        for (;;) {
            bool found = false;
            for (const auto op : kCmp) found = found || is_op(op);
            if (!found) return n;
            const std::string op = tok_.text;
            advance();
            n = make_binary(c_, op, std::move(n), parse_additive());
        }
    }
    NodePtr parse_additive() {
        NodePtr n = parse_multiplicative();
        while (is_op("+") || is_op("-")) {
            const std::string op = tok_.text;
            advance();
            n = make_binary(c_, op, std::move(n), parse_multiplicative());
        }
        return n;
    }
    NodePtr parse_multiplicative() {
        NodePtr n = parse_unary();
        while (is_op("*") || is_op("/") || is_op("%")) {
            const std::string op = tok_.text;
            advance();
            n = make_binary(c_, op, std::move(n), parse_unary());
        }
        return n;
    }
    NodePtr parse_unary() {
        // The operand may itself hold a power, which binds tighter than the sign, so -2^2 is the
        // negative of 2^2, that is -4.
        if (is_op("-")) {
            const Depth guard(*this);
            advance();
            return make_negate(c_, parse_unary());
        }
        if (is_op("+")) {
            const Depth guard(*this);
            advance();
            NodePtr n = parse_unary();
            // Unary plus builds no node: only the operand's type is checked, and a bare .NULL.
            // passes.
            if (!n->is_number() && n->type != Type::Null) c_.mismatch("+");
            return n;
        }
        return parse_power();
    }
    NodePtr parse_power() {
        NodePtr n = parse_primary();
        // The exponent is read by parse_unary, which leads back here: 2^3^2 is 2^9 = 512, and 2^-1
        // is accepted.
        if (is_op("^")) {  // right-associative
            advance();
            return make_binary(c_, "^", std::move(n), parse_unary());
        }
        return n;
    }

    NodePtr parse_primary() {
        const Token t = tok_;
        switch (t.kind) {
            case Tok::LParen: {
                advance();
                NodePtr n = parse_or();
                expect(Tok::RParen, "')'");
                return n;
            }
            case Tok::String:
                advance();
                return make_literal(Value::character(t.text).in_code_page(c_.text_code_page));
            case Tok::Logical:
                advance();
                return make_literal(Value::logical(t.flag));
            case Tok::Null:
                advance();
                return make_literal(Value());
            case Tok::Number: {
                advance();
                const size_t point = t.text.find('.');
                // Width is the literal's length and decimals the digits after the point: 12.50
                // gives 5 and 2. With an exponent those digits no longer tell the scale, so 1.5e3
                // gets 0 decimals.
                const int decimals =
                    point == std::string::npos || t.text.find_first_of("eE") != std::string::npos
                        ? 0
                        : static_cast<int>(t.text.size() - point - 1);
                return make_literal(Value::numeric(std::strtod(t.text.c_str(), nullptr),
                                                   static_cast<int>(t.text.size()), decimals));
            }
            case Tok::Op:
                // Between operands, $ is consumed by parse_comparison; here, where an operand must
                // begin, it can only open a currency literal.
                if (t.text != "$") c_.syntax_error(t.pos, "unexpected '" + describe(t) + "'");
                return currency_literal();
            case Tok::Date: {
                advance();
                // flag separates date-times from dates, and an empty text is the empty value. The
                // parse result is dereferenced unchecked, so the lexer must hand over only texts
                // that parse.
                if (!t.flag)
                    return make_literal(
                        Value::date(t.text.empty() ? Date{} : *parse_iso_date(t.text)));
                return make_literal(
                    Value::datetime(t.text.empty() ? DateTime{} : *parse_iso_datetime(t.text)));
            }
            case Tok::Name:
                return name();
            case Tok::End:
                c_.syntax_error(t.pos, "the expression ends too early");
            default:
                c_.syntax_error(t.pos, "unexpected '" + describe(t) + "'");
        }
    }

    // $12.34, $-5: a currency literal, read exactly (no double in between).
    NodePtr currency_literal() {
        const Token dollar = tok_;
        advance();
        // $-922337203685477.5808: the sign may follow the $ (the lowest value has no positive
        // counterpart to negate).
        std::string sign;
        // at is where the next piece must begin, which rules out gaps. For $-5 at the start, the $
        // is at 0, the sign at 1 and the number at 2; $ 5 fails because its number is at 2, not 1.
        std::size_t at = dollar.pos + 1;
        if (tok_.kind == Tok::Op && (tok_.text == "-" || tok_.text == "+") && tok_.pos == at) {
            sign = tok_.text;
            advance();
            ++at;
        }
        const Token t = tok_;
        std::optional<std::int64_t> units;
        if (t.kind == Tok::Number && t.pos == at) units = parse_currency(sign + t.text);
        if (!units) c_.syntax_error(dollar.pos, "a currency literal is $ and a number");
        advance();
        return make_literal(Value::currency_units(*units));
    }

    NodePtr name() {
        // A copy, because advance() replaces tok_ while alias and field below still refer to this
        // token.
        const Token t = tok_;
        if (is_keyword(t, "AND") || is_keyword(t, "OR") || is_keyword(t, "NOT"))
            c_.syntax_error(t.pos, "unexpected " + text::upper(t.text));
        advance();
        if (tok_.kind == Tok::LParen && t.alias.empty()) {
            advance();
            std::vector<NodePtr> args;
            if (tok_.kind != Tok::RParen) {
                for (;;) {
                    // Each argument is a full expression. After a comma another one is required,
                    // so F(1,) fails on the closing parenthesis.
                    args.push_back(parse_or());
                    if (tok_.kind != Tok::Comma) break;
                    advance();
                }
            }
            expect(Tok::RParen, "')' or ','");
            return make_function(c_, t.text, std::move(args));
        }
        if (!t.alias.empty() && tok_.kind == Tok::LParen)
            c_.syntax_error(tok_.pos, "unexpected '('");
        const std::string& alias = t.alias;
        const std::string& field = t.text;
        const auto b = c_.resolver.resolve(alias, field);
        if (!b) {
            const std::string shown = alias.empty() ? field : alias + "." + field;
            throw Error(err::kVariableNotFound, "Variable '" + text::upper(shown) +
                                                    "' is not found (expression " + c_.quoted() +
                                                    ").");
        }
        return make_field(*b);
    }

    void expect(Tok kind, std::string_view what) {
        if (tok_.kind != kind)
            c_.syntax_error(tok_.pos,
                            std::string(what) + " expected, found '" + describe(tok_) + "'");
        advance();
    }

    const Compiler& c_;
    std::vector<Token> tokens_;
    size_t next_ = 0;
    Token tok_;
    int depth_ = 0;
};

}  // namespace

Expression Expression::compile(std::string_view source, Resolver& resolver, int text_code_page) {
    // c lives only until this function returns, so nodes must not keep a reference to it. The
    // source text is copied into source_ because later error messages quote it.
    const Compiler c{source, resolver, text_code_page};
    Parser p(c);
    Expression e;
    e.source_.assign(source);
    e.root_ = p.parse_all();
    e.type_ = e.root_->type;
    e.width_ = e.root_->width;
    e.decimals_ = e.root_->decimals;
    e.code_page_ = e.root_->code_page;
    return e;
}

Expression Expression::compile(std::string_view source, int text_code_page) {
    NoNames none;
    return compile(source, none, text_code_page);
}

// Defaulted here because unique_ptr needs the complete Node to destroy it, and the header only
// declares that class. Moving leaves root_ null, and constant() and evaluate() dereference it
// unchecked, so a moved-from object may only be assigned to or destroyed.
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;
Expression::~Expression() = default;

bool Expression::constant() const {
    return root_->constant;
}

int Expression::key_length() const {
    switch (type_) {
        case Type::Character:
            return width_;
        case Type::Integer:
            return 4;
        case Type::Logical:
            return 1;
        case Type::Numeric:
        case Type::Float:
        case Type::Double:
        case Type::Currency:
        case Type::Date:
        case Type::DateTime:
            return 8;
        default:
            throw Error(
                err::kInvalidExpression,
                "Expression '" + source_ + "' cannot be an index key (memo or null result).");
    }
}

void Expression::evaluate(Value& out, const Row& row, const Context& ctx) const {
    // record() is asked once per evaluation and carried in env, for nodes that read bytes straight
    // from the buffer.
    const Env env{row, ctx, row.record()};
    root_->eval(out, env);
    if (out.is_text()) out.in_code_page(code_page_);
}

Value Expression::evaluate(const Row& row, const Context& ctx) const {
    Value v;
    evaluate(v, row, ctx);
    return v;
}

bool Expression::evaluate_text(std::string& out, const Row& row, const Context& ctx) const {
    if (type_ != Type::Character && type_ != Type::Memo)
        throw Error(err::kDataTypeMismatch,
                    "Expression '" + source_ + "' is not of character type.");
    // append_text adds to out, so the old content must go first. Clearing comes after the type
    // check, so a mismatch leaves out unchanged.
    out.clear();
    const Env env{row, ctx, row.record()};
    if (root_->append_text(out, env)) return true;
    out.clear();
    return false;
}

bool Expression::evaluate_logical(const Row& row, const Context& ctx) const {
    if (type_ != Type::Logical && type_ != Type::Null)
        throw Error(err::kDataTypeMismatch, "Expression '" + source_ + "' is not of logical type.");
    const Env env{row, ctx, row.record()};
    Value v;
    root_->eval(v, env);
    // Null is ruled out first and counts as false; as_logical() is reached only for a value whose
    // type is Logical.
    return !v.is_null() && v.type() == Type::Logical && v.as_logical();
}

}  // namespace zorp::engine::expr
