/*
 * Turns the text of one statement into a Statement value by recursive descent, and cuts a script
 * into such statements. parse builds a Parser, which tokenizes the whole text first; statement()
 * then picks a branch by the leading keyword, and the branch consumes tokens through the accept
 * and expect helpers, all moving the shared position pos_. Embedded expressions are not parsed
 * here: expr() only finds where they end and copies their source text. Syntax errors are thrown as
 * Error at the first token that does not fit. split_script works on raw lines and does not call
 * the parser.
 */
#include "engine/statements/parser.h"

#include "engine/statements/lexer.h"
#include "platform/error.h"

#include <functional>

namespace zorp::engine::statements {

namespace {

// Holds the tokens of one statement and a cursor into them. The accept functions consume tokens
// only on a match and report whether they did; the expect functions throw instead. Alternatives
// can therefore be tried in turn without backing up. Both src_ and the token texts are views, so
// the statement text must stay alive while the parser runs.
class Parser {
  public:
    explicit Parser(std::string_view src) : src_(src), toks_(tokenize(src)) {}

    Statement statement();

  private:
    const Token& peek(std::size_t ahead = 0) const {
        // Reading past the end yields the End token, so callers can look ahead without checking
        // bounds. tokenize puts that token into even an empty statement, so back() has something
        // to return.
        std::size_t i = pos_ + ahead;
        return i < toks_.size() ? toks_[i] : toks_.back();
    }
    const Token& next() {
        const Token& t = peek();
        // The cursor stops on the End token instead of passing it. This keeps pos_ a valid index,
        // and repeated calls at the end return End again.
        if (pos_ < toks_.size() - 1) ++pos_;
        return t;
    }
    bool at_end() const { return peek().kind == TokenKind::End; }
    bool accept(std::string_view kw) {
        if (!peek().is_word(kw)) return false;
        next();
        return true;
    }
    // Two words together (PRIMARY KEY, NOT NULL), or nothing consumed.
    bool accept_pair(std::string_view first, std::string_view second) {
        // Both words are checked before either is consumed, so a column may bear the first word as
        // its name: in DROP primary no KEY follows, and alter() goes on to read primary as a
        // column name.
        if (!peek().is_word(first) || !peek(1).is_word(second)) return false;
        next();
        next();
        return true;
    }
    bool accept_symbol(std::string_view s) {
        if (!peek().is_symbol(s)) return false;
        next();
        return true;
    }

    // Reports the token under the cursor, so it has to be called before that token is consumed if
    // the message is to name it. Offsets count from 0 and the message from 1: a wrong token at
    // offset 7 is reported at character 8.
    [[noreturn]] void fail(const std::string& expected) const {
        const Token& t = peek();
        std::string found = t.kind == TokenKind::End ? "the end of the statement"
                                                     : "\"" + std::string(t.text) + "\"";
        throw Error(err::kInvalidExpression,
                    "syntax error: expected " + expected + ", found " + found,
                    "at character " + std::to_string(t.offset + 1));
    }
    void expect(std::string_view kw) {
        if (!accept(kw)) fail(std::string(kw));
    }
    void expect_symbol(std::string_view s) {
        if (!accept_symbol(s)) fail("\"" + std::string(s) + "\"");
    }
    void expect_end() {
        if (!at_end()) fail("the end of the statement");
    }

    // Accepts any Word, keywords included, since the lexer does not reserve them. Quoted text is a
    // String token and is refused.
    std::string name(const std::string& what) {
        if (peek().kind != TokenKind::Word) fail(what);
        return std::string(next().text);
    }

    // A table name: a plain word, optionally with the extension .DBF. Folders and other
    // extensions are refused, so a statement can never reach outside the database's folder.
    std::string table_name() {
        if (peek().kind != TokenKind::Word) fail("a table name");
        std::string n(next().text);
        // In orders.dbf the lexer yields a Symbol point and the Word dbf, which are consumed and
        // left out of the result, so the name is orders. In orders.dbf.x it yields the DotWord
        // .dbf. instead, and the next branch refuses the name.
        if (peek().is_symbol(".") && peek(1).is_word("dbf")) {
            next();
            next();
        } else if (peek().kind == TokenKind::DotWord || peek().is_symbol("\\") ||
                   peek().is_symbol("/") || peek().is_symbol(".") || peek().is_symbol(":")) {
            throw Error(err::kInvalidExpression,
                        "table name must be a plain name, not a path: " + n +
                            std::string(peek().text) + "...",
                        "at character " + std::to_string(peek().offset + 1));
        }
        return n;
    }

    // An expression: tokens up to (not including) a depth-0 token for which `stop` holds, a
    // closing parenthesis at depth 0, or the end.
    ExprText expr(const std::string& what, const std::function<bool(const Token&)>& stop) {
        // In VALUES (1, (2 + 3) * 4) the second value opens a parenthesis, taking depth to 1, and
        // its own ) brings it back to 0. The scan goes on over * 4 and breaks at the last ), which
        // belongs to the statement and is left for the caller. Commas or keywords within
        // parentheses do not stop the scan, and those within strings are not tokens of their own.
        int depth = 0;
        std::size_t first = pos_;
        while (!at_end()) {
            const Token& t = peek();
            if (depth == 0 && (stop(t) || t.is_symbol(")"))) break;
            if (t.is_symbol("(")) ++depth;
            if (t.is_symbol(")")) --depth;
            next();
        }
        if (pos_ == first) fail(what);
        // The text is cut from the source, not glued together from tokens, so inner spacing
        // survives while blanks around the expression are dropped. In INSERT INTO t VALUES (1, (2
        // + 3) * 4) the second value starts at offset 25 and its last token ends at 36, giving 11
        // characters. The start offset is kept beside the text to tie it back to the statement.
        std::size_t from = toks_[first].offset;
        const Token& last = toks_[pos_ - 1];
        std::size_t to = last.offset + last.text.size();
        return ExprText{std::string(src_.substr(from, to - from)), from};
    }
    ExprText expr_to_end(const std::string& what) {
        return expr(what, [](const Token&) { return false; });
    }
    static std::function<bool(const Token&)> words(std::initializer_list<std::string_view> kws,
                                                   bool comma = false) {
        // The array behind an initializer_list lives only as long as the call, so the returned
        // function keeps its own copy of the list. The copied elements are still views; the
        // callers pass string literals, which last for the whole program.
        std::vector<std::string_view> list(kws);
        return [list, comma](const Token& t) {
            if (comma && t.is_symbol(",")) return true;
            for (std::string_view k : list)
                if (t.is_word(k)) return true;
            return false;
        };
    }

    int integer(const std::string& what) {
        if (peek().kind != TokenKind::Number) fail(what);
        // A sign is a Symbol token, so -5 is refused above. A fraction or an exponent makes it a
        // Number, and the digit check refuses it.
        std::string t(next().text);
        // Nine digits at most: any width or count a statement can mean, and always an int.
        if (t.find_first_not_of("0123456789") != std::string::npos || t.size() > 9) fail(what);
        return std::stoi(t);
    }

    dbc::ColumnSpec column_def();
    TriggerKind trigger_kind();
    Statement create();
    Statement alter();
    Statement delete_statement();
    Statement index_on();
    Statement use();
    Statement insert();
    Statement update();
    Statement select();
    Statement set_option();
    AppendFrom append_from();

    std::string_view src_;
    std::vector<Token> toks_;
    std::size_t pos_ = 0;
};

// Reads a name, a type with optional width and decimals, and then clauses in any order. CREATE
// TABLE, ADD COLUMN and ALTER COLUMN share it, so it stops at the first token it cannot use and
// leaves the caller to check for a comma, a parenthesis or the end.
dbc::ColumnSpec Parser::column_def() {
    dbc::ColumnSpec c;
    c.name = name("a column name");
    if (peek().kind != TokenKind::Word) fail("the type of column " + c.name);
    std::string type_word(next().text);
    c.type = dbc::type_letter(type_word);
    if (c.type == 0)
        throw Error(err::kInvalidExpression,
                    "column " + c.name + ": unknown type \"" + type_word + "\"");
    // args records how many numbers were written, so complete_type can tell an explicit 0 from an
    // omitted one: (10) gives args 1 with a1 10, and (10,0) gives args 2 with the same a1 and a2.
    int args = 0, a1 = 0, a2 = 0;
    if (accept_symbol("(")) {
        a1 = integer("the width of column " + c.name);
        args = 1;
        if (accept_symbol(",")) {
            a2 = integer("the decimals of column " + c.name);
            args = 2;
        }
        expect_symbol(")");
    }
    dbc::complete_type(c, args, a1, a2);
    while (true) {
        if (accept("NULL")) {
            c.nullable = true;
        } else if (accept_pair("NOT", "NULL")) {
            c.nullable = false;
        } else if (accept("DEFAULT")) {
            // NULL, NOT and DEFAULT end the expression because they may begin the next clause; a
            // comma ends it because the next column may follow. The value .NULL. is a DotWord, not
            // a Word, and does not end it. When a clause is repeated, the later one wins.
            c.default_expr =
                expr("the default of column " + c.name, words({"NULL", "NOT", "DEFAULT"}, true))
                    .text;
        } else {
            break;
        }
    }
    return c;
}

// No return is needed after the last test, since fail() is noreturn.
TriggerKind Parser::trigger_kind() {
    if (accept("INSERT")) return TriggerKind::Insert;
    if (accept("UPDATE")) return TriggerKind::Update;
    if (accept("DELETE")) return TriggerKind::Delete;
    fail("INSERT, UPDATE or DELETE");
}

Statement Parser::create() {
    if (accept("TRIGGER")) {
        expect("ON");
        CreateTrigger t;
        t.table = table_name();
        expect("FOR");
        t.kind = trigger_kind();
        expect("AS");
        t.expression = expr_to_end("the trigger expression");
        expect_end();
        return t;
    }
    expect("TABLE");
    CreateTable t;
    t.table = table_name();
    expect_symbol("(");
    do {
        t.columns.push_back(column_def());
    } while (accept_symbol(","));
    expect_symbol(")");
    expect_end();
    return t;
}

// The two-word key forms are tested before the column forms. COLUMN is optional, so without this
// order ADD PRIMARY KEY would be read as a column named PRIMARY of type KEY.
Statement Parser::alter() {
    expect("TABLE");
    std::string table = table_name();
    Statement out;
    if (accept("ADD")) {
        if (accept_pair("PRIMARY", "KEY")) {
            AddPrimaryKey pk{table, expr("the primary key expression", words({"TAG"})), ""};
            expect("TAG");
            pk.tag = name("a tag name");
            out = pk;
        } else if (accept_pair("FOREIGN", "KEY")) {
            AddForeignKey fk;
            fk.table = table;
            fk.key = expr("the foreign key expression", words({"TAG"}));
            expect("TAG");
            fk.tag = name("a tag name");
            expect("REFERENCES");
            fk.parent = table_name();
            if (accept("TAG")) fk.parent_tag = name("the parent's tag name");
            out = fk;
        } else {
            accept("COLUMN");
            out = AddColumn{table, column_def()};
        }
    } else if (accept("ALTER")) {
        accept("COLUMN");
        // The cursor is on the column name here, so the word after it decides the form: qty SET
        // DEFAULT 0 changes only the default, while any other word is taken as a type and the
        // whole column is redefined. DROP DEFAULT leaves default_expr empty.
        if (peek(1).is_word("SET") || peek(1).is_word("DROP")) {
            AlterDefault d{table, name("a column name"), ""};
            if (accept("SET")) {
                expect("DEFAULT");
                d.default_expr = expr("the default of column " + d.column, words({}, true)).text;
                if (d.default_expr.empty()) fail("a default expression");
            } else {
                expect("DROP");
                expect("DEFAULT");
            }
            out = d;
        } else {
            out = AlterColumn{table, column_def()};
        }
    } else if (accept("DROP")) {
        if (accept_pair("PRIMARY", "KEY")) {
            out = DropPrimaryKey{table};
        } else if (accept_pair("FOREIGN", "KEY")) {
            expect("TAG");
            out = DropForeignKey{table, name("a tag name")};
        } else {
            accept("COLUMN");
            out = DropColumn{table, name("a column name")};
        }
    } else {
        fail("ADD, ALTER or DROP");
    }
    expect_end();
    return out;
}

Statement Parser::delete_statement() {
    if (accept("TAG")) {
        DeleteTag d;
        if (accept("ALL")) {
            d.all = true;
        } else {
            d.tag = name("a tag name or ALL");
        }
        expect_end();
        return d;
    }
    if (accept("TRIGGER")) {
        expect("ON");
        DeleteTrigger d;
        d.table = table_name();
        expect("FOR");
        d.kind = trigger_kind();
        expect_end();
        return d;
    }
    expect("FROM");
    Delete d;
    d.table = table_name();
    if (accept("WHERE")) d.where = expr_to_end("a condition");
    expect_end();
    return d;
}

// The key expression runs up to TAG, which must follow it. After the tag name the clauses may come
// in any order, and the loop ends only at the end of the statement, so no separate check for
// leftovers is needed.
Statement Parser::index_on() {
    expect("ON");
    IndexOn ix;
    ix.key = expr("the key expression", words({"TAG"}));
    expect("TAG");
    ix.tag = name("a tag name");
    // A FOR condition has no closing mark, so it ends at whichever clause word comes next. In FOR
    // qty > 0 DESCENDING the filter is qty > 0, and the loop then reads DESCENDING.
    auto clause_words = words({"DESCENDING", "ASCENDING", "CANDIDATE", "UNIQUE", "FOR"});
    while (!at_end()) {
        if (accept("FOR")) {
            ix.filter = expr("a FOR condition", clause_words);
        } else if (accept("DESCENDING")) {
            ix.descending = true;
        } else if (accept("ASCENDING")) {
            ix.descending = false;
        } else if (accept("CANDIDATE")) {
            ix.candidate = true;
        } else if (accept("UNIQUE")) {
            ix.unique = true;
        } else {
            fail("FOR, ASCENDING, DESCENDING, CANDIDATE or UNIQUE");
        }
    }
    // Checked after the loop because the two words may come in either order with other clauses
    // between them.
    if (ix.candidate && ix.unique)
        throw Error(err::kInvalidExpression,
                    "tag " + ix.tag + ": CANDIDATE and UNIQUE exclude each other");
    return ix;
}

Statement Parser::use() {
    Use u;
    // USE alone is a complete statement and returns a Use with no table set.
    if (at_end()) return u;
    u.table = table_name();
    while (!at_end()) {
        if (accept("ALIAS")) {
            u.alias = name("an alias");
        } else if (accept("EXCLUSIVE")) {
            u.exclusive = true;
        } else if (accept("SHARED")) {
            u.exclusive = false;
        } else if (accept("ORDER")) {
            accept("TAG");
            u.order = name("a tag name");
        } else {
            fail("ALIAS, EXCLUSIVE, SHARED or ORDER");
        }
    }
    return u;
}

Statement Parser::insert() {
    expect("INTO");
    Insert ins;
    ins.table = table_name();
    if (accept_symbol("(")) {
        do {
            ins.columns.push_back(name("a column name"));
        } while (accept_symbol(","));
        expect_symbol(")");
    }
    expect("VALUES");
    expect_symbol("(");
    // Static, so the function object is built once and not for every INSERT of a long script.
    static const std::function<bool(const Token&)> comma = words({}, true);
    do {
        ins.values.push_back(expr("a value", comma));
    } while (accept_symbol(","));
    expect_symbol(")");
    expect_end();
    // An INSERT without a column list passes here with any number of values, since the table's
    // columns are not known to the parser.
    if (!ins.columns.empty() && ins.columns.size() != ins.values.size())
        throw Error(err::kInvalidExpression,
                    "INSERT INTO " + ins.table + ": " + std::to_string(ins.columns.size()) +
                        " columns but " + std::to_string(ins.values.size()) + " values");
    return ins;
}

Statement Parser::update() {
    Update up;
    up.table = table_name();
    expect("SET");
    do {
        Assignment a;
        a.column = name("a column name");
        expect_symbol("=");
        // The comma ends one assignment and WHERE ends the list. In SET a = f(1, 2), b = 3 the
        // first comma lies at depth 1 and stays in the value of a, while the second starts the
        // assignment to b.
        a.value = expr("a value", words({"WHERE"}, true));
        up.assignments.push_back(std::move(a));
    } while (accept_symbol(","));
    if (accept("WHERE")) up.where = expr_to_end("a condition");
    expect_end();
    return up;
}

Statement Parser::select() {
    Select s;
    if (!accept_symbol("*")) {
        do {
            s.columns.push_back(name("a column name or *"));
        } while (accept_symbol(","));
    }
    expect("FROM");
    s.table = table_name();
    if (accept("WHERE")) {
        s.where = expr("a condition", [this](const Token& t) {
            // ORDER ends the condition only when BY follows, so a column named order can still be
            // used in it. expr() calls this with the cursor on t, which is why peek(1) is the word
            // after it.
            return t.is_word("ORDER") && peek(1).is_word("BY");
        });
    }
    if (accept("ORDER")) {
        expect("BY");
        do {
            OrderItem o;
            o.column = name("a column name");
            if (accept("DESC") || accept("DESCENDING"))
                o.descending = true;
            else if (!accept("ASC"))
                accept("ASCENDING");  // the default, which may also be written out
            s.order_by.push_back(std::move(o));
        } while (accept_symbol(","));
    }
    expect_end();
    return s;
}

Statement Parser::set_option() {
    if (accept("REPROCESS")) {
        expect("TO");
        SetReprocess r;
        if (accept("AUTOMATIC")) {
            r.kind = SetReprocess::Kind::Automatic;
        } else {
            // TO 5 leaves kind at its default, and TO 5 SECONDS stores the same count with kind
            // Seconds.
            r.count = integer("a number of tries or seconds, or AUTOMATIC");
            if (accept("SECONDS")) r.kind = SetReprocess::Kind::Seconds;
        }
        return r;
    }
    SetOption o;
    if (accept("DELETED")) {
        o.option = "DELETED";
    } else if (accept("EXACT")) {
        o.option = "EXACT";
    } else {
        fail("DELETED, EXACT or REPROCESS");
    }
    if (accept("ON")) {
        o.on = true;
    } else if (!accept("OFF")) {
        fail("ON or OFF");
    }
    return o;
}

AppendFrom Parser::append_from() {
    expect("FROM");
    AppendFrom a;
    if (peek().kind == TokenKind::String) {
        std::string_view t = next().text;
        // A String token has both delimiters, so it is at least two characters long and the cut
        // cannot underflow. Quotes and brackets are stripped alike.
        a.file = std::string(t.substr(1, t.size() - 2));
    } else {
        // An unquoted file name: everything up to TYPE/SDF, as written.
        std::size_t from = peek().offset, to = from;
        while (!at_end() && !peek().is_word("TYPE") && !peek().is_word("SDF")) {
            to = peek().offset + peek().text.size();
            next();
        }
        if (to == from) fail("a file name");
        a.file = std::string(src_.substr(from, to - from));
    }
    accept("TYPE");
    expect("SDF");
    return a;
}

// Branches that return directly have already reached the end of the statement, either through
// expect_end() or through a loop that runs to it. The others store their result in out and rely on
// the check at the bottom. A new branch must do one or the other, or trailing words would be
// accepted silently.
Statement Parser::statement() {
    if (at_end()) fail("a statement");
    Statement out;
    if (accept("CREATE")) return create();
    if (accept("ALTER")) return alter();
    if (accept("DROP")) {
        expect("TABLE");
        out = DropTable{table_name()};
    } else if (accept("DELETE")) {
        return delete_statement();
    } else if (accept("INDEX")) {
        return index_on();
    } else if (accept("PACK")) {
        out = Pack{};
    } else if (accept("REINDEX")) {
        out = Reindex{};
    } else if (accept("ZAP")) {
        out = Zap{};
    } else if (accept("USE")) {
        return use();
    } else if (accept("INSERT")) {
        return insert();
    } else if (accept("UPDATE")) {
        return update();
    } else if (accept("SELECT")) {
        return select();
    } else if (accept("BEGIN")) {
        expect("TRANSACTION");
        out = BeginTransaction{};
    } else if (accept("END")) {
        expect("TRANSACTION");
        out = EndTransaction{};
    } else if (accept("ROLLBACK")) {
        out = Rollback{};
    } else if (accept("SET")) {
        out = set_option();
    } else if (accept("VALIDATE")) {
        expect("DATABASE");
        out = ValidateDatabase{accept("RECOVER")};
    } else if (accept("APPEND")) {
        out = append_from();
    } else if (accept("OPEN")) {
        expect("DATABASE");
        OpenDatabaseCommand o;
        o.name = name("a database name");
        if (accept("EXCLUSIVE"))
            o.exclusive = true;
        else if (accept("SHARED"))
            o.exclusive = false;
        out = o;
    } else if (accept("CLOSE")) {
        expect("DATABASES");
        out = CloseDatabases{};
    } else {
        fail("a statement");
    }
    expect_end();
    return out;
}

}  // namespace

Statement parse(std::string_view statement) {
    return Parser(statement).statement();
}

std::vector<ScriptLine> split_script(std::string_view script) {
    std::vector<ScriptLine> out;
    std::string pending;
    int pending_line = 0;
    int line_no = 0;
    std::size_t at = 0;
    while (at <= script.size()) {
        std::size_t nl = script.find('\n', at);
        std::string_view line =
            script.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        // Going to size() + 1 after the last line ends the loop. A script that ends in a newline
        // leaves at equal to size(), which gives one more pass over an empty line.
        at = nl == std::string_view::npos ? script.size() + 1 : nl + 1;
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        std::size_t lead = line.find_first_not_of(" \t");
        std::string_view body = lead == std::string_view::npos ? "" : line.substr(lead);
        bool comment =
            body.empty() || body.front() == '*' || body.starts_with("&&") || body.starts_with("--");
        if (comment && pending.empty()) continue;
        // Within a continued statement a blank or comment line counts as an empty last line: it
        // adds nothing, and since it does not end in ; the statement is closed there.
        if (comment) body = "";
        bool continues = !body.empty() && body.back() == ';';
        if (continues) body.remove_suffix(1);
        // Set only while nothing is pending, so later lines of a continued statement do not move
        // the recorded number.
        if (pending.empty()) pending_line = line_no;
        if (!pending.empty() && !body.empty()) pending += ' ';
        pending += body;
        if (!continues) {
            if (!pending.empty()) out.push_back(ScriptLine{pending, pending_line});
            pending.clear();
        }
    }
    // Reached with text pending when the script's last line ends in ; and no newline follows; the
    // statement is kept without the semicolon.
    if (!pending.empty()) out.push_back(ScriptLine{pending, pending_line});
    return out;
}

}  // namespace zorp::engine::statements
