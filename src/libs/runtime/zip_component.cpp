/*
 * Runs the archive operations of both components and turns a thrown Error into the return code 1
 * and a stored message. Each operation goes through run(), which empties the old message first, so
 * last_message() tells of the latest call alone. The components hold the routines by reference, so
 * the routines must outlive them.
 */
#include "libs/runtime/zip_component.h"

#include "platform/error.h"
#include "platform/statements.h"
#include "zip/zip_archive.h"

namespace zorp::runtime {

namespace {

int run(std::string& last_message, const std::function<void()>& body) {
    last_message.clear();
    const bool ok = guarded(body, [&](const Error& e) {
        last_message = e.message();
        // Message "m" with details "d" reads "m (d)".
        if (!e.details().empty()) last_message += " (" + e.details() + ")";
    });
    return ok ? 0 : 1;
}

}  // namespace

ZipRoutines archive_zip_routines() {
    ZipRoutines r;
    r.create = [](const std::string& file, const std::string& zip_path) {
        zip::create_zip(file, zip_path);
    };
    r.extract = [](const std::string& zip_path, const std::string& folder, bool keep_folders) {
        zip::extract_zip(zip_path, folder, keep_folders);
    };
    return r;
}

int ZipComponent::build() {
    return run(last_message_, [&] {
        if (!routines_.create) throw Error(err::kGeneric, "no zip routines in this program");
        // build() leaves files_ as it is, so adding a second file to the same object makes later
        // builds return 1.
        if (files_.size() != 1)
            throw Error(err::kGeneric, "the zip component builds an archive of one file");
        routines_.create(files_.front(), zip_file_name);
    });
}

int UnZipComponent::extract() {
    return run(last_message_, [&] {
        if (!routines_.extract) throw Error(err::kGeneric, "no zip routines in this program");
        routines_.extract(zip_file_name, extract_folder, recreate_folders);
    });
}

}  // namespace zorp::runtime
