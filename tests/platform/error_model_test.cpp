/*
 * Checks how a failure is captured, reported and answered. An error picks up the open procedure
 * and statement scopes when it is constructed, and the report builders turn those fields into
 * fixed text compared byte for byte. The step runner wraps each step, turns standard exceptions
 * into errors, and asks a handler whether to continue or cancel. Continue makes the step return
 * false and lets the caller go on; Cancel runs the rollback and unwinds with ProgramEnd.
 * Exceptions used for unwinding bypass the handler.
 */
#include "platform/error_report.h"
#include "platform/statements.h"
#include "platform/text.h"

#include <gtest/gtest.h>

namespace zorp {
namespace {

const LocalDateTime kWhen{CivilDate{2024, 3, 5}, 14, 7, 9, 0};
const std::string kRule = "[" + std::string(38, '=') + "]";

// The message is converted to cp1252, so the accented o is the single byte F3 that the expected
// reports contain. Backslashes in the paths must reach the report unchanged.
ReportFields sample() {
    ReportFields f;
    f.number = 1;
    f.line = 12;
    f.message = cp1252("No se encontró el archivo");
    f.procedure = "opendbc";
    f.details = "DATA\\ZORP.DBC";
    f.stack_level = 3;
    f.line_contents = "OPEN DATABASE DATA\\ZORP.DBC";
    f.table = "ejecutora";
    f.when = kWhen;
    return f;
}

// Numbers are right-aligned in ten columns after one space, so 12 is preceded by nine spaces in
// all. The string literals are split where needed and use hex escapes because the comparison is on
// cp1252 bytes, not UTF-8.
TEST(ErrorReport, HandlerReportToTheByte) {
    const std::string want =
        "Error occurred in CATCH block\r\n"
        "\r\n"
        "[  N\xFAmero: ]          1\r\n"
        "[  L\xEDnea: ]         12\r\n"
        "[  Mensaje: ] No se encontr\xF3 el archivo\r\n"
        "[  Procedimiento: ] opendbc\r\n"
        "[  Detalles: ] DATA\\ZORP.DBC\r\n"
        "[  Nivel de Pila: ]          3\r\n"
        "[  L\xEDnea de Contenido: ] OPEN DATABASE DATA\\ZORP.DBC\r\n"
        "[  Tabla : ] ejecutora\r\n"
        "[  Fecha : ] 05/03/2024 14:07:09\r\n" +
        kRule + "\r\n\r\n";
    EXPECT_EQ(handler_report(sample()), want);
}

TEST(ErrorReport, GuardedBlockReportToTheByte) {
    ReportFields f = sample();
    f.number = 1884;
    f.line = 0;
    // Ten digits fill the numeric column exactly, leaving just the separating space.
    f.stack_level = 1234567890;
    // An empty table still prints its line, with the space after the label kept.
    f.table = "";
    const std::string want =
        "Error occurred in CATCH block\r\n"
        "\r\n"
        "[  Error: ]       1884\r\n"
        "[  LineNo: ]          0\r\n"
        "[  Message: ] No se encontr\xF3 el archivo\r\n"
        "[  Procedure: ] opendbc\r\n"
        "[  Details: ] DATA\\ZORP.DBC\r\n"
        "[  StackLevel: ] 1234567890\r\n"
        "[  LineContents: ] OPEN DATABASE DATA\\ZORP.DBC\r\n"
        "[  Table : ] \r\n"
        "[  Fecha : ] 05/03/2024 14:07:09\r\n" +
        kRule + "\r\n\r\n";
    EXPECT_EQ(guarded_report(f), want);
    // Thirteen lines, each ended by CR LF.
    const std::string r = guarded_report(f);
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 13);
    // Once the CR LF pairs are taken out, a leftover CR or LF would mean a line ended with half a
    // pair.
    EXPECT_EQ(text::replace_all(r, "\r\n", "").find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(kErrorReportTitle, "Error del Sistema - Se recomienda llamar a Soporte ZORP");
}

TEST(ErrorReport, FieldsFromAnErrorRaisedInsideAScopeAndAStep) {
    // The optional lets the error outlive the scopes it was raised in, so the fields read later
    // must come from what it stored and not from the scopes still open.
    std::optional<Error> caught;
    {
        ProcedureScope outer("procesarxml");
        ProcedureScope inner("opentable");
        StatementScope step("USE ejecutora", 77);
        caught.emplace(err::kFileInUse, "File is in use: ejecutora", "ejecutora.dbf");
    }
    EXPECT_EQ(ProcedureScope::depth(), 0);
    // Table and time are supplied by the caller; the error itself does not carry them.
    const ReportFields f = report_fields(*caught, "USERS", kWhen);
    EXPECT_EQ(f.number, 108);
    EXPECT_EQ(f.line, 77);
    EXPECT_EQ(f.procedure, "opentable");
    EXPECT_EQ(f.stack_level, 2);
    EXPECT_EQ(f.line_contents, "USE ejecutora");
    EXPECT_EQ(f.details, "ejecutora.dbf");
    EXPECT_EQ(f.table, "USERS");
    // Outside any step the line is the throw site's.
    const Error plain(1, "x");
    EXPECT_EQ(plain.line(), static_cast<int>(plain.where().line()));
    EXPECT_EQ(plain.procedure(), "");
    EXPECT_EQ(plain.stack_level(), 0);
}

// Stands in for the user's choice: keeps a copy of each failed step and replays the prepared
// answers. The handler captures this object by pointer, so a Recorder must outlive the runner that
// holds its handler.
struct Recorder {
    std::vector<FailedStep> failures;
    std::vector<Resolution> answers;  // consumed in order; Continue when exhausted
    ErrorHandler handler() {
        return [this](const FailedStep& f) {
            failures.push_back(f);
            if (answers.empty()) return Resolution::Continue;
            const Resolution r = answers.front();
            answers.erase(answers.begin());
            return r;
        };
    }
};

TEST(Statements, ContinueGoesOnWithTheNextStep) {
    Recorder rec;
    int rollbacks = 0;
    Statements run(rec.handler(), [&] { ++rollbacks; });
    std::vector<std::string> done;
    ProcedureScope scope("updateversion");
    EXPECT_TRUE(run("first", [&] { done.push_back("first"); }));
    // The failing step has to stay on the very next line, since its line number is computed from
    // here. Anything inserted between the two breaks the check below.
    const int line = __LINE__ + 1;
    EXPECT_FALSE(run("USE missing", [&] { throw Error(err::kFileNotFound, "missing.dbf"); }));
    EXPECT_TRUE(run("third", [&] { done.push_back("third"); }));
    EXPECT_EQ(done, (std::vector<std::string>{"first", "third"}));
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_EQ(rec.failures[0].statement, "USE missing");
    EXPECT_EQ(rec.failures[0].line, line);
    EXPECT_EQ(rec.failures[0].error.number(), err::kFileNotFound);
    EXPECT_EQ(rec.failures[0].error.procedure(), "updateversion");
    EXPECT_EQ(rec.failures[0].error.stack_level(), 1);
    EXPECT_EQ(rec.failures[0].error.statement(), "USE missing");
    EXPECT_EQ(run.failures(), 1);
    EXPECT_EQ(rollbacks, 0);
}

TEST(Statements, ContinueInsideALoopOverRowsGoesOnWithTheNextRow) {
    Recorder rec;
    Statements run(rec.handler());
    std::vector<int> rows{1, 2, 3, 4};
    std::vector<int> done;
    // Each row is a step of its own, so the throw for 2 skips the rest of that row's body and the
    // scan resumes at 3.
    run.each("SCAN", rows, [&](int r) {
        if (r == 2) throw Error(err::kRecordInUse, "Record is in use");
        done.push_back(r);
    });
    EXPECT_EQ(done, (std::vector<int>{1, 3, 4}));
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_EQ(rec.failures[0].error.number(), err::kRecordInUse);

    // The same with a scan driven by "next": a body of several steps.
    int pos = 0;
    std::vector<std::string> log;
    // The advance condition is evaluated before each pass and stops at 4. On row 2 REPLACE fails
    // before logging, yet COUNT still runs because the nested step handled the error, which gives
    // c2 without r2.
    run.loop(
        "SCAN", [&] { return ++pos <= 3; },
        [&] {
            run("REPLACE", [&] {
                if (pos == 2) throw std::runtime_error("boom");
                log.push_back("r" + std::to_string(pos));
            });
            run("COUNT", [&] { log.push_back("c" + std::to_string(pos)); });
        });
    EXPECT_EQ(log, (std::vector<std::string>{"r1", "c1", "c2", "r3", "c3"}));
    // The recorder is shared with the first scan, so index 0 is that earlier failure and index 1
    // is this one.
    ASSERT_EQ(rec.failures.size(), 2u);
    EXPECT_EQ(rec.failures[1].statement, "REPLACE");
    EXPECT_EQ(rec.failures[1].error.number(), err::kGeneric);
    EXPECT_EQ(rec.failures[1].error.message(), "boom");
}

TEST(Statements, CancelRunsTheRollbackAndUnwindsWithProgramEnd) {
    Recorder rec;
    // One answer is queued on purpose: if the outer step handled the unwinding as well, a second
    // failure would be recorded.
    rec.answers = {Resolution::Cancel};
    std::vector<std::string> order;
    Statements run(rec.handler(), [&] { order.push_back("rollback"); });
    bool after = false;
    try {
        run.each("SCAN", std::vector<int>{1, 2}, [&](int) {
            run("inner", [&] { throw Error(1, "x"); });
            after = true;
        });
        FAIL() << "no ProgramEnd";
    } catch (const ProgramEnd& e) {
        order.push_back("end");
        EXPECT_EQ(e.exit_code(), ProgramEnd::kStopped);
    }
    EXPECT_FALSE(after);
    // The rollback must have finished before ProgramEnd reaches the caller, while the state it
    // undoes is still in place.
    EXPECT_EQ(order, (std::vector<std::string>{"rollback", "end"}));
    EXPECT_EQ(rec.failures.size(), 1u);  // the outer loop's step did not handle it again
}

// The rollback's own error must not replace ProgramEnd, or a cancelled program could carry on
// through an outer handler for ordinary errors.
TEST(Statements, AFailingRollbackStillEndsTheProgram) {
    Statements run([](const FailedStep&) { return Resolution::Cancel; },
                   [] { throw Error(1, "rollback failed"); });
    EXPECT_THROW(run("x", [] { throw Error(1, "x"); }), ProgramEnd);
}

// ProgramEnd, Unwind and a thrown int leave the runner untouched and unrecorded. A bad_alloc is a
// standard exception, so it is converted to the out-of-memory number and handled like an ordinary
// failure.
TEST(Statements, UnwindAndForeignExceptionsPassThrough) {
    Recorder rec;
    Statements run(rec.handler());
    EXPECT_THROW(run("x", [] { throw ProgramEnd("salir", 0); }), ProgramEnd);
    EXPECT_THROW(run("x", [] { throw Unwind("test failure"); }), Unwind);
    EXPECT_THROW(run("x", [] { throw 42; }), int);
    EXPECT_TRUE(rec.failures.empty());
    EXPECT_FALSE(run("x", [] { throw std::bad_alloc(); }));
    EXPECT_EQ(rec.failures.at(0).error.number(), err::kNotEnoughMemory);
}

// The return value tells whether the body completed. Other standard exceptions arrive as the
// generic number, and ProgramEnd passes through even when the callback accepts errors.
TEST(Statements, GuardedBlock) {
    std::vector<int> numbers;
    EXPECT_TRUE(guarded([] {}, [&](const Error& e) { numbers.push_back(e.number()); }));
    EXPECT_FALSE(guarded([] { throw Error(1884, "dup"); },
                         [&](const Error& e) { numbers.push_back(e.number()); }));
    EXPECT_FALSE(guarded([] { throw std::out_of_range("r"); },
                         [&](const Error& e) { numbers.push_back(e.number()); }));
    EXPECT_EQ(numbers, (std::vector<int>{1884, err::kGeneric}));
    EXPECT_THROW(guarded([] { throw ProgramEnd("x"); }, [](const Error&) {}), ProgramEnd);
    // A guarded block inside a step catches before the runner's handler.
    Recorder rec;
    Statements run(rec.handler());
    // The step succeeds because the inner block already consumed the error, so the runner has
    // nothing to report.
    EXPECT_TRUE(run("x", [] { guarded([] { throw Error(1, "x"); }, [](const Error&) {}); }));
    EXPECT_TRUE(rec.failures.empty());
}

}  // namespace
}  // namespace zorp
