#include "libs/crypto/password.h"

#include <sodium.h>

#include <stdexcept>

namespace zorp::crypto {

namespace {

void start_library() {
    // sodium_init is safe to call more than once and from several threads; 1 means "already".
    if (sodium_init() < 0) throw std::runtime_error("crypto: the password library cannot start");
}

}  // namespace

std::string hash_password(std::string_view password) {
    start_library();
    char out[crypto_pwhash_STRBYTES];
    // Interactive limits: a login or a maintenance run compares a handful of passwords.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("crypto: the password hash could not be made (out of memory)");
    return std::string(out);
}

bool compare_password(std::string_view password, std::string_view stored) {
    start_library();
    // The library reads a NUL-terminated text of at most STRBYTES - 1 characters.
    if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
    std::string text(stored);
    return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

}  // namespace zorp::crypto
