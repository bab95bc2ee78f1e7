// The console front-end, for unattended runs (the installer's --unattended mode, command-line
// tools). It prints every interaction to a stream in UTF-8 and never asks anyone: its answers
// come from options given in advance, and the rule for a message box is documented here, not
// hidden:
//   - a message box takes the answer configured for its key (Message::key) when it has one
//     and one is configured, else the answer configured for its title (exact title, UTF-8);
//   - with none configured it takes OK when the box offers OK;
//   - a box without OK and without a configured answer, or a configured answer the box does
//     not offer, is refused with ui::PromptError (an Unwind: no error handler swallows it; the
//     program ends and says which box and which titles to configure).
//   - the folder picker returns the folder configured for its title, else it is cancelled.
// Waits: a timed status window and a pause wait their duration on the Clock when one is given
// (an unattended run has no key to end them early), and do not wait without one; a status
// window that waits for a key does not wait. Every event also goes to the transcript sink.
#pragma once

#include "ui/transcript.h"
#include "ui/ui.h"

#include <map>
#include <ostream>
#include <string>

namespace zorp {
class Clock;
}

namespace zorp::ui {

struct ConsoleOptions {
    std::map<std::string, Answer> answers;       // message-box key or title (UTF-8) -> button
    std::map<std::string, std::string> folders;  // folder-picker title (UTF-8) -> folder (UTF-8)
    TranscriptSink* transcript = nullptr;        // optional; not owned
    Clock* clock = nullptr;                      // optional; for timed waits; not owned
    bool quiet = false;  // print only message boxes with the error icon (the sink gets all)
    // Pauses and timed status windows end at once, as when a key is pressed at their start
    // (pauses a key press cannot end still wait).
    bool press_key = false;
};

// Parses "TITLE=BUTTON" or "KEY=BUTTON" (the last '=' separates; BUTTON as parse_answer reads
// it) into options.answers; throws zorp::Error naming the argument when it is malformed.
void add_answer(ConsoleOptions& options, std::string_view title_equals_button);
// Reads an answer file: one TITLE=BUTTON or KEY=BUTTON a line (UTF-8); blank lines and lines
// starting with '#' are skipped. Throws zorp::Error naming the file and the line when a line
// is malformed or the file cannot be read.
void add_answer_file(ConsoleOptions& options, const std::string& path);

class ConsoleUi final : public Ui {
  public:
    ConsoleUi(std::ostream& out, ConsoleOptions options);

    Answer message(const Message& m) override;
    using Ui::message;
    void status(std::string_view text, Wait wait = Wait::None,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) override;
    void clear_status() override;
    std::optional<std::string> pick_folder(std::string_view text, std::string_view title,
                                           std::string_view start = {}) override;
    void pause(std::chrono::milliseconds duration, bool key_ends = true) override;
    void clear_screen() override;

  private:
    void emit(const Event& e);
    std::ostream& out_;
    ConsoleOptions options_;
};

}  // namespace zorp::ui
