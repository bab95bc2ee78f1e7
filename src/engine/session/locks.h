// Locks between processes, on top of the byte-range locks of io::File.
//
// Record, header (append) and table locks use the xBase lock bytes, which the Table offers
// (Table::try_lock_*). What xBase tools cannot see is exclusive use: the Windows share mode of
// the original has no byte lock. Our convention, beyond the xBase lock area so nothing else
// ever contends for it: kUseSlots one-byte "use slots" at kUseBase of the DBF (or DBC). A
// shared opener holds one free slot; an exclusive opener holds the whole range. So an
// exclusive opening fails while anybody uses the file, and a shared or exclusive opening
// fails while somebody holds it exclusively: xBase error 108, "File is in use".
//
// Locks belong to the open file description: two openings of one file within a process
// contend like two processes would, which is why a session opens each table once and lets
// work areas share it (USE AGAIN).
#pragma once

#include "engine/io/file.h"
#include "engine/io/lock_wait.h"

#include <cstdint>
#include <string>

namespace zorp::engine::session {

inline constexpr std::uint64_t kUseBase = 0x100000000ULL;  // 4 GiB: past every xBase lock byte
inline constexpr std::uint64_t kUseSlots = 512;            // processes sharing one file at once

// The use of one file, exclusive or shared, for as long as it lives.
class UseLock {
  public:
    UseLock() = default;
    // Waits as `wait` says while the file is in use in a way that excludes this opening, then
    // throws zorp::Error 108 naming `what` (the table or database).
    UseLock(io::File& file, bool exclusive, const std::string& what,
            const io::LockWait& wait = io::default_lock_wait());
    ~UseLock() { release(); }
    UseLock(UseLock&& other) noexcept { *this = std::move(other); }
    UseLock& operator=(UseLock&& other) noexcept;

    bool exclusive() const { return length_ > 1; }
    void release();

  private:
    io::File* file_ = nullptr;
    std::uint64_t offset_ = 0, length_ = 0;
};

// Throws zorp::Error 109 "Record is in use by another user" naming the table.
[[noreturn]] void throw_record_in_use(const std::string& table);

}  // namespace zorp::engine::session
