// What both front-ends share about the chain of screens: the screen names and how an error
// that a screen does not catch is reported.
//
// Decisions of this build:
// - An error raised in a screen without a handler of its own (unpacking, start-up) is shown in
//   a message box with the error's text (error icon, title "Error"); the screen then stays with
//   "Salir" enabled, and the unattended front-end ends with exit status 1.
// - The close box of a window acts like "Salir" while "Salir" is enabled, and is ignored while
//   a step runs ("Salir" disabled); so the program never runs on without a visible screen.
// - After placement the process runner (runner.h) runs the maintenance steps; its
//   "Finalizar" ends the program.
#pragma once

#include "installer/screen.h"
#include "installer/state.h"

#include <string>

namespace zorp::installer {

const char* screen_name(ScreenId id);  // "frm_pantalla_bienvenida", ...

// The text a message box shows for an error, in Spanish (cp1252): for a zorp::Error the
// platform's and the engine's English messages are given in Spanish with the error number and
// the path once, then the system's reason (in Spanish for the usual ones); any other
// exception's own text. The engine keeps its English messages for the `zorp` tool.
std::string error_text(const std::exception& e);

// A message box with its key (ui::Message::key), so that answer files can tell apart boxes
// that share a title.
ui::Answer say(Context& ctx, std::string key, std::string text, std::string title, ui::Icon icon,
               ui::Buttons buttons = ui::Buttons::Ok);

// Reports an error that escaped a screen (see above).
void report_unhandled(Context& ctx, const std::exception& e);

}  // namespace zorp::installer
