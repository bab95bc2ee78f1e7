/*
 * Marks a file as in use by locking byte ranges in it, and throws when the wait runs out before a
 * claim succeeds. The constructor records the range it won in offset_ and length_, and release()
 * gives back exactly that range. A null file_ means nothing is held, so a second release() or the
 * end of a moved-from lock does nothing.
 */
#include "engine/session/locks.h"

#include "platform/error.h"

#include <unistd.h>

namespace zorp::engine::session {

UseLock::UseLock(io::File& file, bool exclusive, const std::string& what,
                 const io::LockWait& wait) {
    // A shared opener starts at a slot drawn from the pid so that sharers seldom probe past
    // each other.
    const std::uint64_t start = static_cast<std::uint64_t>(::getpid()) % kUseSlots;
    auto claim = [&] {
        if (exclusive) {
            if (!file.try_lock(kUseBase, kUseSlots)) return false;
            offset_ = kUseBase;
            length_ = kUseSlots;
            return true;
        }
        for (std::uint64_t i = 0; i < kUseSlots; ++i) {
            // The probe wraps round: pid 1000 gives start 488, so slots 488 to 511 are tried, then
            // 0 to 487.
            const std::uint64_t slot = kUseBase + (start + i) % kUseSlots;
            if (file.try_lock(slot, 1)) {
                offset_ = slot;
                length_ = 1;
                return true;
            }
        }
        return false;
    };
    if (!io::wait_for_lock(wait, claim))
        throw Error(err::kFileInUse, "File is in use: " + what, file.name());
    file_ = &file;
}

UseLock& UseLock::operator=(UseLock&& other) noexcept {
    if (this != &other) {
        // The range held so far must go before the members that describe it are overwritten.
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

void throw_record_in_use(const std::string& table) {
    throw Error(err::kRecordInUse, "Record is in use by another user", table);
}

}  // namespace zorp::engine::session
