/*
 * Checks the user interface layer without a person at the screen: button sets and answer names,
 * the transcript format, a scripted UI that answers from a queue, and a console UI that answers
 * from its options. A prompt goes in, an answer comes back from the script or the options, and an
 * Event is recorded for the test to compare. Accented prompt text goes in as cp1252 and is
 * compared as UTF-8 in events and printed output. Where a FixedClock is passed in, waits are added
 * up on it instead of being slept through.
 */
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/statements.h"
#include "platform/text.h"
#include "ui/console.h"
#include "ui/scripted.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

namespace zorp::ui {
namespace {

using namespace std::chrono_literals;

// Builds a std::string from the shared title constant. The scripted and console tests also spell
// this title out as a literal, so changing the constant makes their expectations fail.
std::string kErrorTitle() {
    return std::string(kErrorReportTitle);
}

TEST(Buttons, SetsNamesAndParsing) {
    EXPECT_EQ(answers_of(Buttons::Ok), (std::vector<Answer>{Answer::Ok}));
    EXPECT_EQ(answers_of(Buttons::OkCancel), (std::vector<Answer>{Answer::Ok, Answer::Cancel}));
    EXPECT_EQ(answers_of(Buttons::YesNoCancel),
              (std::vector<Answer>{Answer::Yes, Answer::No, Answer::Cancel}));
    EXPECT_EQ(answers_of(Buttons::AbortRetryIgnore),
              (std::vector<Answer>{Answer::Abort, Answer::Retry, Answer::Ignore}));
    EXPECT_TRUE(offers(Buttons::RetryCancel, Answer::Retry));
    EXPECT_FALSE(offers(Buttons::YesNo, Answer::Ok));
    // Round trip: the name printed for an answer must parse back to the same answer, since
    // scripts, options and transcripts refer to answers by name.
    for (Answer a : {Answer::Ok, Answer::Cancel, Answer::Yes, Answer::No, Answer::Retry,
                     Answer::Abort, Answer::Ignore})
        EXPECT_EQ(parse_answer(answer_name(a)), a);
    // Parsing trims blanks, ignores case and also takes Spanish button captions. The capital
    // accented letter in "sÍ" shows that case folding has to reach beyond ASCII.
    EXPECT_EQ(parse_answer(" cancel "), Answer::Cancel);
    EXPECT_EQ(parse_answer("Aceptar"), Answer::Ok);
    EXPECT_EQ(parse_answer("Sí"), Answer::Yes);
    EXPECT_EQ(parse_answer("sÍ"), Answer::Yes);
    // An unknown word gives nullopt rather than a default answer, which lets the caller decide how
    // to refuse it.
    EXPECT_EQ(parse_answer("maybe"), std::nullopt);
    EXPECT_EQ(buttons_name(Buttons::YesNoCancel), "Yes+No+Cancel");
    EXPECT_EQ(icon_name(Icon::Error), "error");
}

TEST(Transcript, OneEventALineWithEscapes) {
    // The text holds a real CR, LF and tab and one backslash. Each must come out as a
    // two-character escape, or the text would split the line or add a false field to the
    // tab-separated record.
    const Event e{"message", "Error del Sistema", "a\r\nb\tc\\d", "OK", "icon=information"};
    EXPECT_EQ(transcript_line(e),
              "message\tError del Sistema\ta\\r\\nb\\tc\\\\d\tOK\ticon=information");
    // Empty answer and text fields keep their tabs so that later fields stay in position, but an
    // empty detail is left out together with its tab: three tabs here, not four.
    EXPECT_EQ(transcript_line({"clear", "", "", "", ""}), "clear\t\t\t");
}

TEST(Scripted, AnswersFromTheQueueAndRecordsEveryInteraction) {
    FixedClock clock(LocalDateTime{CivilDate{2024, 1, 1}, 10, 0, 0, 0});
    ScriptedUi ui(&clock);
    // Expectations are consumed in the order they are queued. The first message gives only a
    // title, so its text is not checked; the last one also fixes the text, written as UTF-8 bytes
    // although the prompt will arrive in cp1252.
    ui.expect_message("Advertencia", Answer::Ok)
        .expect_folder("Selecione el directorio de instalación", "/srv/zorp")
        .expect_folder("Selecione el directorio de destino", std::nullopt)
        .expect_message("Error del Sistema - Se recomienda llamar a Soporte ZORP",
                        "l\xC3\xADnea 1\r\nl\xC3\xADnea 2", Answer::Cancel);
    EXPECT_EQ(ui.pending(), 4u);
    EXPECT_EQ(
        ui.message(cp1252("Se eliminará la carpeta X ya existente"), "Advertencia", Icon::Warning),
        Answer::Ok);
    ui.status("Espere un momento por favor...");
    ui.status(cp1252("Actualización en proceso..."), Wait::Timed, 10s);
    ui.status("ERROR AL GRABAR", Wait::Key);
    ui.clear_status();
    EXPECT_EQ(ui.pick_folder(cp1252("Ruta raíz del ZORP :"),
                             cp1252("Selecione el directorio de instalación")),
              "/srv/zorp");
    // The nullopt in the script stands for a cancelled picker; it is recorded below as an empty
    // answer.
    EXPECT_EQ(ui.pick_folder("Ruta destino para la Copia de Respaldo :",
                             "Selecione el directorio de destino", "/start"),
              std::nullopt);
    ui.pause(5s);
    EXPECT_EQ(ui.message(cp1252("línea 1\r\nlínea 2"), kErrorTitle(), Icon::Information,
                         Buttons::OkCancel),
              Answer::Cancel);
    ui.clear_screen();
    EXPECT_EQ(ui.pending(), 0u);
    EXPECT_NO_THROW(ui.verify());
    // Waits took no real time but moved the fixed clock.
    EXPECT_EQ(clock.slept(), 15s);

    const auto& ev = ui.events();
    // Ten calls give ten events: indexes 0 to 3 are the message and three statuses, 4 the clear, 5
    // and 6 the folders, 7 the pause, 8 the second message and 9 the screen. ASSERT stops the test
    // here, because the indexing below would be out of range on a shorter list.
    ASSERT_EQ(ev.size(), 10u);
    EXPECT_EQ(ev[0], (Event{"message", "Advertencia", "Se eliminará la carpeta X ya existente",
                            "OK", "icon=warning buttons=OK"}));
    // Durations are recorded in milliseconds, so 10s becomes "timed 10000".
    EXPECT_EQ(ev[2], (Event{"status", "", "Actualización en proceso...", "", "timed 10000"}));
    EXPECT_EQ(ev[3].detail, "key");
    EXPECT_EQ(ev[4].kind, "clear");
    EXPECT_EQ(ev[5], (Event{"folder", "Selecione el directorio de instalación",
                            "Ruta raíz del ZORP :", "/srv/zorp", "start="}));
    EXPECT_EQ(ev[6].answer, "");
    EXPECT_EQ(ev[7], (Event{"pause", "", "", "", "5000"}));
    EXPECT_EQ(ev[8].answer, "Cancel");
    EXPECT_EQ(ev[9].kind, "screen");
    EXPECT_EQ(ui.events("status").size(), 3u);
    ASSERT_EQ(ui.messages().size(), 2u);
    // Unlike events(), which holds UTF-8, messages() keeps the text as the caller passed it.
    EXPECT_EQ(ui.messages()[1].text, "l\xEDnea 1\r\nl\xEDnea 2");  // the raw cp1252 bytes
}

// A prompt that the script does not foresee must throw, and the error must carry enough text to
// find the prompt. FAIL() is reached only if the call returned normally.
TEST(Scripted, AnUnexpectedPromptFailsNamingIt) {
    ScriptedUi ui;
    try {
        ui.message("El directorio seleccionado no existe.", "Error", Icon::Error);
        FAIL();
    } catch (const PromptError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("unexpected message box \"Error\""), std::string::npos) << what;
        EXPECT_NE(what.find("El directorio seleccionado no existe."), std::string::npos) << what;
    }
    ui.expect_message("Advertencia", Answer::Ok);
    try {
        // Here the queue is not empty but its next title differs, so the error names what was
        // expected.
        ui.message("x", "Error");
        FAIL();
    } catch (const PromptError& e) {
        EXPECT_NE(std::string(e.what()).find("expected message \"Advertencia\""),
                  std::string::npos);
    }
    EXPECT_THROW(ui.pick_folder("t", "Picker"), PromptError);
    // An answer the box does not offer is a mistake of the script.
    ScriptedUi ui2;
    // message() defaults to a box with only an OK button, so a scripted Cancel could not have been
    // pressed.
    ui2.expect_message("Proceso", Answer::Cancel);
    EXPECT_THROW(ui2.message("done", "Proceso"), PromptError);
    // Text must match exactly when given.
    ScriptedUi ui3;
    ui3.expect_message("T", "exact", Answer::Ok);
    EXPECT_THROW(ui3.message("exactly", "T"), PromptError);
    // Expectations never consumed.
    ScriptedUi ui4;
    ui4.expect_folder("F", "/x");
    // verify() is what catches prompts that never came; without that call a leftover expectation
    // would go unnoticed.
    EXPECT_THROW(ui4.verify(), PromptError);
}

// The step runner and guarded() both hand errors to a handler, and this handler says Continue.
// PromptError must pass through both without reaching it, or a test would go on after an
// unscripted prompt and could still succeed.
TEST(Scripted, AnUnexpectedPromptIsNotSwallowedByTheCodeUnderTest) {
    ScriptedUi ui;
    int handled = 0;
    Statements run([&](const FailedStep&) {
        ++handled;
        return Resolution::Continue;
    });
    EXPECT_THROW(run("MESSAGEBOX", [&] { ui.message("?", "Unexpected"); }), PromptError);
    EXPECT_THROW(guarded([&] { ui.message("?", "Unexpected"); }, [&](const Error&) { ++handled; }),
                 PromptError);
    EXPECT_EQ(handled, 0);
}

TEST(Scripted, OkOnlyMessagesMayBeAllowed) {
    ScriptedUi ui;
    ui.allow_ok_messages();
    // The OK-only box is answered without touching the queue, and the refused "Otro" box leaves it
    // alone too, so this expectation is still there for "Pregunta".
    ui.expect_message("Pregunta", Answer::Yes);
    EXPECT_EQ(ui.message("info", "Proceso"), Answer::Ok);
    EXPECT_THROW(ui.message("continue?", "Otro", Icon::Question, Buttons::YesNo), PromptError);
    EXPECT_EQ(ui.message("continue?", "Pregunta", Icon::Question, Buttons::YesNo), Answer::Yes);
    // Three, not two: the prompt that threw is recorded as well.
    EXPECT_EQ(ui.events("message").size(), 3u);
}

// Keeps a copy of each event in arrival order. The console options hold only a pointer to the
// sink, so it is declared before the UI and outlives it.
class VectorSink : public TranscriptSink {
  public:
    void record(const Event& e) override { events.push_back(e); }
    std::vector<Event> events;
};

TEST(Console, PrintsEveryMessageAndTakesOkUnlessAnAnswerIsGiven) {
    std::ostringstream out;
    VectorSink sink;
    ConsoleOptions o;
    add_answer(o, "Error del Sistema - Se recomienda llamar a Soporte ZORP=Cancel");
    // The title becomes "a=b" and the answer Yes, which allows titles that contain an equals sign.
    add_answer(o, "a=b=Yes");  // the last '=' separates
    o.folders["Selecione el directorio de destino"] = "/backup";
    o.transcript = &sink;
    ConsoleUi ui(out, o);
    EXPECT_EQ(ui.message(cp1252("Debe indicar una ruta para la Copia de Respaldo."), "Advertencia",
                         Icon::Warning),
              Answer::Ok);
    EXPECT_EQ(ui.message(cp1252("Línea 1\r\nLínea 2"), std::string(kErrorTitle()),
                         Icon::Information, Buttons::OkCancel),
              Answer::Cancel);
    EXPECT_EQ(ui.message("?", "a=b", Icon::Question, Buttons::YesNo), Answer::Yes);
    ui.status(cp1252("Validando ruta..."));
    EXPECT_EQ(ui.pick_folder("Ruta destino para la Copia de Respaldo :",
                             "Selecione el directorio de destino"),
              "/backup");
    // A picker with no configured folder counts as cancelled instead of failing, unlike a question
    // without an answer.
    EXPECT_EQ(ui.pick_folder("x", "Other picker"), std::nullopt);
    ui.clear_status();
    ui.pause(5s);
    ui.clear_screen();
    // Each CRLF in the message starts a new indented line. The clear, pause and screen calls print
    // nothing and show up only in the transcript.
    EXPECT_EQ(out.str(),
              "[message] Advertencia (warning, OK)\n"
              "  Debe indicar una ruta para la Copia de Respaldo.\n"
              "  -> OK\n"
              "[message] Error del Sistema - Se recomienda llamar a Soporte ZORP (information, "
              "OK+Cancel)\n"
              "  Línea 1\n"
              "  Línea 2\n"
              "  -> Cancel\n"
              "[message] a=b (question, Yes+No)\n"
              "  ?\n"
              "  -> Yes\n"
              "[status] Validando ruta...\n"
              "[folder] Selecione el directorio de destino: Ruta destino para la Copia de "
              "Respaldo : -> /backup\n"
              "[folder] Other picker: x -> cancelled\n");
    // Three messages, one status, two folders, then clear, pause and screen make nine.
    ASSERT_EQ(sink.events.size(), 9u);
    EXPECT_EQ(sink.events[1], (Event{"message", std::string(kErrorTitle()), "Línea 1\r\nLínea 2",
                                     "Cancel", "icon=information buttons=OK+Cancel"}));
    EXPECT_EQ(sink.events[3], (Event{"status", "", "Validando ruta...", "", "none"}));
    EXPECT_EQ(sink.events[6].kind, "clear");
    EXPECT_EQ(sink.events[7], (Event{"pause", "", "", "", "5000"}));
}

TEST(Console, RefusesWhatItCannotAnswer) {
    std::ostringstream out;
    ConsoleOptions o;
    // Accepted here because No is a valid answer name; the mismatch shows only when the OK-only
    // "Proceso" box appears.
    add_answer(o, "Proceso=No");
    ConsoleUi ui(out, o);
    // No OK button and nothing configured.
    try {
        ui.message("continue?", "Pregunta", Icon::Question, Buttons::YesNo);
        FAIL();
    } catch (const PromptError& e) {
        EXPECT_NE(std::string(e.what()).find("--answer \"Pregunta=BUTTON\""), std::string::npos)
            << e.what();
    }
    // A configured answer the box does not offer.
    EXPECT_THROW(ui.message("done", "Proceso"), PromptError);
    // The three refused forms are a missing separator, an unknown answer name and an empty title.
    EXPECT_THROW(add_answer(o, "no-equals"), Error);
    EXPECT_THROW(add_answer(o, "T=Maybe"), Error);
    EXPECT_THROW(add_answer(o, "=OK"), Error);
}

TEST(Console, TimedWaitsUseTheClockAndKeyWaitsDoNotBlock) {
    std::ostringstream out;
    FixedClock clock(LocalDateTime{CivilDate{2024, 1, 1}, 0, 0, 0, 0});
    ConsoleOptions o;
    o.clock = &clock;
    ConsoleUi ui(out, o);
    ui.status("Registrando", Wait::Timed, 1000ms);
    ui.status("Pulse una tecla", Wait::Key);
    ui.pause(5s, true);
    // 1000 ms for the status plus 5 s for the pause; the key wait returns at once and adds no
    // time.
    EXPECT_EQ(clock.slept(), 6s);
}

TEST(Console, FileTranscript) {
    // The process id keeps test runs that happen at the same time from sharing a file.
    const std::string p = "/tmp/zorp_ui_transcript_" + std::to_string(::getpid()) + ".txt";
    {
        // The inner block destroys the UI and then the sink before the file is read, so the check
        // does not depend on when the sink flushes.
        FileTranscript sink(p);
        std::ostringstream out;
        ConsoleOptions o;
        o.transcript = &sink;
        ConsoleUi ui(out, o);
        ui.message(cp1252("¿ Dónde ?\r\nsegunda"), "Advertencia", Icon::Warning);
        ui.status("Ruta OK...");
    }
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(),
              "message\tAdvertencia\t¿ Dónde ?\\r\\nsegunda\tOK\ticon=warning buttons=OK\n"
              "status\t\tRuta OK...\t\tnone\n");
    std::remove(p.c_str());
    // A file that cannot be created is reported by the constructor, before any event could be
    // lost.
    EXPECT_THROW(FileTranscript("/nonexistent-folder/t.txt"), Error);
}

}  // namespace
}  // namespace zorp::ui
