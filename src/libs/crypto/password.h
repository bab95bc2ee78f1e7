#pragma once
// Password hashing for the application's users. A stored password is the self-describing text
// libsodium's password hash writes (algorithm, cost and salt inside it), so a stored value from
// an older cost setting still compares after the cost is raised.

#include <string>
#include <string_view>

namespace zorp::crypto {

// The stored form of `password`: a fresh salt each call, so two hashes of one password differ.
// Throws std::runtime_error when the library cannot start or the hash cannot be made.
std::string hash_password(std::string_view password);

// True when `password` is the one `stored` was made from. A stored text that is not a hash
// (empty, truncated, a clear password) compares false and never throws.
bool compare_password(std::string_view password, std::string_view stored);

}  // namespace zorp::crypto
