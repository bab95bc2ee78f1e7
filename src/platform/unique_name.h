// Unique names (docs/architecture.md): the 10-character generated names that free a removed
// row's key. 10 characters from `_0-9A-Z` (37 symbols, about 4.8e15 names).
//
// Within a process successive names never repeat (a counter walked through the whole name
// space). Across processes, also ones started at the same moment or forked from one another,
// each process starts its walk at a point drawn from its pid, the monotonic and real time and
// the OS random source, so two processes collide only if their walks overlap: for n names
// each, about n / 2.4e15. The generator notices a fork and starts a fresh walk in the child.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zorp {

inline constexpr std::string_view kUniqueNameAlphabet = "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr int kUniqueNameLength = 10;

std::string unique_name();

}  // namespace zorp
