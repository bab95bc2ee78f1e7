// What the wizard's screen models share: controls with their text and enabled state, the
// status line with its colour, the progress bar with its percentage label, the observer a
// front-end registers to repaint, and the outcome of an action (stay, move on, end).
//
// Models hold cp1252 texts; front-ends convert to UTF-8 when they show them. A model never
// blocks: long steps report through the observer as they go, and the front-end repaints
// inside those calls.
#pragma once

#include <string>
#include <string_view>

namespace zorp::installer {

struct Context;

enum class ScreenId { Welcome, Destination, Confirm, Unpack, Runner };
enum class Colour { Normal, Red };

struct Control {
    Control() = default;
    explicit Control(std::string caption, bool is_enabled = true)
        : text(std::move(caption)), enabled(is_enabled) {}
    std::string text;  // caption or box text (cp1252)
    bool enabled = true;
    bool visible = true;
    std::string tooltip;
    std::string picture;  // file in the installer's bitmaps folder, "" none
};

// zorpinstall's exit statuses, so that scripts can tell why a run ended (listed in --help and
// the README). A refusal ends an unattended run with its own status; the desktop wizard stays
// on the screen and ends with the status of how it was finally left.
namespace exit_status {
inline constexpr int kDone = 0;              // the wizard reached its end
inline constexpr int kError = 1;             // an error (reported with its text)
inline constexpr int kEndedEarly = 2;        // another refusal ended it (no backup folder, ...)
inline constexpr int kFolderRefused = 3;     // the installation folder was refused
inline constexpr int kNoSpace = 4;           // not enough free space for the backup
inline constexpr int kUnitNotFound = 5;      // no unit, or not the --expect-unit one
inline constexpr int kPackageFault = 6;      // the package is missing, unreadable or damaged
inline constexpr int kCancelled = 7;         // "Salir", the close box or an interrupt
inline constexpr int kInstallationBusy = 8;  // another installer holds the installation
inline constexpr int kUnfinishedRun = 9;     // an earlier run did not finish: not resumed
inline constexpr int kDatabaseInUse = 10;    // another program has the database open
inline constexpr int kBackupRefused = 11;    // a backup incomplete or not matching its list
}  // namespace exit_status

// A few Spanish words saying why a run ended with `status` (the transcript's last record).
const char* exit_reason(int status);

// How an action ended. Stay: the screen remains (refused: a validation or a choice stopped
// it, `exit_code` says which; failed: an error was reported). Next: the screen closed itself
// and `next` opens. Quit: the program ends with `exit_code`.
struct Outcome {
    enum class Kind { Stay, Next, Quit };
    Kind kind = Kind::Stay;
    ScreenId next = ScreenId::Welcome;
    int exit_code = 0;
    bool refused = false;  // Stay only: a refusal rather than a reported error

    static Outcome stay_refused(int status = exit_status::kEndedEarly) {
        return {Kind::Stay, ScreenId::Welcome, status, true};
    }
    static Outcome stay_failed(int status = exit_status::kError) {
        return {Kind::Stay, ScreenId::Welcome, status, false};
    }
    static Outcome go(ScreenId s) { return {Kind::Next, s, 0, false}; }
    static Outcome quit(int code) { return {Kind::Quit, ScreenId::Welcome, code, false}; }
};

// What every screen model has: the window title, "Siguiente >" and "Salir" (which ends the
// program, status kCancelled, on every screen), and the context it runs on.
class ScreenModel {
  public:
    std::string title;
    Control next{"Siguiente >"};
    Control quit{"Salir"};

    Outcome on_quit() { return Outcome::quit(exit_status::kCancelled); }

  protected:
    explicit ScreenModel(Context& ctx) : ctx_(ctx) {}
    Context& ctx_;
};

class ScreenObserver {
  public:
    virtual ~ScreenObserver() = default;
    // Texts or enabled states changed: repaint.
    virtual void changed() = 0;
    // The status line now shows `text` (cp1252) in `colour`.
    virtual void status_line(std::string_view text, Colour colour) = 0;
    // The progress bar took `value` (0-100) and the label shows `label` (cp1252).
    virtual void progress(int value, std::string_view label) = 0;
    // Row `index` of the process runner started or ended (its state is in the model).
    virtual void row(int /*index*/) {}
};

// The status line and progress bar of the destination and unpacking screens.
class StatusArea {
  public:
    const std::string& status() const { return status_; }
    Colour colour() const { return colour_; }
    int progress() const { return progress_; }
    const std::string& percent_label() const { return percent_label_; }

    void set_observer(ScreenObserver* o) { observer_ = o; }
    void set_status(std::string text, Colour colour = Colour::Normal);
    void set_colour(Colour colour);
    void set_progress(int value, std::string label);
    void changed() {
        if (observer_) observer_->changed();
    }

  private:
    ScreenObserver* observer_ = nullptr;
    std::string status_;
    Colour colour_ = Colour::Normal;
    int progress_ = 0;
    std::string percent_label_ = "0 %";
};

// p = the whole part of c / t * 100 (0 when t is 0).
int percent(long c, long t);

}  // namespace zorp::installer
