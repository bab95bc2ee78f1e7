// The scripted front-end for tests (see scripted.h).
#include "ui/scripted.h"

#include "platform/clock.h"
#include "platform/text.h"

namespace zorp::ui {

// Leaves the expected text as nullopt, which message reads as "accept whatever text"; an empty
// string would demand an empty body.
ScriptedUi& ScriptedUi::expect_message(std::string title, Answer answer) {
    queue_.push_back({"message", std::move(title), std::nullopt, answer, std::nullopt});
    return *this;
}

ScriptedUi& ScriptedUi::expect_message(std::string title, std::string text, Answer answer) {
    queue_.push_back({"message", std::move(title), std::move(text), answer, std::nullopt});
    return *this;
}

// The Ok is only a filler for the answer field: pick_folder looks at folder alone, where nullopt
// means cancel.
ScriptedUi& ScriptedUi::expect_folder(std::string title, std::optional<std::string> folder) {
    queue_.push_back({"folder", std::move(title), std::nullopt, Answer::Ok, std::move(folder)});
    return *this;
}

ScriptedUi& ScriptedUi::allow_ok_messages(bool on) {
    allow_ok_ = on;
    return *this;
}

std::vector<Event> ScriptedUi::events(std::string_view kind) const {
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.kind == kind) out.push_back(e);
    return out;
}

// Drops the recorded events and raw messages but keeps the queue, so a test can clear between
// steps without losing the answers still to come.
void ScriptedUi::clear_events() {
    events_.clear();
    messages_.clear();
}

// Gives for example: message "Setup" with text "Continue?". Without an expected text the second
// part is left out.
std::string ScriptedUi::describe(const Expectation& x) const {
    std::string s = x.kind + " \"" + x.title + "\"";
    if (x.text) s += " with text \"" + *x.text + "\"";
    return s;
}

// Call it at the end of a test: a prompt that never came raises no error by itself. Only the first
// leftover is described, after the total count.
void ScriptedUi::verify() const {
    if (queue_.empty()) return;
    std::string s = std::to_string(queue_.size()) +
                    " expected prompt(s) never came; next: " + describe(queue_.front());
    throw PromptError("scripted UI: " + s);
}

Answer ScriptedUi::message(const Message& m) {
    const std::string title = text::utf8(m.title), body = text::utf8(m.text);
    const std::string detail = message_detail(m);
    // Stored before matching, so a box that ends in PromptError can still be inspected through
    // messages().
    messages_.push_back(m);
    // Only the front of the queue is compared, never later entries, which is what enforces the
    // order. Title and text are compared in UTF-8, the form the expectations were given in.
    const bool matches = !queue_.empty() && queue_.front().kind == "message" &&
                         queue_.front().title == title &&
                         (!queue_.front().text || *queue_.front().text == body);
    if (matches) {
        const Answer a = queue_.front().answer;
        // Refused before pop_front, so the expectation stays queued and pending() still counts it.
        // For example, a script answering Yes to an OkCancel box ends here.
        if (!offers(m.buttons, a)) {
            events_.push_back({"message", title, body, "", detail + " refused"});
            throw PromptError("scripted UI: message box \"" + title + "\" (" +
                              std::string(buttons_name(m.buttons)) + ") does not offer the " +
                              std::string(answer_name(a)) + " the script answers");
        }
        queue_.pop_front();
        events_.push_back({"message", title, body, std::string(answer_name(a)), detail});
        return a;
    }
    // Tried after the match, and it leaves the queue alone: with "B" expected, an OK-only box "A"
    // is answered OK and "B" is still next.
    if (allow_ok_ && m.buttons == Buttons::Ok) {
        events_.push_back({"message", title, body, "OK", detail});
        return Answer::Ok;
    }
    // Recorded before the throw, so the event list ends with the prompt that stopped the run.
    events_.push_back({"message", title, body, "", detail + " unexpected"});
    std::string why =
        queue_.empty() ? "no prompt was expected" : "expected " + describe(queue_.front());
    throw PromptError("scripted UI: unexpected message box \"" + title + "\" (" +
                      std::string(icon_name(m.icon)) + ", " + std::string(buttons_name(m.buttons)) +
                      ") with text \"" + body + "\"; " + why);
}

void ScriptedUi::status(std::string_view text, Wait wait, std::chrono::milliseconds timeout) {
    events_.push_back({"status", "", text::utf8(text), "", wait_detail(wait, timeout)});
    // Only a timed wait moves the clock; Wait::Key has no duration to add and returns at once.
    if (wait == Wait::Timed && clock_) clock_->advance(timeout);
}

void ScriptedUi::clear_status() {
    events_.push_back({"clear", "", "", "", ""});
}

std::optional<std::string> ScriptedUi::pick_folder(std::string_view text, std::string_view title,
                                                   std::string_view start) {
    const std::string t = text::utf8(title), body = text::utf8(text);
    const std::string detail = "start=" + text::utf8(start);
    // Kind and title decide the match; the picker's text and start folder are recorded but not
    // compared.
    if (queue_.empty() || queue_.front().kind != "folder" || queue_.front().title != t) {
        events_.push_back({"folder", t, body, "", detail + " unexpected"});
        std::string why =
            queue_.empty() ? "no prompt was expected" : "expected " + describe(queue_.front());
        throw PromptError("scripted UI: unexpected folder picker \"" + t + "\" with text \"" +
                          body + "\"; " + why);
    }
    // Copied, not referenced, because pop_front destroys the entry it comes from.
    const std::optional<std::string> folder = queue_.front().folder;
    queue_.pop_front();
    // A cancelled picker is recorded with an empty answer, while the caller gets nullopt.
    events_.push_back({"folder", t, body, folder ? *folder : "", detail});
    if (!folder) return std::nullopt;
    return text::cp1252(*folder);
}

void ScriptedUi::pause(std::chrono::milliseconds duration, bool key_ends) {
    (void)key_ends;
    events_.push_back({"pause", "", "", "", std::to_string(duration.count())});
    // The clock advances by the full duration whatever key_ends says, as no key press is
    // simulated.
    if (clock_) clock_->advance(duration);
}

void ScriptedUi::clear_screen() {
    events_.push_back({"screen", "", "", "", ""});
}

}  // namespace zorp::ui
