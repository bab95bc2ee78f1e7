// Ed25519 key pairs for signing update archives. A key file holds one key in hexadecimal on
// one line: the secret key file (64 bytes, which include the public key) is readable only by
// its owner; the public key file (32 bytes) goes into the installation's settings.
#pragma once

#include <array>
#include <string>

namespace zorp::archive {

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;

// Writes a new key pair: the secret key to `secret_path` (mode 0600) and the public key to
// `public_path`. Throws zorp::Error naming the file.
void generate_key_pair(const std::string& secret_path, const std::string& public_path);

// Reads a key file. Throws zorp::Error naming the file when it is missing or not a key.
PublicKey read_public_key(const std::string& path);
SecretKey read_secret_key(const std::string& path);

}  // namespace zorp::archive
