// Interaction events and transcripts: what a front-end did, in UTF-8, one event at a time.
// The console front-end records every event to an optional sink; the installer's unattended
// mode adds its own (status-line texts, progress steps) to the same sink and writes the file.
#pragma once

#include "platform/clock.h"
#include "ui/ui.h"

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>

namespace zorp::ui {

// One interaction. Kinds written by the front-ends:
//   "message"  title, text, answer (answer_name), icon and buttons in `detail`
//   "status"   text; detail "none" | "timed <ms>" | "key"
//   "clear"    (status window cleared)
//   "folder"   title, text; answer = chosen folder or "" when cancelled
//   "pause"    detail "<ms>"
//   "screen"   (screen cleared)
// Other code may record kinds of its own (the installer: "status-line", "progress").
struct Event {
    std::string kind;
    std::string title;   // UTF-8
    std::string text;    // UTF-8
    std::string answer;  // UTF-8
    std::string detail;  // UTF-8
    friend bool operator==(const Event&, const Event&) = default;
};

// The `detail` of a "message" event: "icon=<icon_name> buttons=<buttons_name>".
std::string message_detail(const Message& m);
// The `detail` of a "status" event: "none", "timed <ms>" or "key".
std::string wait_detail(Wait wait, std::chrono::milliseconds timeout);

class TranscriptSink {
  public:
    virtual ~TranscriptSink() = default;
    virtual void record(const Event& e) = 0;
};

// One event a line, UTF-8: kind TAB title TAB text TAB answer [TAB detail], each field escaped
// so that a line holds one event: backslash as "\\", tab as "\t", CR as "\r", LF as "\n".
std::string transcript_line(const Event& e);
std::string escape_field(std::string_view s);

// A Ui that forwards every call to another one and records each interaction, with the
// answer the other one gave, to a sink (the desktop front-end's transcript).
class RecordingUi final : public Ui {
  public:
    RecordingUi(Ui& inner, TranscriptSink& sink) : inner_(inner), sink_(sink) {}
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
    Ui& inner_;
    TranscriptSink& sink_;
};

// "yyyy-mm-dd hh:mm:ss.mmm", the stamp a timed transcript line starts with.
std::string time_stamp(const LocalDateTime& t);

struct TranscriptFileOptions {
    bool append = false;     // keep what the file holds (else it is created or truncated)
    Clock* clock = nullptr;  // when given, each line starts with time_stamp(now) and a TAB
};

// Writes transcript_line + "\n" per event to a file, flushed each time, so that a run that is
// killed leaves every event it recorded.
class FileTranscript final : public TranscriptSink {
  public:
    // Throws zorp::Error when the file cannot be opened.
    explicit FileTranscript(const std::string& path, TranscriptFileOptions options = {});
    void record(const Event& e) override;

  private:
    std::ofstream out_;
    Clock* clock_;
};

}  // namespace zorp::ui
