// The scripted front-end, for tests. Prompts (message boxes and folder pickers) are answered
// from a queue of expectations, in order; each expectation names the kind and the title (and
// optionally the exact text). A prompt that does not match the next expectation, or comes when
// the queue is empty, throws ui::PromptError naming the prompt and what was expected; it is an
// Unwind, so no statement runner or guarded block of the code under test swallows it.
// Status windows, clearing, pauses never wait and need no expectation. Every interaction is
// recorded with its texts converted to UTF-8 (tests compare with UTF-8 literals); the raw
// cp1252 messages are kept too, for byte-exact checks.
#pragma once

#include "platform/error.h"
#include "ui/transcript.h"
#include "ui/ui.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zorp {
class FixedClock;
}

namespace zorp::ui {

class ScriptedUi final : public Ui {
  public:
    // With a clock, timed status windows and pauses advance it by their duration (so polling
    // loops with timeouts progress); without one, they take no time at all.
    explicit ScriptedUi(FixedClock* clock = nullptr) : clock_(clock) {}

    // Queue the answer to the next message box titled `title` (UTF-8).
    ScriptedUi& expect_message(std::string title, Answer answer);
    // ... whose text must also be exactly `text` (UTF-8; CR LF as in the message).
    ScriptedUi& expect_message(std::string title, std::string text, Answer answer);
    // Queue the answer to the next folder picker titled `title`: a folder (cp1252 result of
    // pick_folder is cp1252(folder)), or nullopt to cancel.
    ScriptedUi& expect_folder(std::string title, std::optional<std::string> folder);
    // When on, a message box offering only OK that no expectation covers is answered OK (and
    // recorded) instead of failing; expectations still take precedence when they match.
    ScriptedUi& allow_ok_messages(bool on = true);

    // Everything that happened, in order (see transcript.h for the kinds).
    const std::vector<Event>& events() const { return events_; }
    std::vector<Event> events(std::string_view kind) const;
    // The message boxes as given (cp1252).
    const std::vector<Message>& messages() const { return messages_; }
    // Expectations not yet consumed; verify() throws PromptError when any is left.
    std::size_t pending() const { return queue_.size(); }
    void verify() const;
    void clear_events();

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
    struct Expectation {
        std::string kind;  // "message" | "folder"
        std::string title;
        std::optional<std::string> text;
        Answer answer = Answer::Ok;
        std::optional<std::string> folder;
    };
    std::string describe(const Expectation& x) const;

    FixedClock* clock_;
    bool allow_ok_ = false;
    std::deque<Expectation> queue_;
    std::vector<Event> events_;
    std::vector<Message> messages_;
};

}  // namespace zorp::ui
