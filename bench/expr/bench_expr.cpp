// Compiled index keys against the hand-written loop that builds the same key bytes (the floor),
// over the same in-memory records in the same run. Prints each time and the ratio to its floor.
#include "common/bench_fair.h"
#include "engine/expr/expr.h"
#include "engine/value/convert.h"
#include "platform/text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace zorp::engine;
using namespace zorp::engine::expr;

// The offsets in kFields start at 0 and are worked out by fill, which is why the table is not
// const. Anything that reads an offset, such as resolve, has to run after fill.
struct FieldDef {
    const char* name;
    int width;
    int offset;
};

// Six character fields, as the reference-data keys have them (about 60 bytes of key).
FieldDef kFields[] = {{"ano_eje", 4, 0}, {"sec_ejec", 6, 0}, {"tipo", 2, 0},
                      {"codigo", 10, 0}, {"fase", 8, 0},     {"nombre", 30, 0}};
constexpr int kNumericWidth = 10;  // a numeric field after the six, for the mixed key

// Plays both parts an expression needs: as Resolver it binds names while compiling, as Row it
// supplies the values of the record at `current` while evaluating. `length` starts at 1, so byte 0
// of each record stays a blank and the first field begins at offset 1.
struct Records : Resolver, Row {
    int length = 1;
    int numeric_offset = 0;
    std::vector<char> bytes;
    const char* current = nullptr;
    std::int64_t recno_ = 0;
    bool offer_record = true;

    // The position in kFields becomes the handle that fetch later receives; importe takes 6, the
    // number after the six. Character fields also carry their record offset, while importe gives
    // -1 in that place. The qualifier is ignored, and an unknown name gives nullopt.
    std::optional<Binding> resolve(std::string_view, std::string_view name) override {
        for (int i = 0; i < 6; ++i)
            if (name == kFields[i].name)
                return Binding{i, Type::Character, kFields[i].width, 0, kFields[i].offset, -1, 0};
        if (name == "importe") return Binding{6, Type::Numeric, kNumericWidth, 2, -1, -1, 0};
        return std::nullopt;
    }
    // Returning null while offer_record is false leaves an evaluation no record bytes to read, so
    // it has to ask fetch for each field.
    const char* record() const override { return offer_record ? current : nullptr; }
    void fetch(int handle, Value& out) const override {
        if (handle == 6) {
            // The field has no terminator of its own, so its 10 bytes are copied into a string
            // before atof reads them.
            out = Value::numeric(
                std::atof(std::string(current + numeric_offset, kNumericWidth).c_str()),
                kNumericWidth, 2);
            return;
        }
        out.assign_text(std::string_view(current + kFields[handle].offset,
                                         static_cast<size_t>(kFields[handle].width)));
    }
    std::int64_t recno() const override { return recno_; }
};

// Lays out the record, then writes every row. Call it once on a fresh Records, because `length` is
// added to: the character fields land at 1, 5, 11, 13, 23 and 31, the number at 61, and a record
// is 71 bytes long.
void fill(Records& r, int rows) {
    for (auto& f : kFields) {
        f.offset = r.length;
        r.length += f.width;
    }
    r.numeric_offset = r.length;
    r.length += kNumericWidth;
    r.bytes.assign(static_cast<size_t>(r.length) * rows, ' ');
    // A fixed seed gives the same records on every run, so results of separate runs stay
    // comparable.
    unsigned seed = 12345;
    for (int i = 0; i < rows; ++i) {
        char* rec = r.bytes.data() + static_cast<size_t>(i) * r.length;
        for (const auto& f : kFields)
            for (int k = 0; k < f.width; ++k) {
                // Unsigned arithmetic wraps, as this generator needs. The letter is taken from bit
                // 16 upwards because the low bits of such a generator repeat after short periods.
                seed = seed * 1103515245u + 12345u;
                rec[f.offset + k] = static_cast<char>('a' + (seed >> 16) % 26);
            }
        // The remainder is taken before the division, so values run from 0.00 to 999.99 and fit in
        // 10 characters with 2 decimals.
        const std::string n = str((seed >> 8) % 100000 / 100.0, kNumericWidth, 2);
        std::memcpy(rec + r.numeric_offset, n.data(), n.size());
    }
}

using Clock = std::chrono::steady_clock;

template <class F>
double seconds(F&& body) {
    const auto t0 = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1'000'000;
    int repeats = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf(
                "bench_expr [--rows N] [--repeats R]\n"
                "Times compiled expression keys over N in-memory records (default 1000000) "
                "against\n"
                "a hand-written loop producing the same key bytes, in the same run; prints the\n"
                "best of R runs (default 5) for each and the ratio to the hand-written floor.\n");
            return 0;
        }
        // An option given last, without its value, fails these tests and is reported as an unknown
        // argument.
        if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (a == "--repeats" && i + 1 < argc)
            repeats = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "bench_expr: unknown argument '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    // atoi turns text that is not a number into 0, so `--rows abc` also stops here.
    if (rows <= 0 || repeats <= 0) {
        std::fprintf(stderr, "bench_expr: --rows and --repeats must be positive\n");
        return 2;
    }

    Records r;
    // Has to precede the two compile calls below: resolve copies offsets into its bindings, and
    // they are all 0 until fill has run.
    fill(r, rows);
    BasicContext ctx;
    std::string key;
    // The keys are 60 and 32 bytes long, so this capacity keeps reallocation out of the timed
    // loops.
    key.reserve(128);

    // One full pass for a variant: it points `r` at each record, lets per_row leave its key in the
    // shared `key`, and chains that into a digest. The indirect call and the digest are part of
    // every variant's time, the floors' included.
    const auto over_rows = [&](const std::function<void()>& per_row) {
        std::uint64_t h = 0;
        for (int i = 0; i < rows; ++i) {
            r.current = r.bytes.data() + static_cast<size_t>(i) * r.length;
            r.recno_ = i + 1;
            per_row();
            h = zorp::bench::digest(h, key);  // every byte: a wrong key fails the run
        }
        return h;
    };
    // Each variant: its compiled expression or hand-written loop, timed in turns with the others
    // (round robin, best of the repeats) so that a busy machine slows them alike.
    struct Variant {
        const char* what;
        std::function<void()> per_row;
        int floor;  // index of the variant it is compared with
        // Larger than any real time, so the first run replaces it.
        double best = 1e30;
        std::uint64_t digest = 0;
    };
    const Expression concat = Expression::compile("ano_eje+sec_ejec+tipo+codigo+fase+nombre", r);
    const Expression mixed =
        Expression::compile("ano_eje+UPPER(codigo)+STR(importe,10,2)+SUBSTR(nombre,1,8)", r);
    // The `floor` numbers are positions in this list: 0 for the plain concatenation, 3 for the
    // mixed key. Adding or moving a variant means renumbering them. A floor names itself, so its
    // ratio prints as 1.00.
    std::vector<Variant> variants = {
        {"hand-written 6-field concatenation (floor)",
         [&] {
             key.clear();
             for (const auto& f : kFields)
                 key.append(r.current + f.offset, static_cast<size_t>(f.width));
         },
         0},
        {"expression, record path", [&] { concat.evaluate_text(key, r, ctx); }, 0},
        {"expression, through Row::fetch",
         [&] {
             // Switched off for this one evaluation and back on at once, otherwise the variants
             // after it would lose the record path too.
             r.offer_record = false;
             concat.evaluate_text(key, r, ctx);
             r.offer_record = true;
         },
         0},
        {"hand-written mixed key (floor)",
         [&] {
             key.clear();
             key.append(r.current + kFields[0].offset, 4);
             for (int k = 0; k < 10; ++k)
                 key.push_back(zorp::text::upper(r.current[kFields[3].offset + k]));
             // The number is read from its text and formatted again, since the expression's STR()
             // has to do that work as well. The key is 4 + 10 + 10 + 8 = 32 bytes.
             const double n =
                 std::atof(std::string(r.current + r.numeric_offset, kNumericWidth).c_str());
             append_str(key, n, 10, 2);
             key.append(r.current + kFields[5].offset, 8);
         },
         3},
        {"expression ano_eje+UPPER()+STR(,10,2)+SUBSTR()",
         [&] { mixed.evaluate_text(key, r, ctx); }, 3},
    };
    for (int k = 0; k < repeats; ++k)
        for (auto& v : variants) {
            const double t = seconds([&] { v.digest = over_rows(v.per_row); });
            v.best = std::min(v.best, t);
        }
    // Checked before any time is printed, so a variant that builds different keys yields an error
    // and no figures.
    for (const auto& v : variants)
        if (v.digest != variants[static_cast<size_t>(v.floor)].digest) {
            std::fprintf(stderr, "bench_expr: '%s' gives other keys than its floor\n", v.what);
            return 1;
        }
    std::printf("rows %d, best of %d runs\n", rows, repeats);
    for (const auto& v : variants) {
        const double floor = variants[static_cast<size_t>(v.floor)].best;
        // Times are kept in seconds: 0.05 s over 1,000,000 rows prints as 50.0 ms and 50.0 ns/row.
        std::printf("%-52s %8.1f ms  %6.1f ns/row  %5.2fx\n", v.what, v.best * 1e3,
                    v.best * 1e9 / rows, v.best / floor);
    }
    return 0;
}
