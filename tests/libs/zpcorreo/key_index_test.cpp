#include "libs/zpcorreo/key_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zorp::zpcorreo {
namespace {

std::string key(int n, int width) {
    char b[32];
    std::snprintf(b, sizeof b, "%0*d", width, n);
    return b;
}

// Keys held in the slots (up to eight bytes) and keys kept beside them, across many growths:
// every key keeps its first number, and absent keys, even near ones, are not found.
TEST(KeyIndex, NumbersKeysInOrderAcrossGrowth) {
    for (int width : {1, 6, 8, 9, 14}) {
        SCOPED_TRACE(width);
        const int n = width == 1 ? 5 : 50000;
        KeyIndex index;
        EXPECT_EQ(index.find(key(0, width)), KeyIndex::kNone);
        for (int i = 0; i < n; ++i) ASSERT_EQ(index.add(key(i * 2, width)), std::uint32_t(i));
        for (int i = 0; i < n; i += 7) EXPECT_EQ(index.add(key(i * 2, width)), std::uint32_t(i));
        EXPECT_EQ(index.size(), std::uint32_t(n));
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(index.find(key(i * 2, width)), std::uint32_t(i));
            ASSERT_EQ(index.find(key(i * 2 + 1, width)), KeyIndex::kNone);
        }
        EXPECT_EQ(index.find(key(1, width + 1)), KeyIndex::kNone);  // another width
    }
}

}  // namespace
}  // namespace zorp::zpcorreo
