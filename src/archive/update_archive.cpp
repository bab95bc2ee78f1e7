/*
 * Builds, checks and unpacks a single file made of a program, a zip and a fixed-size trailer.
 * Building zips the inputs into a temporary file and passes the bytes to sealing, which appends
 * the sizes, signs everything so far and adds the signature and magic. Verification and extraction
 * both start from the same trailer parser, which reads from the end of the file; verification then
 * hashes the signed prefix, while extraction uses the sizes to find the zip. The writing and
 * parsing sides must agree on the trailer's order and byte layout.
 */
#include "archive/update_archive.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "zip/zip_archive.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace zorp::archive {
namespace {

constexpr char kMagic[8] = {'Z', 'O', 'R', 'P', 'A', 'R', 'C', '1'};
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
static_assert(kSignatureSize == 64);
// 8 + 8 + 64 + 8 = 88 bytes, in file order: program size, zip size, signature, magic.
constexpr std::size_t kTrailerSize = 8 + 8 + kSignatureSize + sizeof kMagic;

void put_u64(std::string& out, std::uint64_t v) {
    // Lowest byte first, whatever the machine's own order: 0x0102 is stored as 02 01 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get_u64(const unsigned char* p) {
    std::uint64_t v = 0;
    // Starts at the highest byte, p[7], and shifts it up as the lower ones come in, undoing
    // put_u64.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The parsed trailer, or the reason the file is not an archive (cp1252).
struct Trailer {
    std::uint64_t file_size = 0;
    std::uint64_t stub_size = 0;
    std::uint64_t zip_size = 0;
    unsigned char signature[kSignatureSize] = {};
    // Empty means the trailer was accepted. Callers must test this before they use the sizes or
    // the signature, which may be unset or inconsistent otherwise.
    std::string problem;
};

Trailer read_trailer(std::FILE* f) {
    Trailer t;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        t.problem = "no se puede leer";
        return t;
    }
    const long size = std::ftell(f);
    // The signed comparison also catches the -1 that ftell returns on failure, before the value is
    // turned into an unsigned size.
    if (size < static_cast<long>(kTrailerSize)) {
        t.problem = cp1252("no está firmado (no tiene firma al final)");
        return t;
    }
    t.file_size = static_cast<std::uint64_t>(size);
    unsigned char tail[kTrailerSize];
    if (std::fseek(f, size - static_cast<long>(kTrailerSize), SEEK_SET) != 0 ||
        std::fread(tail, 1, kTrailerSize, f) != kTrailerSize) {
        t.problem = "no se puede leer";
        return t;
    }
    if (std::memcmp(tail + kTrailerSize - sizeof kMagic, kMagic, sizeof kMagic) != 0) {
        t.problem = cp1252("no está firmado (no tiene firma al final)");
        return t;
    }
    t.stub_size = get_u64(tail);
    t.zip_size = get_u64(tail + 8);
    std::memcpy(t.signature, tail + 16, kSignatureSize);
    // Each size is held against the file size first, so that huge values cannot wrap the sum
    // around to a match. A program of 1000 bytes and a zip of 500 need a file of exactly 1588.
    if (t.stub_size > t.file_size || t.zip_size > t.file_size ||
        t.stub_size + t.zip_size + kTrailerSize != t.file_size)
        t.problem = cp1252("está dañado (los tamaños de su firma no cuadran con el archivo)");
    return t;
}

// Feeds bytes [0, n) of `f` to the Ed25519ph state.
bool hash_prefix(std::FILE* f, std::uint64_t n, crypto_sign_state& state) {
    // Rewinds first, because reading the trailer left the position at the end of the file. The
    // data then goes through in blocks of at most 64 KiB: 150000 bytes are read as 65536, 65536
    // and 18928. A short read gives false, so a partial hash is not compared with the signature.
    if (std::fseek(f, 0, SEEK_SET) != 0) return false;
    unsigned char buffer[65536];
    while (n > 0) {
        const std::size_t want = n < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer;
        if (std::fread(buffer, 1, want, f) != want) return false;
        crypto_sign_update(&state, buffer, want);
        n -= want;
    }
    return true;
}

void ensure_sodium() {
    if (sodium_init() < 0)
        throw Error(err::kGeneric, "No se puede iniciar la biblioteca de firmas");
}

}  // namespace

void build_archive(const std::string& stub, const std::vector<std::string>& files,
                   const SecretKey& key, const std::string& out) {
    ensure_sodium();
    if (files.empty())
        throw Error(err::kInvalidArgument, "No hay archivos que poner en " + cp1252(out));
    for (const std::string& f : files)
        if (!path::is_file(f))
            throw Error(err::kFileNotFound, "No existe el archivo " + cp1252(f),
                        path::file_name(f));
    // The temporary zip sits beside the output and is removed on both paths, after a failure as
    // well as once its bytes are in memory.
    const std::string zip_tmp = out + ".zip-tmp";
    std::string zip_bytes;
    try {
        zip::create_zip(files, zip_tmp);
        zip_bytes = files::read(zip_tmp);
    } catch (...) {
        files::remove(zip_tmp);
        throw;
    }
    files::remove(zip_tmp);
    seal_archive(stub, zip_bytes, key, out);
}

void seal_archive(const std::string& stub, const std::string& zip_bytes, const SecretKey& key,
                  const std::string& out) {
    ensure_sodium();
    std::string bytes = files::read(stub);
    const std::uint64_t stub_size = bytes.size();
    bytes += zip_bytes;
    // The sizes go in before the hashing so that the signature covers them too. The signature and
    // the magic follow it and stay outside; moving any of these steps changes what verify_archive
    // has to hash.
    put_u64(bytes, stub_size);
    put_u64(bytes, zip_bytes.size());
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    unsigned char signature[kSignatureSize];
    crypto_sign_final_create(&state, signature, nullptr, key.data());
    bytes.append(reinterpret_cast<const char*>(signature), kSignatureSize);
    bytes.append(kMagic, sizeof kMagic);
    files::write_atomic(out, bytes);
    if (::chmod(out.c_str(), 0755) != 0)
        throw Error(err::kCannotCreateFile, "No se puede hacer ejecutable " + cp1252(out));
}

Verdict verify_archive(const std::string& archive, const PublicKey& key) {
    ensure_sodium();
    const std::string name = cp1252("El archivo de actualización ") + cp1252(archive) + " ";
    File f(std::fopen(archive.c_str(), "rb"));
    if (!f) return {false, name + "no se puede abrir"};
    Trailer t = read_trailer(f.get());
    if (!t.problem.empty()) return {false, name + t.problem};
    crypto_sign_state state;
    crypto_sign_init(&state);
    // The signed part ends after the two sizes: the file size less the 88-byte trailer plus 16.
    // For a file of 1588 bytes that is 1516, or 1000 + 500 + 16.
    if (!hash_prefix(f.get(), t.file_size - kTrailerSize + 16, state))
        return {false, name + "no se puede leer"};
    if (crypto_sign_final_verify(&state, t.signature, key.data()) != 0)
        return {false,
                name + cp1252("tiene una firma no válida (alterado o firmado con otra clave)")};
    return {true, {}};
}

Layout read_layout(const std::string& archive) {
    File f(std::fopen(archive.c_str(), "rb"));
    if (!f) throw Error(err::kFileNotFound, "No se puede abrir " + cp1252(archive));
    Trailer t = read_trailer(f.get());
    if (!t.problem.empty())
        throw Error(err::kTableCorrupt,
                    cp1252("El archivo de actualización ") + cp1252(archive) + " " + t.problem);
    // The zip starts right where the program ends, so the program's size serves as the zip's
    // offset.
    return {t.stub_size, t.zip_size};
}

std::vector<std::string> extract_members(const std::string& archive,
                                         const std::vector<std::string>& masks,
                                         const std::string& folder) {
    const std::string control = path::join(folder, kControlFile);
    // Deleted before the layout is read, so that even an unreadable archive leaves no earlier
    // control file that would look like a finished extraction.
    files::remove(control);
    const Layout layout = read_layout(archive);
    std::vector<std::string> written = zip::extract_zip_part(
        archive, layout.zip_offset, layout.zip_size, folder, [&](const std::string& name) {
            // One matching mask is enough, and a name that fits several is still chosen once. With
            // no masks nothing is chosen.
            for (const std::string& mask : masks)
                if (path::match_mask(mask, name)) return true;
            return false;
        });
    std::string listing;
    // One bare file name per line, each ended by CR LF. When no member was written the listing is
    // empty, and the control file is still created.
    for (const std::string& w : written) listing += path::file_name(w) + "\r\n";
    files::write_atomic(control, listing);
    return written;
}

}  // namespace zorp::archive
