// zorp archive keygen|build|verify: signed update archives.
#include "archive/update_archive.h"
#include "cli/command.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <climits>
#include <iostream>
#include <memory>

#include <unistd.h>

namespace {

// The archive program: beside the running `zorp` when installed there, else the one built
// with it.
std::string default_stub() {
    // Looks up the running program's own path and tries its folder. If the link cannot be read, or
    // no zorp_extract file is there, the path fixed at build time is returned without a check that
    // it exists.
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        const std::string beside = zorp::path::join(
            zorp::path::parent(std::string(buf, static_cast<std::size_t>(n))), "zorp_extract");
        if (zorp::path::is_file(beside)) return beside;
    }
    return ZORP_EXTRACT_BUILT;
}

// Prints to standard error, so standard output carries only the success messages. The message and
// details are cp1252 and are converted for the terminal; the parentheses appear only when there
// are details.
void report(const char* command, const zorp::Error& e) {
    std::cerr << "zorp archive " << command << ": " << zorp::utf8(e.message());
    if (!e.details().empty()) std::cerr << " (" << zorp::utf8(e.details()) << ")";
    std::cerr << "\n";
}

// Defines the subcommands and their callbacks; the work itself runs later, when the command line
// is parsed. The callbacks hold exit_code by reference, so the caller's variable must still exist
// then.
void add_archive_commands(CLI::App& app, int& exit_code) {
    CLI::App& archive = zorp::cli::group(app, "archive", "signed update archives");

    CLI::App* keygen = archive.add_subcommand(
        "keygen",
        "Make an Ed25519 key pair for signing update archives: the secret key goes to OUT\n"
        "(readable by its owner only), the public key to OUT.pub (the file the installation's\n"
        "settings name for checking archives).");
    // The option writes into this string during parsing, after this function has returned. The
    // callback's copy of the shared pointer keeps it alive until then, so capture the pointer by
    // value; the options below follow the same pattern.
    auto key_out = std::make_shared<std::string>();
    keygen->add_option("--out", *key_out, "the secret key file to write")->required();
    keygen->callback([key_out, &exit_code] {
        try {
            // The public name is the secret one with .pub added: `--out site.key` writes site.key
            // and site.key.pub. An existing secret file makes this throw, which ends in status 1.
            zorp::archive::generate_key_pair(*key_out, *key_out + ".pub");
            std::cout << "secret key " << *key_out << ", public key " << *key_out << ".pub\n";
            exit_code = 0;
        } catch (const zorp::Error& e) {
            report("keygen", e);
            exit_code = 1;
        }
    });

    CLI::App* build = archive.add_subcommand(
        "build",
        "Build a signed update archive: a program that, started as `ARCHIVE -o MASK...` in a\n"
        "folder, extracts there the files matching the masks (`*` and `?`, without case),\n"
        "replacing existing ones, and writes ZCONTROL.ZZZ last when all are in place. The\n"
        "files are stored under their own names; the archive is signed with the secret key.");
    auto out = std::make_shared<std::string>();
    auto key = std::make_shared<std::string>();
    auto stub = std::make_shared<std::string>();
    auto inputs = std::make_shared<std::vector<std::string>>();
    build->add_option("--out", *out, "the archive to write (for example ZORPDATA.EXE)")->required();
    build->add_option("--key", *key, "the secret key file (zorp archive keygen)")->required();
    build->add_option("--stub", *stub, "the archive program (default: zorp_extract)");
    build->add_option("FILE", *inputs, "the files to deliver")->required();
    build->callback([out, key, stub, inputs, &exit_code] {
        try {
            // The secret key is read as an argument, before build_archive starts, so a bad key
            // file stops the command with nothing written. The default program is looked up only
            // when --stub was left out.
            zorp::archive::build_archive(stub->empty() ? default_stub() : *stub, *inputs,
                                         zorp::archive::read_secret_key(*key), *out);
            std::cout << "archive written to " << *out << ": " << inputs->size() << " files\n";
            exit_code = 0;
        } catch (const zorp::Error& e) {
            report("build", e);
            exit_code = 1;
        }
    });

    CLI::App* verify = archive.add_subcommand(
        "verify",
        "Check that an update archive is whole and signed by the owner of a public key\n"
        "(exit status 0 valid, 2 refused).");
    auto pub = std::make_shared<std::string>();
    auto target = std::make_shared<std::string>();
    verify->add_option("--key", *pub, "the public key file")->required();
    verify->add_option("ARCHIVE", *target, "the archive")->required();
    verify->callback([pub, target, &exit_code] {
        try {
            // An unreadable or malformed public key throws and ends in status 1. An archive that
            // cannot be opened, is damaged or has a wrong signature comes back as a verdict
            // instead and gives 2, so scripts can tell the two apart.
            auto verdict =
                zorp::archive::verify_archive(*target, zorp::archive::read_public_key(*pub));
            if (verdict.valid) {
                std::cout << *target << ": valid signature\n";
                exit_code = 0;
            } else {
                std::cerr << zorp::utf8(verdict.reason) << "\n";
                exit_code = 2;
            }
        } catch (const zorp::Error& e) {
            report("verify", e);
            exit_code = 1;
        }
    });
}

}  // namespace

ZORP_CLI_COMMANDS(add_archive_commands);
