// zorp_extract: the program an update archive starts with. `ARCHIVE -o MASK...` extracts the
// members matching the masks into the current folder and writes the control file last.
#include "archive/update_archive.h"
#include "platform/error.h"
#include "platform/text.h"

#include <climits>
#include <iostream>

#include <unistd.h>

namespace {

// readlink adds no NUL, so the string is built from the returned length. On failure the empty path
// goes on to extract_members, where opening the archive fails.
std::string self_exe() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> masks;
    // With `-o *.DBF *.TXT`, argc is 4 and the masks are argv[2] and argv[3]. Without -o in first
    // place the list stays empty, which leads to the usage text and status 2.
    if (argc >= 3 && std::string(argv[1]) == "-o")
        for (int i = 2; i < argc; ++i) masks.emplace_back(argv[i]);
    if (masks.empty()) {
        std::cerr << "uso: " << argv[0] << " -o MASCARA...\n"
                  << "  extrae en la carpeta actual los miembros que coinciden con las "
                     "máscaras y escribe "
                  << zorp::archive::kControlFile << " al terminar\n";
        return 2;
    }
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
        std::cerr << "no se puede leer la carpeta actual\n";
        return 1;
    }
    try {
        // The zip is appended to this very program, so the running executable is also the archive
        // to read.
        auto written = zorp::archive::extract_members(self_exe(), masks, cwd);
        std::cout << written.size() << " archivos extraídos en " << cwd << "\n";
        return 0;
    } catch (const zorp::Error& e) {
        // Error texts are held in cp1252 and converted here for the terminal.
        std::cerr << argv[0] << ": " << zorp::utf8(e.message());
        if (!e.details().empty()) std::cerr << " (" << zorp::utf8(e.details()) << ")";
        std::cerr << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
}
