/*
 * Hashes passwords and compares candidates with the stored text: just the exact password matches,
 * two hashes of one password differ, and malformed stored text gives false rather than an
 * exception.
 */
#include "libs/crypto/password.h"

#include <gtest/gtest.h>

#include <string>

namespace zorp::crypto {
namespace {

TEST(Password, AHashComparesTrueOnlyWithItsOwnPassword) {
    const std::string stored = hash_password("clave-de-prueba");
    EXPECT_EQ(stored.find("clave-de-prueba"), std::string::npos) << "the clear text is not stored";
    EXPECT_TRUE(compare_password("clave-de-prueba", stored));
    // The near misses lack the last character, add a trailing space or change case, so truncating,
    // trimming or case folding before comparing would fail here.
    for (const char* other : {"", "clave-de-prueb", "clave-de-prueba ", "CLAVE-DE-PRUEBA"})
        EXPECT_FALSE(compare_password(other, stored)) << '"' << other << '"';
}

TEST(Password, EachHashHasItsOwnSaltAndAnEmptyPasswordStillHashes) {
    const std::string first = hash_password("x");
    const std::string second = hash_password("x");
    EXPECT_NE(first, second);
    EXPECT_TRUE(compare_password("x", first));
    EXPECT_TRUE(compare_password("x", second));
    EXPECT_TRUE(compare_password("", hash_password("")));
}

TEST(Password, AStoredTextThatIsNotAHashComparesFalse) {
    const std::string good = hash_password("secreto");
    const std::string too_long(300, 'a');
    // The third text is the first half of a real hash.
    for (const std::string& stored :
         {std::string(), std::string("secreto"), good.substr(0, good.size() / 2), too_long})
        EXPECT_FALSE(compare_password("secreto", stored)) << stored;
}

}  // namespace
}  // namespace zorp::crypto
