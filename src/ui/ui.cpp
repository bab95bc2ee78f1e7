// Names of buttons, answers and icons (see ui.h).
#include "ui/ui.h"

#include "platform/text.h"

namespace zorp::ui {

// The order is part of the contract: Message::default_button is an index into this list and QtUi
// adds its buttons in the same order. For YesNoCancel, index 2 is Cancel. The list is never empty,
// so callers may use front().
std::vector<Answer> answers_of(Buttons b) {
    switch (b) {
        case Buttons::Ok:
            return {Answer::Ok};
        case Buttons::OkCancel:
            return {Answer::Ok, Answer::Cancel};
        case Buttons::YesNo:
            return {Answer::Yes, Answer::No};
        case Buttons::YesNoCancel:
            return {Answer::Yes, Answer::No, Answer::Cancel};
        case Buttons::RetryCancel:
            return {Answer::Retry, Answer::Cancel};
        case Buttons::AbortRetryIgnore:
            return {Answer::Abort, Answer::Retry, Answer::Ignore};
    }
    return {Answer::Ok};
}

// Derived from answers_of, so a new button set needs its answers listed only there.
bool offers(Buttons b, Answer a) {
    for (Answer x : answers_of(b))
        if (x == a) return true;
    return false;
}

// parse_answer must keep accepting these names, so that an answer copied from a transcript can be
// used as a configured one.
std::string_view answer_name(Answer a) {
    switch (a) {
        case Answer::Ok:
            return "OK";
        case Answer::Cancel:
            return "Cancel";
        case Answer::Yes:
            return "Yes";
        case Answer::No:
            return "No";
        case Answer::Retry:
            return "Retry";
        case Answer::Abort:
            return "Abort";
        case Answer::Ignore:
            return "Ignore";
    }
    return "OK";
}

std::optional<Answer> parse_answer(std::string_view name_utf8) {
    // Converted to cp1252 before the case change, so that the name is compared in the same
    // encoding as the table: " cancel " becomes "CANCEL".
    const std::string n = text::upper(text::trim(text::cp1252(name_utf8)));
    struct Name {
        std::string_view text;
        Answer answer;
    };
    // Static, and declared before the table, because the table holds only a view of it. The
    // literal is UTF-8 and needs the same conversion as the input.
    static const std::string si = text::cp1252("SÍ");
    const Name names[] = {
        {"OK", Answer::Ok},         {"CANCEL", Answer::Cancel}, {"YES", Answer::Yes},
        {"NO", Answer::No},         {"RETRY", Answer::Retry},   {"ABORT", Answer::Abort},
        {"IGNORE", Answer::Ignore}, {"ACEPTAR", Answer::Ok},    {"CANCELAR", Answer::Cancel},
        {si, Answer::Yes},          {"SI", Answer::Yes},        {"REINTENTAR", Answer::Retry},
        {"ANULAR", Answer::Abort},  {"OMITIR", Answer::Ignore},
    };
    // The whole name must match; abbreviations such as "Y" and an empty name give nullopt, which
    // leaves the error to the caller.
    for (const auto& x : names)
        if (n == x.text) return x.answer;
    return std::nullopt;
}

// Warning and Exclamation keep separate names here although QtUi draws them alike, so a transcript
// still tells them apart.
std::string_view icon_name(Icon i) {
    switch (i) {
        case Icon::None:
            return "none";
        case Icon::Information:
            return "information";
        case Icon::Warning:
            return "warning";
        case Icon::Error:
            return "error";
        case Icon::Question:
            return "question";
        case Icon::Exclamation:
            return "exclamation";
    }
    return "none";
}

// Spelled out by hand in the order of answers_of; keep the two in step when a set changes, since
// transcripts and prompt errors show this text.
std::string_view buttons_name(Buttons b) {
    switch (b) {
        case Buttons::Ok:
            return "OK";
        case Buttons::OkCancel:
            return "OK+Cancel";
        case Buttons::YesNo:
            return "Yes+No";
        case Buttons::YesNoCancel:
            return "Yes+No+Cancel";
        case Buttons::RetryCancel:
            return "Retry+Cancel";
        case Buttons::AbortRetryIgnore:
            return "Abort+Retry+Ignore";
    }
    return "OK";
}

}  // namespace zorp::ui
