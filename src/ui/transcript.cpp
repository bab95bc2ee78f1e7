// Transcript lines and the file sink (see transcript.h).
#include "ui/transcript.h"

#include "platform/error.h"
#include "platform/text.h"

namespace zorp::ui {

std::string message_detail(const Message& m) {
    return "icon=" + std::string(icon_name(m.icon)) +
           " buttons=" + std::string(buttons_name(m.buttons));
}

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

FileTranscript::FileTranscript(const std::string& path)
    : out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_)
        throw Error(err::kCannotCreateFile,
                    "Cannot create the transcript file: " + text::cp1252(path));
}

void FileTranscript::record(const Event& e) {
    out_ << transcript_line(e) << '\n';
    out_.flush();
}

}  // namespace zorp::ui
