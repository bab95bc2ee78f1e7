// Transcript lines and the file sink (see transcript.h).
#include "ui/transcript.h"

#include "platform/error.h"
#include "platform/text.h"

#include <cstdio>

namespace zorp::ui {

// The key part appears only when the box has one, as in "icon=question buttons=Yes+No
// key=overwrite".
std::string message_detail(const Message& m) {
    return "icon=" + std::string(icon_name(m.icon)) +
           " buttons=" + std::string(buttons_name(m.buttons)) +
           (m.key.empty() ? "" : " key=" + m.key);
}

// The timeout is used for Timed alone: 1500 ms gives "timed 1500", while Key and None ignore the
// value.
std::string wait_detail(Wait wait, std::chrono::milliseconds timeout) {
    if (wait == Wait::Timed) return "timed " + std::to_string(timeout.count());
    if (wait == Wait::Key) return "key";
    return "none";
}

std::string escape_field(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            // The backslash must be escaped too, or a path holding "\t" as two characters would
            // read back as a tab: C:\temp is written C:\\temp. Going byte by byte is fine for
            // UTF-8, whose multi-byte characters contain no ASCII bytes.
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string transcript_line(const Event& e) {
    std::string out = escape_field(e.kind);
    // These three are written even when empty, so the columns keep their places: a "clear" event
    // is its kind followed by three tabs.
    for (const std::string* f : {&e.title, &e.text, &e.answer}) {
        out.push_back('\t');
        out += escape_field(*f);
    }
    if (!e.detail.empty()) {
        out.push_back('\t');
        out += escape_field(e.detail);
    }
    return out;
}

// Zero padding keeps the stamps the same width, so they sort as text: 2024-03-05 07:08:09.045.
std::string time_stamp(const LocalDateTime& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.date.year, t.date.month,
                  t.date.day, t.hour, t.minute, t.second, t.millisecond);
    return buf;
}

FileTranscript::FileTranscript(const std::string& path, TranscriptFileOptions options)
    : out_(path, std::ios::binary | (options.append ? std::ios::app : std::ios::trunc)),
      clock_(options.clock) {
    if (!out_)
        throw Error(err::kCannotCreateFile,
                    "Cannot create the transcript file: " + text::cp1252(path));
}

void FileTranscript::record(const Event& e) {
    // The clock is read when the event is recorded, and the stamp is added outside
    // transcript_line, so the event's own fields are the same with or without a clock.
    if (clock_) out_ << time_stamp(clock_->now()) << '\t';
    out_ << transcript_line(e) << '\n';
    out_.flush();
}

Answer RecordingUi::message(const Message& m) {
    // The inner front-end goes first because the event needs its answer. If it throws, the
    // exception passes through and this call records nothing.
    const Answer a = inner_.message(m);
    sink_.record({"message", text::utf8(m.title), text::utf8(m.text), std::string(answer_name(a)),
                  message_detail(m)});
    return a;
}

void RecordingUi::status(std::string_view text, Wait wait, std::chrono::milliseconds timeout) {
    // Recorded before forwarding, since the inner call may wait: a stamped line then carries the
    // start of the wait, not its end.
    sink_.record({"status", "", text::utf8(text), "", wait_detail(wait, timeout)});
    inner_.status(text, wait, timeout);
}

void RecordingUi::clear_status() {
    sink_.record({"clear", "", "", "", ""});
    inner_.clear_status();
}

std::optional<std::string> RecordingUi::pick_folder(std::string_view text, std::string_view title,
                                                    std::string_view start) {
    // As with message, the record has to follow the call to hold the folder chosen; a cancelled
    // picker is written with an empty answer.
    auto chosen = inner_.pick_folder(text, title, start);
    sink_.record({"folder", text::utf8(title), text::utf8(text), chosen ? text::utf8(*chosen) : "",
                  "start=" + text::utf8(start)});
    return chosen;
}

void RecordingUi::pause(std::chrono::milliseconds duration, bool key_ends) {
    sink_.record({"pause", "", "", "", std::to_string(duration.count())});
    inner_.pause(duration, key_ends);
}

void RecordingUi::clear_screen() {
    sink_.record({"screen", "", "", "", ""});
    inner_.clear_screen();
}

}  // namespace zorp::ui
