/*
 * Makes Ed25519 key pairs and keeps them as lines of hexadecimal text. Generation encodes both
 * halves, creates the secret file exclusively and writes the public file only once the secret one
 * is written and closed, so a refused secret path leaves the public file untouched. Reading goes
 * back through one template sized by the key length, so a secret key file given as a public key
 * fails on its length.
 */
#include "archive/archive_keys.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/no_follow.h"
#include "platform/text.h"

#include <sodium.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorp::archive {
namespace {

void ensure_sodium() {
    if (sodium_init() < 0)
        throw Error(err::kGeneric, "No se puede iniciar la biblioteca de firmas");
}

std::string to_hex(const unsigned char* bytes, std::size_t n) {
    // The extra byte is for the NUL that sodium_bin2hex writes; pop_back drops it again. A 32-byte
    // key gives 64 digits and then the newline.
    std::string hex(n * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, n);
    hex.pop_back();
    return hex + "\n";
}

template <std::size_t N>
std::array<unsigned char, N> read_key(const std::string& path) {
    std::string text = files::read(path);
    // Only blanks and line ends at the end are dropped; inside the digits they make the decoding
    // fail, because no characters to ignore are passed.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::array<unsigned char, N> key{};
    std::size_t len = 0;
    if (text.size() != N * 2 ||
        sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &len, nullptr) !=
            0 ||
        len != N)
        throw Error(err::kTableCorrupt, cp1252("El archivo de clave no es válido: ") + cp1252(path),
                    "se esperan " + std::to_string(N * 2) + cp1252(" cifras hexadecimales"));
    return key;
}

}  // namespace

void generate_key_pair(const std::string& secret_path, const std::string& public_path) {
    ensure_sodium();
    PublicKey pk;
    SecretKey sk;
    crypto_sign_keypair(pk.data(), sk.data());
    const std::string secret_hex = to_hex(sk.data(), sk.size());
    sodium_memzero(sk.data(), sk.size());
    // The secret key is created owner-only from the start, never readable by others for a
    // moment; an existing one is never replaced (archives signed with it would be orphaned).
    int fd =
        ::open(secret_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        throw Error(err::kCannotCreateFile,
                    "Ya existe el archivo de clave " + cp1252(secret_path) + ": no se reemplaza");
    const bool written = fd >= 0 && files::write_all(fd, secret_hex.data(), secret_hex.size()) == 0;
    // The close comes first in the condition so that the descriptor is released even after a
    // failed write.
    if ((fd >= 0 && ::close(fd) != 0) || !written)
        throw Error(err::kCannotCreateFile, "No se puede crear el archivo " + cp1252(secret_path));
    files::write_atomic(public_path, to_hex(pk.data(), pk.size()));
}

PublicKey read_public_key(const std::string& path) {
    return read_key<32>(path);
}

SecretKey read_secret_key(const std::string& path) {
    return read_key<64>(path);
}

}  // namespace zorp::archive
