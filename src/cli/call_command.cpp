// zorp call OBJECT OPERATION [ARG...] --installation DIR: runs one operation of the libraries
// (call_operations.h) over an installation, as the application calls it, so that support staff
// can rerun one maintenance step by hand. Messages and status texts are printed (UTF-8);
// answers come from --answer "TITLE=BUTTON" as in zorpinstall --unattended. Exit status: 0
// the operation returned, 2 an error handler was answered Cancel (or the program was ended),
// 1 an error outside the libraries.
#include "cli/area_output.h"
#include "cli/call_operations.h"
#include "cli/command.h"
#include "cli/lock_timeout.h"
#include "cli/row_output.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/system_dir.h"
#include "platform/text.h"
#include "ui/console.h"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace zorp::cli {
namespace {

// The globals as one JSON object: texts as strings, logicals, numbers, date-times in ISO form
// (null when empty). The transmission keys are never shown: a set key prints as asterisks.
std::string globals_json(const runtime::SystemGlobals& g) {
    std::string out = "{";
    g.visit([&](const char* name, const auto& v) {
        using T = std::decay_t<decltype(v)>;
        out += (out.size() > 1 ? ", " : "") + json_utf8(name) + ": ";
        if constexpr (std::is_same_v<T, std::string>)
            out += json_string(zpcorreo::is_transmission_key(name) ? hidden_text(v) : v);
        else if constexpr (std::is_same_v<T, bool>)
            out += v ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>)
            out += fmt::format("{}", v);
        else
            out +=
                v.empty()
                    ? std::string("null")
                    : json_utf8(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", v.date.year,
                                            v.date.month, v.date.day, v.hour, v.minute, v.second));
    });
    return out + "}";
}

struct CallOptions {
    std::string object, operation, installation, transcript;
    std::vector<std::string> args, answers;
    bool print_globals = false, print_cursors = false, no_setup = false, press_key = false,
         dry_run = false;
    std::optional<double> lock_timeout;
};

int run_call(const CallOptions& o) {
    const Operation* op = find_operation(o.object, o.operation);
    if (!op)
        throw Error(err::kGeneric, "unknown operation " +
                                       text::cp1252(o.object + " " + o.operation) +
                                       " (zorp call --help lists them)");
    const int n = static_cast<int>(o.args.size());
    if (n < op->min_args || n > op->max_args)
        throw Error(err::kGeneric, fmt::format("{} {} takes {}", op->object, op->name,
                                               *op->usage ? op->usage : "no arguments"));
    if (o.dry_run &&
        !(text::iequal(op->object, "rutina") &&
          (text::iequal(op->name, "regeneratedata") || text::iequal(op->name, "zorpmnt"))))
        throw Error(err::kGeneric,
                    "--dry-run is for rutina regeneratedata and rutina zorpmnt only");
    if (!path::is_dir(o.installation))
        throw Error(err::kFileNotFound,
                    "installation folder " + text::cp1252(o.installation) + " does not exist");

    RealClock clock;
    std::unique_ptr<ui::FileTranscript> transcript;
    if (!o.transcript.empty()) transcript = std::make_unique<ui::FileTranscript>(o.transcript);
    ui::ConsoleOptions co;
    co.transcript = transcript.get();
    co.clock = &clock;
    co.press_key = o.press_key;
    for (const std::string& a : o.answers) ui::add_answer(co, a);
    ui::ConsoleUi ui(std::cerr, co);

    runtime::Runtime rt(
        clock, ui,
        path::resolve(std::filesystem::absolute(o.installation).lexically_normal().string()));
    rt.environment = process_environment();
    if (o.lock_timeout) rt.session().settings().reprocess = lock_wait_of_seconds(*o.lock_timeout);
    Objects objects(rt);
    objects.dry_run = o.dry_run;
    // As the installer's set-up prepares the run, up to the globals: a step run alone sees
    // the installation's year, unit and unit type. Cancel in a handler here ends the call.
    int status = 0;
    try {
        if (!o.no_setup) {
            objects.rutina.varmain();
            objects.correoue.load_configuration();
        }
    } catch (const ProgramEnd& e) {
        return e.exit_code() == ProgramEnd::kCompleted ? 0 : 2;
    }

    Args args;
    for (const std::string& a : o.args) args.push_back(text::cp1252(a));
    try {
        const Result result = op->run(objects, args);
        if (result) std::cout << *result << "\n";
    } catch (const ProgramEnd& e) {
        status = e.exit_code() == ProgramEnd::kCompleted ? 0 : 2;
    }
    if (o.print_globals) std::cout << globals_json(rt.globals) << "\n";
    if (o.print_cursors)
        for (const std::string& alias : rt.aliases())
            if (runtime::Area* a = rt.area(alias); a && a->cursor) print_rows(std::cout, *a, true);
    return status;
}

void register_call(CLI::App& app, int& exit_code) {
    auto o = std::make_shared<CallOptions>();
    CLI::App* call = app.add_subcommand(
        "call",
        "run one operation of the libraries over an installation, as the application calls it "
        "(OBJECT is rutina, correoue, xml or correo)");
    call->footer(operations_help());
    call->add_option("OBJECT", o->object, "rutina, correoue, xml or correo")->required();
    call->add_option("OPERATION", o->operation, "the operation's name")->required();
    call->add_option("ARGS", o->args, "the operation's arguments");
    call->add_option("--installation", o->installation, "the installation folder")->required();
    call->add_option("--answer", o->answers,
                     "\"TITLE=BUTTON\": the answer for message boxes with that title (default OK)");
    call->add_option("--transcript", o->transcript, "write every message and status to FILE");
    call->add_flag("--print-globals", o->print_globals,
                   "print the system globals after the call as one JSON object");
    call->add_flag("--print-cursors", o->print_cursors,
                   "print the rows of every cursor left open as JSON lines with \"_cursor\"");
    call->add_flag("--no-setup", o->no_setup,
                   "do not prepare the globals before the operation (varmain, then the "
                   "configuration read into them)");
    call->add_flag("--dry-run", o->dry_run,
                   "rutina regeneratedata: list the tags, relations and triggers it would "
                   "delete and create; rutina zorpmnt 1 MODE: print the statements the "
                   "maintenance would run, in order; either changes nothing");
    call->add_flag("--press-key", o->press_key,
                   "end every pause and timed status window a key press may end at once");
    call->add_option("--lock-timeout", o->lock_timeout,
                     "seconds a refused lock is tried again (default: a few seconds)");
    call->callback([&exit_code, o] { exit_code = run_call(*o); });
}

ZORP_CLI_COMMANDS(register_call);

}  // namespace
}  // namespace zorp::cli
