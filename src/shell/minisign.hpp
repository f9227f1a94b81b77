#pragma once
// Minisign signatures (Ed25519) on update packages, checked with libsodium.
//
// The public key comes as base64 of the two-line key file:
//   untrusted comment: <text>
//   base64("Ed" | key id (8) | Ed25519 public key (32))
// and a signature as base64 of the four-line signature file:
//   untrusted comment: <text>
//   base64(algorithm (2) | key id (8) | signature (64))
//   trusted comment: <text>
//   base64(global signature (64) over signature | trusted comment text)
// where the algorithm "ED" signs the BLAKE2b-512 hash of the file and the
// legacy "Ed" signs the file itself.
#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sodium.h>
#include <string>
#include <string_view>

namespace shell::minisign {

// Bounds on the base64 texts, and on a package read whole for the legacy form.
inline constexpr std::size_t MAX_KEY_TEXT_BYTES = 1024;
inline constexpr std::size_t MAX_SIGNATURE_TEXT_BYTES = 8192;
inline constexpr std::size_t MAX_LEGACY_PACKAGE_BYTES = std::size_t{1} << 30;

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

enum class Form { prehashed, legacy };

struct Signature {
    Form form = Form::prehashed;
    KeyId key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Error: "the public key is malformed: ...".
base::Result<PublicKey> read_public_key(std::string_view base64_text);
// Error: "the signature file is malformed: ...".
base::Result<Signature> read_signature(std::string_view base64_text);

// A key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

// Checks a package as it downloads: start, feed every piece in order, finish.
struct Verifier {
    PublicKey key;
    Signature signature;
    crypto_generichash_blake2b_state hash; // of the pieces, for the prehashed form
};

// Refuses a signature made with another key before anything is fed:
// "signature was made with another key (key id X, expected Y)".
base::Result<Verifier> start(const PublicKey& key, const Signature& signature);

// The prehashed form hashes the piece; the legacy form needs the whole file
// at the end and ignores it.
void feed(Verifier& v, std::string_view piece);

// Checks the signature and then the trusted comment, once; nothing passes unless
// both verify. The prehashed form checks the hash of the pieces fed; the
// legacy form signs the whole file, so it reads `package` (the file the
// pieces went to, at most MAX_LEGACY_PACKAGE_BYTES). Errors: "the package's
// signature does not verify", "the trusted comment was altered", or why the
// package could not be read.
base::Result<void> finish(Verifier& v, const std::filesystem::path& package);

// start, feed with the file's content, finish.
base::Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& package);

} // namespace shell::minisign
