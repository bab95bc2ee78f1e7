// The demo's update archives (see demokit.h).
#include "archive/archive_keys.h"
#include "archive/update_archive.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "tools/demokit/demokit.h"

namespace zorp::demokit {

// Builds the signed demo archives in a fixed order: key pair, public key into the installation,
// staged members, inner archive, outer archive, rules. The members are staged under keys_dir, so
// the package source receives just the outer archive, ZORPMAIN.EX_ and the added rules. One secret
// key signs both archives, and the caller gets back the key paths with the dictionary names.
DemoArchives add_update_archives(const std::string& package_source, const std::string& installation,
                                 const std::string& stub, const std::string& keys_dir) {
    DemoArchives out;
    files::make_dirs(keys_dir);
    out.secret_key = path::concat(keys_dir, "demo_update.key");
    archive::generate_key_pair(out.secret_key, out.secret_key + ".pub");
    out.installation_key = path::concat(installation, "zorp_update.pub");
    files::copy(out.secret_key + ".pub", out.installation_key);
    const archive::SecretKey key = archive::read_secret_key(out.secret_key);

    // What the archives deliver: the installation's dictionary set, a new helper program, and
    // a further archive with one file of its own.
    const std::string work = path::concat(keys_dir, "archive_members");
    files::make_dirs(work);
    std::vector<std::string> members;
    // out.dictionary records just the names these masks find; the programs added afterwards are
    // delivered too but are not listed there.
    for (const char* mask : {"Sys_Dbf*.XML", "Sys_Rela*.XML", "Sys_Modi*.XML"})
        for (const path::Entry& e : path::files_in(path::join(installation, "Sys"), mask)) {
            members.push_back(path::concat(work, e.name));
            files::copy(e.path, members.back());
            out.dictionary.push_back(e.name);
        }
    members.push_back(path::concat(work, "ZORPAUX.EXE"));
    files::write(members.back(), "ZORPAUX program, new version\n");
    members.push_back(path::concat(work, "ZORPMAIN.EXE"));
    files::write(members.back(), "ZORPMAIN program, kept in Transfer\n");
    const std::string extra = path::concat(work, "zorpdata2_notes.txt");
    files::write(extra, "delivered by the further archive\n");
    members.push_back(path::concat(work, "ZORPDATA2.EXE"));
    // members.back() doubles as the output path, so this archive must be built before the outer
    // one reads the list. The notes file stays out of members and travels only inside this
    // archive.
    archive::build_archive(stub, {extra}, key, members.back());

    const std::string files_dir = path::concat(package_source, "files");
    files::make_dirs(files_dir);
    archive::build_archive(stub, members, key, path::concat(files_dir, "ZORPDATA.EXE"));
    files::write(path::concat(files_dir, "ZORPMAIN.EX_"), "ZORPMAIN program, new version\n");
    // Appending keeps the rules already in the file. The escapes leave one backslash at the end of
    // each destino.
    files::append(path::concat(package_source, "rules.txt"),
                  "# The update archive and the new main program travel to Transfer.\n"
                  "common file=files/ZORPDATA.EXE type=T\n"
                  "common file=files/ZORPMAIN.EX_ type=T\n"
                  "place mask=ZORPDATA.EXE destino=Transfer\\\n"
                  "place mask=ZORPMAIN.EX_ destino=Transfer\\\n");
    return out;
}

}  // namespace zorp::demokit
