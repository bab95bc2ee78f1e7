// The operations of the libraries by object and name (library zorp_calls): what `zorp call`
// runs for support staff, and what the installer's process runner calls, so that both run an
// operation the same way. Arguments and printed results are cp1252.
#pragma once

#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zprutina/zorp_rutina.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::cli {

// The shared objects of one run, created as the installer's set-up creates them and put into
// the Runtime's slots. The mailbox class `correo` is not part of this build: its slot stays
// empty.
struct Objects {
    explicit Objects(runtime::Runtime& r) : rt(r), rutina(r), xml(r), correoue(r) {
        rt.oZorpRutina = &rutina;
        rt.oCorreoXML = &xml;
        rt.oCorreoUE = &correoue;
    }
    ~Objects() {
        rt.oZorpRutina = nullptr;
        rt.oCorreoXML = nullptr;
        rt.oCorreoUE = nullptr;
    }
    Objects(const Objects&) = delete;
    Objects& operator=(const Objects&) = delete;
    runtime::Runtime& rt;
    zprutina::ZorpRutina rutina;
    zpcorreo::Xml xml;
    zpcorreo::CorreoUE correoue;
    bool dry_run = false;  // --dry-run: the operation lists its changes and makes none
};

using Args = std::vector<std::string>;  // cp1252

// What an operation returned, printed after it ("" when it returns nothing).
using Result = std::optional<std::string>;

struct Operation {
    const char* object;
    const char* name;
    const char* usage;  // its arguments
    const char* help;
    int min_args, max_args;
    std::function<Result(Objects&, const Args&)> run;
};

// Every operation, in the order `zorp call --help` lists them.
const std::vector<Operation>& operations();
// The operation `object` `name` (both without case), nullptr when this build has none.
const Operation* find_operation(std::string_view object, std::string_view name);
std::string operations_help();

}  // namespace zorp::cli
