// The console front-end (see console.h).
#include "ui/console.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zorp::ui {
namespace {

// Splits on CR LF, CR or LF.
std::vector<std::string> lines_of(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            out.push_back(cur);
            cur.clear();
            // Skips the LF of a CR LF pair so that it does not count as a second break: "a\r\n\nb"
            // gives "a", "" and "b".
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            cur.push_back(s[i]);
        }
    }
    // A final line break adds no empty line, so "a\n" gives just "a", but an empty text still
    // gives one empty line.
    if (!cur.empty() || out.empty()) out.push_back(cur);
    return out;
}

}  // namespace

void add_answer(ConsoleOptions& options, std::string_view arg) {
    // Splitting at the last '=' lets a title contain the sign itself: "A=B=Yes" answers Yes to the
    // title "A=B".
    const auto eq = arg.rfind('=');
    if (eq == std::string_view::npos || eq == 0)
        throw Error(err::kGeneric, text::cp1252("Invalid answer \"" + std::string(arg) +
                                                "\": expected TITLE=BUTTON"));
    const auto answer = parse_answer(arg.substr(eq + 1));
    if (!answer)
        throw Error(err::kGeneric,
                    text::cp1252("Invalid answer \"" + std::string(arg) + "\": unknown button \"" +
                                 std::string(arg.substr(eq + 1)) +
                                 "\" (OK, Cancel, Yes, No, Retry, Abort, Ignore)"));
    // A repeated title overwrites the earlier answer, so the last one given wins.
    options.answers[std::string(arg.substr(0, eq))] = *answer;
}

void add_answer_file(ConsoleOptions& options, const std::string& path) {
    const std::string bytes = files::read(path);
    std::size_t start = 0;
    int line_no = 0;
    // With `<=`, a last line lacking its line break is still read. The loop ends because `start`
    // then becomes size + 1.
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        // Counted before blank lines and '#' comments are skipped, so the number in an error
        // matches the file.
        ++line_no;
        std::string_view line = text::trim(std::string_view(bytes).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        try {
            add_answer(options, line);
        } catch (const Error& e) {
            // Keeps the original error number and puts the file and line in front of its message.
            throw Error(e.number(),
                        text::cp1252(path) + ":" + std::to_string(line_no) + ": " + e.message());
        }
    }
}

ConsoleUi::ConsoleUi(std::ostream& out, ConsoleOptions options)
    : out_(out), options_(std::move(options)) {}

void ConsoleUi::emit(const Event& e) {
    if (options_.transcript) options_.transcript->record(e);
}

Answer ConsoleUi::message(const Message& m) {
    const std::string title = text::utf8(m.title), body = text::utf8(m.text);
    // Quiet mode still prints error boxes.
    const bool shown = !options_.quiet || m.icon == Icon::Error;
    if (shown) {
        out_ << "[message] " << title << " (" << icon_name(m.icon) << ", "
             << buttons_name(m.buttons) << (m.key.empty() ? "" : ", key " + m.key) << ")\n";
        for (const auto& l : lines_of(body)) out_ << "  " << l << "\n";
    }

    std::optional<Answer> answer;
    std::string refusal;
    // The message key is tried before the title, so an answer stored under a key survives a change
    // of wording. Titles are matched in UTF-8.
    auto it = m.key.empty() ? options_.answers.end() : options_.answers.find(m.key);
    if (it == options_.answers.end()) it = options_.answers.find(title);
    if (it != options_.answers.end()) {
        // A stored answer that the box does not offer leads to a refusal, with no fallback to OK,
        // so a mistaken answer shows up instead of being replaced.
        if (offers(m.buttons, it->second))
            answer = it->second;
        else
            refusal = "the answer given for it, " + std::string(answer_name(it->second)) +
                      ", is not one of its buttons";
    } else if (offers(m.buttons, Answer::Ok)) {
        // OK is the one button pressed without being told to; a box such as Yes/No needs a stored
        // answer.
        answer = Answer::Ok;
    } else {
        refusal = "it has no OK button and no answer was given for its title";
    }
    if (!answer) {
        // Printed even in quiet mode, and flushed and recorded before the throw, so the output and
        // the transcript both show where the run stopped.
        out_ << "  -> no answer\n";
        out_.flush();
        emit({"message", title, body, "", message_detail(m) + " refused"});
        throw PromptError("message box \"" + title + "\" (" + std::string(buttons_name(m.buttons)) +
                          "): " + refusal + "; give --answer \"" + title + "=BUTTON\"");
    }
    if (shown) out_ << "  -> " << answer_name(*answer) << "\n";
    out_.flush();
    emit({"message", title, body, std::string(answer_name(*answer)), message_detail(m)});
    return *answer;
}

void ConsoleUi::status(std::string_view text, Wait wait, std::chrono::milliseconds timeout) {
    const std::string body = text::utf8(text);
    if (!options_.quiet) out_ << "[status] " << body << "\n";
    out_.flush();
    emit({"status", "", body, "", wait_detail(wait, timeout)});
    // The wait goes through the supplied clock; with no clock, or with press_key set, the call
    // returns at once. Other kinds of wait do not sleep here.
    if (wait == Wait::Timed && options_.clock && !options_.press_key)
        options_.clock->sleep_for(timeout);
}

void ConsoleUi::clear_status() {
    emit({"clear", "", "", "", ""});
}

std::optional<std::string> ConsoleUi::pick_folder(std::string_view text, std::string_view title,
                                                  std::string_view start) {
    const std::string t = text::utf8(title), body = text::utf8(text);
    std::optional<std::string> chosen;
    // A title with no stored folder counts as cancelled by the user and returns nullopt, unlike an
    // unanswered message box, which throws.
    if (auto it = options_.folders.find(t); it != options_.folders.end()) chosen = it->second;
    if (!options_.quiet)
        out_ << "[folder] " << t << ": " << body << " -> " << (chosen ? *chosen : "cancelled")
             << "\n";
    out_.flush();
    emit({"folder", t, body, chosen ? *chosen : "", "start=" + text::utf8(start)});
    if (!chosen) return std::nullopt;
    // Stored folders are UTF-8 for the console and transcript; the caller gets Windows-1252, so a
    // character outside that code page comes back as '?'.
    return text::cp1252(*chosen);
}

void ConsoleUi::pause(std::chrono::milliseconds duration, bool key_ends) {
    // Records the requested duration in milliseconds, even when the sleep below is skipped.
    emit({"pause", "", "", "", std::to_string(duration.count())});
    // press_key cuts the pause short only when a key may end it; otherwise the full duration is
    // slept.
    if (options_.clock && !(key_ends && options_.press_key)) options_.clock->sleep_for(duration);
}

void ConsoleUi::clear_screen() {
    emit({"screen", "", "", "", ""});
}

}  // namespace zorp::ui
