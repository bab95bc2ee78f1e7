// ui::Ui: the user-interface services the system uses (docs/architecture.md): message
// boxes, transient status windows and their clearing, the folder picker, pauses, clearing the
// screen. Three front-ends: Qt (src/ui/qt), console for unattended runs (console.h) and
// scripted for tests (scripted.h). The wizard's screens are models in src/installer and their
// windows are in src/installer/qt, not here.
//
// Encoding: every text passed to and returned from a Ui is Windows-1252 bytes (data, like the
// rest of the engine and libraries); each front-end converts to UTF-8 at its own edge.
// Waits (timed status windows, pauses) are bounded; the scripted front-end never waits.
// Front-ends repeat the default arguments below in their overrides, so that calls through the
// concrete type read like calls through Ui&.
#pragma once

#include "platform/error.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::ui {

enum class Icon { None, Information, Warning, Error /* stop */, Question, Exclamation };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// The buttons of a set, in display order: {Ok, Cancel} for OkCancel, ...
std::vector<Answer> answers_of(Buttons b);
bool offers(Buttons b, Answer a);
// English names ("OK", "Cancel", "Yes", "No", "Retry", "Abort", "Ignore"), as --answer and the
// transcripts spell them; parse_answer also takes them without case and the Spanish labels
// ("Aceptar", "Cancelar", "Sí"/"Si", "No", "Reintentar", "Anular", "Omitir").
std::string_view answer_name(Answer a);
std::optional<Answer> parse_answer(std::string_view name);
std::string_view icon_name(Icon i);        // "information", "warning", "error", ...
std::string_view buttons_name(Buttons b);  // "OK", "OK+Cancel", "Yes+No", ...

struct Message {
    std::string text;   // cp1252; lines separated by CR LF or CR (shown as line breaks)
    std::string title;  // cp1252
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    int default_button = 0;  // index into answers_of(buttons)
    // A name of this box of its own (ASCII, "" none), so that an unattended run can answer one
    // box among several that share a title.
    std::string key = {};
};

// How a status window waits: not at all (the next status replaces it), for a time (a key press
// ends it early), or until a key press or click.
enum class Wait { None, Timed, Key };

// A prompt a front-end cannot answer (console: no configured answer) or did not expect
// (scripted). An Unwind: no statement runner or guarded block of the code under test stops it.
class PromptError : public Unwind {
  public:
    using Unwind::Unwind;
};

class Ui {
  public:
    virtual ~Ui() = default;

    // A modal message box; returns the button chosen.
    virtual Answer message(const Message& m) = 0;
    Answer message(std::string text, std::string title, Icon icon = Icon::None,
                   Buttons buttons = Buttons::Ok, int default_button = 0) {
        return message(Message{std::move(text), std::move(title), icon, buttons, default_button});
    }

    // A transient status window with `text`; `timeout` applies to Wait::Timed.
    virtual void status(std::string_view text, Wait wait = Wait::None,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) = 0;
    // Removes the status window (nothing when none is shown).
    virtual void clear_status() = 0;

    // The folder picker: `text` above the tree, `title` on the window, starting at `start`.
    // Returns the chosen folder, or nullopt when cancelled.
    virtual std::optional<std::string> pick_folder(std::string_view text, std::string_view title,
                                                   std::string_view start = {}) = 0;

    // A pause of `duration` (a key press ends it early when `key_ends` is true).
    virtual void pause(std::chrono::milliseconds duration, bool key_ends = true) = 0;

    // Clears the main window (an error handler's Cancel does it before the program ends).
    virtual void clear_screen() = 0;
};

}  // namespace zorp::ui
