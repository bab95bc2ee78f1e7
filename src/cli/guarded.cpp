/*
 * Maps each way a command can end to an exit status: the handlers are tried from top to bottom,
 * and each one but ProgramEnd's writes one line to `err` before returning 1.
 */
#include "cli/guarded.h"

#include "platform/error.h"
#include "platform/text.h"

#include <exception>
#include <new>

namespace zorp::cli {

int run_guarded(std::ostream& err, const std::function<int()>& body) {
    try {
        return body();
    } catch (const ProgramEnd& e) {
        return e.exit_code();
    } catch (const Unwind& e) {
        err << "zorp: " << e.what() << "\n";
        return 1;
    } catch (const Error& e) {
        // Messages are code-page text; the console speaks UTF-8.
        err << "zorp: " << utf8(e.message());
        if (!e.details().empty()) err << " (" << utf8(e.details()) << ")";
        err << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to come before that one; the
        // other way round this message would not be reached.
        err << "zorp: not enough memory\n";
        return 1;
    } catch (const std::exception& e) {
        err << "zorp: " << e.what() << "\n";
        return 1;
    } catch (...) {
        err << "zorp: stopped by an unexpected failure\n";
        return 1;
    }
}

}  // namespace zorp::cli
