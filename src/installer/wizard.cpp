/*
 * Gives the screens their names and turns errors into the Spanish text of message boxes.
 * error_text tries the most exact translation first and falls back step by step to a general
 * sentence; its helpers split a message into words, guess its language and pick out file names.
 * say() passes a box to the front-end in ctx.ui, and report_unhandled() joins the two for an error
 * no screen dealt with.
 */
#include "installer/wizard.h"

#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zorp::installer {

const char* screen_name(ScreenId id) {
    switch (id) {
        case ScreenId::Welcome:
            return "frm_pantalla_bienvenida";
        case ScreenId::Destination:
            return "frm_pantalla_ruta2";
        case ScreenId::Confirm:
            return "frm_pantalla_confirma";
        case ScreenId::Unpack:
            return "frm_pantalla_instalacion";
        case ScreenId::Runner:
            return "frm_pantalla_instalacion2";
    }
    // Reached only by a value outside the cases above. As the switch has no default, a compiler
    // can warn when a new ScreenId has no name here.
    return "";
}

namespace {

struct Phrase {
    std::string_view english, spanish;  // UTF-8
};

// The platform's and the engine's messages that name a file, each followed by ": " and the
// path (platform/files.cpp, platform/disk.cpp, engine/session/locks.cpp).
constexpr Phrase kMessages[] = {
    {"File does not exist: ", "El archivo no existe: "},
    {"File access is denied: ", "Acceso denegado al archivo: "},
    {"Cannot write file: ", "No se puede escribir el archivo: "},
    {"Cannot create file: ", "No se puede crear el archivo: "},
    {"Cannot open file: ", "No se puede abrir el archivo: "},
    {"Cannot read file: ", "No se puede leer el archivo: "},
    {"Cannot replace file: ", "No se puede reemplazar el archivo: "},
    {"Cannot rename file: ", "No se puede renombrar el archivo: "},
    {"Cannot copy a folder: ", "No se puede copiar una carpeta: "},
    {"Cannot delete a folder as a file: ", "No se puede borrar una carpeta como archivo: "},
    {"Folder does not exist: ", "La carpeta no existe: "},
    {"Cannot read the free space of: ", "No se puede leer el espacio libre de: "},
    {"File is in use: ", "El archivo está en uso por otro programa: "},
    {"Record is in use by another user", "El registro está en uso por otro usuario"},
};

// The system's reasons (strerror) the installer meets, in Spanish.
const char* spanish_reason(std::string_view reason) {
    struct Reason {
        int code;
        const char* spanish;
    };
    static const Reason reasons[] = {
        {ENOSPC, "no queda espacio en el disco"},
        {EDQUOT, "se superó la cuota de disco"},
        {EACCES, "permiso denegado"},
        {EPERM, "operación no permitida"},
        {ENOENT, "no existe el archivo o la carpeta"},
        {ENOTDIR, "una parte de la ruta no es una carpeta"},
        {EISDIR, "es una carpeta"},
        {EROFS, "el disco es de solo lectura"},
        {EIO, "error de lectura o escritura en el disco"},
        {EFBIG, "el archivo es demasiado grande"},
        {EEXIST, "el archivo ya existe"},
        {EBUSY, "el recurso está ocupado"},
        {ETXTBSY, "el programa está en ejecución"},
        {ENAMETOOLONG, "el nombre es demasiado largo"},
        {ELOOP, "demasiados enlaces simbólicos"},
        {EXDEV, "la carpeta está en otro disco"},
    };
    // The reason arrives as text, not as an errno, so it is compared with what strerror gives now.
    // That works only while the message locale is the one the text was made in.
    for (const Reason& r : reasons)
        if (reason == std::strerror(r.code)) return r.spanish;
    return nullptr;
}

// Spanish texts for error numbers whose engine message has no Spanish form above.
const char* spanish_for_number(int number) {
    // The null result for other numbers makes error_text use its general "Error del motor de
    // datos".
    switch (number) {
        case err::kFileNotFound:
            return "El archivo no existe";
        case err::kTableCorrupt:
            return "El archivo no es una tabla válida o está dañado";
        case err::kFieldNotFound:
            return "Falta un campo en la tabla";
        case err::kFileInUse:
            return "El archivo está en uso por otro programa";
        case err::kCannotCreateFile:
            return "No se puede crear o escribir el archivo";
        case err::kAccessDenied:
            return "Acceso denegado";
        case err::kIndexCorrupt:
            return "El índice de la tabla está dañado";
        case err::kTagNotFound:
            return "La tabla no tiene la etiqueta de índice buscada";
        default:
            return nullptr;
    }
}

// A word of a message without the punctuation around it.
std::string_view bare(std::string_view w) {
    while (!w.empty() && std::string_view("\"'(").find(w.front()) != std::string_view::npos)
        w.remove_prefix(1);
    // The full stop is stripped only at the end, so a sentence's last word loses it while
    // extensions stay: ("ventas.dbf"). becomes ventas.dbf. The result is a view into the caller's
    // text and must not outlive it.
    while (!w.empty() && std::string_view("\"'),:;.").find(w.back()) != std::string_view::npos)
        w.remove_suffix(1);
    return w;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < s.size();) {
        // Without a further space find gives npos, and min turns that into the end of the text.
        // Runs of spaces give empty stretches, which are skipped.
        const std::size_t end = std::min(s.find(' ', at), s.size());
        if (end > at) out.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A path or a file name with an extension, as the engine's messages name files.
bool names_a_file(std::string_view w) {
    if (w.find('/') != std::string_view::npos) return true;
    const std::size_t dot = w.rfind('.');
    // The extension must have one to three letters or digits and something before the dot:
    // "USERS.dbf" passes (9 - 5 = 4), while ".dbf" and "USERS.json" do not.
    return dot != std::string_view::npos && dot > 0 && w.size() - dot >= 2 && w.size() - dot <= 4 &&
           std::all_of(w.begin() + static_cast<std::ptrdiff_t>(dot) + 1, w.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Whether a message is one of the engine's English ones (the installer's own are Spanish):
// it has a word no Spanish sentence of ours has.
bool looks_english(std::string_view s) {
    // Whole words are compared, ignoring case. A word added here must not occur in the installer's
    // Spanish messages, or error_text would replace those with a general sentence.
    static constexpr std::string_view kEnglish[] = {
        "the", "is",    "has",    "not",     "cannot",   "does",    "file",    "table",
        "tag", "index", "record", "field",   "of",       "must",    "be",      "was",
        "in",  "to",    "when",   "without", "database", "journal", "invalid", "past"};
    for (std::string_view w : words(s)) {
        w = bare(w);
        if (names_a_file(w)) continue;
        for (std::string_view e : kEnglish)
            if (text::iequal(w, e)) return true;
    }
    return false;
}

// The files an English engine message names, each once, in order.
std::string named_files(std::string_view m) {
    // Repeats are found by exact comparison, so the same name in another case is listed again.
    std::vector<std::string_view> seen;
    std::string out;
    for (std::string_view w : words(m)) {
        w = bare(w);
        if (!names_a_file(w) || std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
        seen.push_back(w);
        out += (out.empty() ? "" : ", ") + std::string(w);
    }
    return out;
}

}  // namespace

// An exception that is not an Error has just its what() to show, without a number. Otherwise the
// steps run from exact to general, and an empty text means that no step has matched yet, so their
// order decides the wording.
std::string error_text(const std::exception& e) {
    auto* z = dynamic_cast<const Error*>(&e);
    if (!z) return cp1252(e.what());
    const std::string number = " (error " + std::to_string(z->number()) + ")";
    std::string text;
    const std::string& m = z->message();
    // Only the fixed start is translated and the rest is carried over: "Cannot open file:
    // /d/a.dbf" becomes "No se puede abrir el archivo: /d/a.dbf". The phrase is UTF-8 and needs
    // cp1252(); the rest is appended as it is.
    for (const Phrase& p : kMessages) {
        if (m.compare(0, p.english.size(), p.english) != 0) continue;
        text = cp1252(p.spanish) + m.substr(p.english.size());
        break;
    }
    // The engine's "file NAME does not exist".
    constexpr std::string_view file = "file ", missing = " does not exist";
    // The size test demands at least one character of name and keeps the subtraction from
    // wrapping. "file a.dbf does not exist" has 25 characters, and 25 - 5 - 15 leaves the 5 of
    // "a.dbf".
    if (text.empty() && m.size() > file.size() + missing.size() && m.starts_with(file) &&
        m.ends_with(missing))
        text = "El archivo " + m.substr(file.size(), m.size() - file.size() - missing.size()) +
               " no existe";
    if (text.empty() && looks_english(m)) {
        // An English engine message without a Spanish form: the Spanish text of its number
        // and the files it names; the engine's words stay in the zorp tool's messages.
        const char* generic = spanish_for_number(z->number());
        // With number kIndexCorrupt, "index a.cdx is invalid" becomes "El índice de la tabla está
        // dañado: a.cdx".
        text = cp1252(generic ? generic : "Error del motor de datos");
        if (const std::string files = named_files(m); !files.empty()) text += ": " + files;
    }
    // What is left counts as the installer's own Spanish and goes out unconverted, so such
    // messages must already be in cp1252.
    if (text.empty()) text = m;
    text += number;
    std::string_view details = z->details();
    // The details get a line of their own unless the message already contains them. A known system
    // reason is translated, other text is added as it stands, and text that looks English is
    // dropped.
    if (!details.empty() && m.find(details) == std::string::npos) {
        const char* reason = spanish_reason(details);
        if (reason)
            text += "\r\n" + cp1252(reason);
        else if (!looks_english(details))
            text += "\r\n" + std::string(details);
    }
    return text;
}

ui::Answer say(Context& ctx, std::string key, std::string text, std::string title, ui::Icon icon,
               ui::Buttons buttons) {
    // The values are matched to ui::Message by position, so a change in the order of its fields
    // must be followed here. The key identifies the question apart from its wording, as in the
    // "KEY=BUTTON" answers of the unattended front-end.
    ui::Message m{std::move(text), std::move(title), icon, buttons, 0, std::move(key)};
    return ctx.ui.message(m);
}

// The answer is ignored: the box only informs, and the caller decides what happens next.
void report_unhandled(Context& ctx, const std::exception& e) {
    say(ctx, "error", error_text(e), "Error", ui::Icon::Error);
}

}  // namespace zorp::installer
