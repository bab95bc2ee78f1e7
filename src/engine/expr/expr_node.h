// Internal: the compiled form of an expression, a tree of typed nodes. Each node knows its
// result type, width and decimals from compile time, and evaluates through one of three paths:
// eval() into a Value (every node), append_text() for character results (concatenations and
// text functions write straight into the caller's buffer), number() for numeric results.
// A node owns scratch Values for its operands, reused from row to row.
#pragma once

#include "engine/expr/expr.h"
#include "platform/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::expr {

// What one evaluation sees. `record` is the row's record buffer, fetched once per evaluation.
struct Env {
    const Row& row;
    const Context& ctx;
    const char* record;
};

class Node;
using NodePtr = std::unique_ptr<Node>;

class Node {
  public:
    Node(Type t, int width, int decimals) : type(t), width(width), decimals(decimals) {}
    virtual ~Node() = default;

    // The result into `out` (its text buffer reused).
    virtual void eval(Value& out, const Env& env) = 0;
    // Character/Memo nodes: appends the result's bytes; false when the result is null (what
    // was appended is then to be discarded). The default goes through eval().
    virtual bool append_text(std::string& out, const Env& env);
    // Numeric nodes: the result as a double; false when null. The default goes through eval().
    virtual bool number(double& out, const Env& env);
    // For the raw concatenation path: a character field read straight from the record buffer.
    struct RawField {
        int offset, width;
        int null_offset;  // -1: never null
        std::uint8_t null_mask;
        bool null_in(const char* record) const {
            return null_offset >= 0 && (static_cast<std::uint8_t>(record[null_offset]) & null_mask);
        }
    };
    virtual const RawField* raw_field() const { return nullptr; }

    bool is_text() const { return type == Type::Character || type == Type::Memo; }
    bool is_number() const {
        return type == Type::Numeric || type == Type::Float || type == Type::Integer ||
               type == Type::Currency || type == Type::Double;
    }
    bool is_date_like() const { return type == Type::Date || type == Type::DateTime; }

    Type type;
    int width;
    int decimals;
    bool constant = false;  // the result cannot depend on the row or the context
    // Character/Memo nodes: the code page of the bytes they give (a field's table's, the
    // statement's for a literal). Operands of one operation share one (share_code_page).
    int code_page = Value::kEngineCodePage;

  protected:
    // eval() of a character node in terms of its append_text(), reusing out's buffer.
    void eval_through_append(Value& out, const Env& env);
    Value scratch_;
};

// Compile-time services for node builders: errors that name the expression.
struct Compiler {
    std::string_view source;
    Resolver& resolver;
    int text_code_page = Value::kEngineCodePage;  // of the source's string literals

    [[noreturn]] void syntax_error(size_t pos, std::string_view what) const;
    [[noreturn]] void mismatch(std::string_view op) const;  // operator/operand type mismatch
    [[noreturn]] void invalid_argument(std::string_view function) const;
    std::string quoted() const;  // "'source'"
};

// Nodes the parser builds (expr_ops.cpp).
NodePtr make_literal(Value v);
NodePtr make_field(const Binding& b);
NodePtr make_binary(const Compiler& c, std::string_view op, NodePtr left, NodePtr right);
NodePtr make_not(const Compiler& c, NodePtr operand);
NodePtr make_negate(const Compiler& c, NodePtr operand);
NodePtr make_and_or(const Compiler& c, bool is_and, NodePtr left, NodePtr right);
// `node` giving its text in code page `cp`: itself when it does already (or is no text),
// else a conversion whose letters missing in `cp` are an error when evaluated.
NodePtr in_code_page(NodePtr node, int cp);
// Brings text operands to one code page, that of the first operand of a table whose page is
// not the engine's (else the engine's), and returns it.
int share_code_page(std::vector<NodePtr*> operands);
// Marks `node` constant when `constant_operands` (its operands are constants and it reads
// neither row nor clock), and then evaluates it now and returns its literal.
NodePtr fold(NodePtr node, bool constant_operands);
// Compares texts with the shorter padded with blanks: <0, 0, >0 (bytes unsigned).
int compare_padded(std::string_view a, std::string_view b);

// Functions (expr_functions.cpp). `name` as written; throws kFunctionNotFound, the argument
// count errors or kDataTypeMismatch.
NodePtr make_function(const Compiler& c, std::string_view name, std::vector<NodePtr> args);

// EMPTY(): blanks, zero, empty date, .F.; a null is not empty.
bool empty_value(const Value& v);
// The text of a value as TRANSFORM without a picture gives it.
std::string display_text(const Value& v);

}  // namespace zorp::engine::expr
