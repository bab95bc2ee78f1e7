// Expressions: the input (up to 512 bytes) compiled against a cursor with a field of every
// type, then evaluated over its rows (one blank, one with values, one of nulls), as tag keys,
// filters and defaults are. A compile or evaluation error is the expected answer to a bad
// expression; anything else is a fault.
#include "fuzz_support.h"

#include "engine/expr/expr.h"
#include "engine/table/record_row.h"
#include "engine/table/table.h"

using namespace zorp;
using namespace zorp::engine;

namespace {

// Built on the first call and then shared by the inputs that follow, so evaluating an expression
// must not change its rows: an input would otherwise depend on those run before it. The numbers
// given to put are positions in this field list, counted from 0.
table::Table& cursor() {
    static table::Table t = [] {
        table::Table c = table::Table::create_cursor("rows", {{"name", 'C', 12, 0, true},
                                                              {"amount", 'N', 12, 2, true},
                                                              {"rate", 'F', 10, 4},
                                                              {"day", 'D', 0, 0, true},
                                                              {"stamp", 'T'},
                                                              {"paid", 'L', 0, 0, true},
                                                              {"qty", 'I'},
                                                              {"ratio", 'B', 0, 3},
                                                              {"price", 'Y'},
                                                              {"notes", 'M', 0, 0, true}});
        c.append_blank();
        std::string image = c.blank_record();
        c.put(image.data(), 0, Value::character("Peña Ltd"));
        c.put(image.data(), 1, Value::numeric(-1234.5));
        c.put(image.data(), 2, Value::numeric(3.25));
        c.put(image.data(), 3, Value::date(Date{2460000}));
        c.put(image.data(), 4, Value::datetime(DateTime{2460000, 3600000}));
        c.put(image.data(), 5, Value::logical(true));
        c.put(image.data(), 6, Value::integer(-7));
        c.put(image.data(), 7, Value::dbl(1e300));
        // About a tenth of the lowest 64-bit value: ten times this still fits, eleven times does
        // not, so a small factor in an expression reaches the overflow.
        c.put(image.data(), 8, Value::currency_units(-922337203685477580));
        c.put(image.data(), 9, Value::memo("a memo line"));
        c.append_record(image.data());
        // Starts from a fresh blank image so that no value of the row before is carried over.
        image = c.blank_record();
        // These five are the fields declared with a final true; the others stay blank in this row.
        for (int f : {0, 1, 3, 5, 9}) c.put(image.data(), f, Value::null());
        c.append_record(image.data());
        return c;
    }();
    return t;
}

}  // namespace

// Compiles the input once and evaluates it up to twelve times: three rows, both settings of
// exact_on and two ways of evaluating.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view into the fuzzer's own buffer, not a copy, so it is valid only during this call.
    const std::string_view source(reinterpret_cast<const char*>(data),
                                  std::min<std::size_t>(size, 512));
    table::Table& t = cursor();
    expr::BasicContext ctx;
    // The clock is fixed so that an expression using the current date gives the same result when a
    // saved input is replayed.
    ctx.clock = DateTime{2460300, 45000000};
    // An error in compiling ends the input here. The calls inside have their own tolerate, so an
    // error on one row does not keep the other rows from being tried.
    fuzz::tolerate([&] {
        table::TableResolver names(t, "rows");
        expr::Expression e = expr::Expression::compile(source, names);
        table::RecordRow row(t);
        std::string text;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            row.set(t.record(r), r);
            for (bool exact : {false, true}) {
                ctx.exact_on = exact;
                fuzz::tolerate([&] { e.evaluate(row, ctx); });
                // The same string is passed each time, so evaluate_text also meets text left by an
                // earlier row.
                fuzz::tolerate([&] { e.evaluate_text(text, row, ctx); });
            }
        }
    });
    return 0;
}
