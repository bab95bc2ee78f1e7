// WorkArea orders: navigation in the order of a tag and SEEK.
#include "engine/session/session.h"
#include "engine/session/shared_table.h"
#include "platform/error.h"

namespace zorp::engine::session {

void WorkArea::set_order(std::string_view tag) {
    if (tag.empty()) {
        order_.clear();
        return;
    }
    table::IndexHook* hook = shared_->table.index();
    if (hook != nullptr)
        for (const auto& info : hook->tags(shared_->table))
            if (info.name.size() == tag.size() &&
                std::equal(tag.begin(), tag.end(), info.name.begin(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) ==
                           std::toupper(static_cast<unsigned char>(b));
                })) {
                order_ = info.name;
                return;
            }
    throw Error(err::kGeneric, "Tag '" + std::string(tag) + "' is not found",
                shared_->table.name());
}

void WorkArea::ordered_first(bool) {
    throw Error(err::kGeneric, "ordered navigation is not available yet", alias_);
}
void WorkArea::ordered_skip(long) {
    throw Error(err::kGeneric, "ordered navigation is not available yet", alias_);
}
bool WorkArea::seek(const Value&) {
    throw Error(err::kGeneric, "seek is not available yet", alias_);
}

}  // namespace zorp::engine::session
