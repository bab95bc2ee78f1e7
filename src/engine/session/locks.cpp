#include "engine/session/locks.h"

#include "platform/error.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace zorp::engine::session {

UseLock::UseLock(io::File& file, bool exclusive, const std::string& what) {
    if (exclusive) {
        if (!file.try_lock(kUseBase, kUseSlots))
            throw Error(err::kFileInUse, "File is in use: " + what, file.name());
        file_ = &file;
        offset_ = kUseBase;
        length_ = kUseSlots;
        return;
    }
    // Start at a slot drawn from the pid so that sharers seldom probe past each other.
    const std::uint64_t start = static_cast<std::uint64_t>(::getpid()) % kUseSlots;
    for (std::uint64_t i = 0; i < kUseSlots; ++i) {
        const std::uint64_t slot = kUseBase + (start + i) % kUseSlots;
        if (file.try_lock(slot, 1)) {
            file_ = &file;
            offset_ = slot;
            length_ = 1;
            return;
        }
    }
    throw Error(err::kFileInUse, "File is in use: " + what, file.name());
}

UseLock& UseLock::operator=(UseLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = other.file_;
        offset_ = other.offset_;
        length_ = other.length_;
        other.file_ = nullptr;
    }
    return *this;
}

void UseLock::release() {
    if (file_ == nullptr) return;
    try {
        file_->unlock(offset_, length_);
    } catch (const Error&) {
        // Closing the file drops the lock anyway.
    }
    file_ = nullptr;
}

bool retry_lock(const std::function<bool()>& attempt, int reprocess) {
    if (attempt()) return true;
    // Pauses grow from a fifth of a millisecond to 20 ms: locks held for one append are
    // usually free again at once, locks held by a user are not freed by waiting briefly.
    auto pause = std::chrono::microseconds(200);
    for (int tries = 0; reprocess < 0 || tries < reprocess; ++tries) {
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
        if (attempt()) return true;
    }
    return false;
}

void throw_record_in_use(const std::string& table) {
    throw Error(err::kRecordInUse, "Record is in use by another user", table);
}

}  // namespace zorp::engine::session
