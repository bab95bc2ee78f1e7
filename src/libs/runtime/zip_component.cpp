#include "libs/runtime/zip_component.h"

#include "platform/error.h"
#include "platform/statements.h"

namespace zorp::runtime {

namespace {

int run(std::string& last_message, const std::function<void()>& body) {
    last_message.clear();
    const bool ok = guarded(body, [&](const Error& e) {
        last_message = e.message();
        if (!e.details().empty()) last_message += " (" + e.details() + ")";
    });
    return ok ? 0 : 1;
}

}  // namespace

int ZipComponent::build() {
    return run(last_message_, [&] {
        if (!routines_.create) throw Error(err::kGeneric, "no zip routines in this program");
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
