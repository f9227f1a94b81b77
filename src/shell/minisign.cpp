#include "shell/minisign.hpp"

#include "base/fatal.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "shell/json.hpp"

#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <vector>

namespace shell::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t hash_bytes = crypto_generichash_blake2b_BYTES_MAX; // 64: BLAKE2b-512

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) base::die("libsodium could not be initialised");
}

// Standard base64 with padding, decoding to at most `max_bytes`.
base::Result<std::string> decode_base64(std::string_view text, std::size_t max_bytes) {
    std::string out(max_bytes, '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return base::fail(max_bytes && text.size() / 4 * 3 > max_bytes ? "too long" : "not base64");
    out.resize(len);
    return out;
}

// Base64 of exactly `N` bytes.
template <std::size_t N>
base::Result<std::array<unsigned char, N>> decode_fixed(std::string_view text, std::string_view what) {
    auto bytes = decode_base64(text, N);
    if (!bytes || bytes->size() != N) return base::fail(fmt::format("{} is not base64 of {} bytes", what, N));
    std::array<unsigned char, N> out;
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

// The lines of a small text file; a final newline ends the last line, and a
// carriage return before a newline is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The file text behind a base64 form, split into `count` lines.
base::Result<std::vector<std::string_view>> file_lines(std::string_view base64_text, std::size_t max_text,
                                                       std::string& file, std::size_t count) {
    if (base64_text.size() > max_text) return base::fail(fmt::format("longer than {} bytes", max_text));
    file = TRY(decode_base64(base64_text, max_text));
    auto lines = lines_of(file);
    if (lines.size() != count) return base::fail(fmt::format("{} lines where {} were expected", lines.size(), count));
    if (!lines[0].starts_with(untrusted_prefix)) return base::fail("the first line is not an untrusted comment");
    return lines;
}

base::Result<PublicKey> read_key_file(std::string_view base64_text) {
    std::string file;
    auto lines = TRY(file_lines(base64_text, MAX_KEY_TEXT_BYTES, file, 2));
    auto raw = TRY(decode_fixed<2 + 8 + crypto_sign_PUBLICKEYBYTES>(lines[1], "the key line"));
    if (raw[0] != 'E' || raw[1] != 'd')
        return base::fail(fmt::format("unknown key algorithm {}",
                                      json::debug_quote(std::string_view(reinterpret_cast<char*>(raw.data()), 2))));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return key;
}

base::Result<Signature> read_signature_file(std::string_view base64_text) {
    std::string file;
    auto lines = TRY(file_lines(base64_text, MAX_SIGNATURE_TEXT_BYTES, file, 4));
    auto raw = TRY(decode_fixed<2 + 8 + crypto_sign_BYTES>(lines[1], "the signature line"));
    Signature sig;
    if (raw[0] == 'E' && raw[1] == 'D') sig.form = Form::prehashed;
    else if (raw[0] == 'E' && raw[1] == 'd') sig.form = Form::legacy;
    else
        return base::fail(fmt::format("unknown signature algorithm {}",
                                      json::debug_quote(std::string_view(reinterpret_cast<char*>(raw.data()), 2))));
    std::memcpy(sig.key_id.data(), raw.data() + 2, sig.key_id.size());
    std::memcpy(sig.signature.data(), raw.data() + 10, sig.signature.size());
    if (!lines[2].starts_with(trusted_prefix)) return base::fail("the third line is not a trusted comment");
    sig.trusted_comment = lines[2].substr(trusted_prefix.size());
    sig.global_signature = TRY(decode_fixed<crypto_sign_BYTES>(lines[3], "the global signature line"));
    return sig;
}

bool signs(const std::array<unsigned char, crypto_sign_BYTES>& signature, const unsigned char* message,
           std::size_t size, const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

base::Result<void> check_legacy_file(const Verifier& v, const std::filesystem::path& package) {
    auto bytes = base::read_file(package, MAX_LEGACY_PACKAGE_BYTES);
    if (!bytes && bytes.error().code == EFBIG)
        return base::fail(fmt::format("the package is larger than {} bytes", MAX_LEGACY_PACKAGE_BYTES));
    if (!bytes)
        return base::fail(
            fmt::format("the package {} cannot be read: {}", package.string(), base::text(bytes.error())));
    if (!signs(v.signature.signature, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), v.key))
        return base::fail("the package's signature does not verify");
    return {};
}

} // namespace

base::Result<PublicKey> read_public_key(std::string_view base64_text) {
    ensure_sodium();
    auto key = read_key_file(base64_text);
    if (!key) return base::fail("the public key is malformed: " + key.error());
    return key;
}

base::Result<Signature> read_signature(std::string_view base64_text) {
    ensure_sodium();
    auto sig = read_signature_file(base64_text);
    if (!sig) return base::fail("the signature file is malformed: " + sig.error());
    return sig;
}

std::string key_id_text(const KeyId& id) {
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

base::Result<Verifier> start(const PublicKey& key, const Signature& signature) {
    ensure_sodium();
    if (signature.key_id != key.key_id)
        return base::fail(fmt::format("signature was made with another key (key id {}, expected {})",
                                      key_id_text(signature.key_id), key_id_text(key.key_id)));
    Verifier v{key, signature, {}};
    crypto_generichash_blake2b_init(&v.hash, nullptr, 0, hash_bytes);
    return v;
}

void feed(Verifier& v, std::string_view piece) {
    if (v.signature.form != Form::prehashed) return;
    crypto_generichash_blake2b_update(&v.hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

base::Result<void> finish(Verifier& v, const std::filesystem::path& package) {
    if (v.signature.form == Form::legacy) {
        TRY(check_legacy_file(v, package));
    } else {
        std::array<unsigned char, hash_bytes> hash{};
        // Fails only on a verifier finished before.
        if (crypto_generichash_blake2b_final(&v.hash, hash.data(), hash.size()) != 0 ||
            !signs(v.signature.signature, hash.data(), hash.size(), v.key))
            return base::fail("the package's signature does not verify");
    }
    // The global signature covers the file signature and the trusted comment.
    std::string signed_text(reinterpret_cast<const char*>(v.signature.signature.data()), v.signature.signature.size());
    signed_text += v.signature.trusted_comment;
    if (!signs(v.signature.global_signature, reinterpret_cast<const unsigned char*>(signed_text.data()),
               signed_text.size(), v.key))
        return base::fail("the trusted comment was altered");
    return {};
}

base::Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& package) {
    auto v = TRY(start(key, signature));
    if (signature.form == Form::prehashed) {
        auto fd = base::open(package.c_str(), O_RDONLY | O_NOCTTY);
        if (!fd)
            return base::fail(
                fmt::format("the package {} cannot be read: {}", package.string(), base::text(fd.error())));
        std::vector<std::byte> buffer(1 << 20);
        for (;;) {
            auto n = base::read_some(fd->get(), buffer);
            if (!n)
                return base::fail(
                    fmt::format("the package {} cannot be read: {}", package.string(), base::text(n.error())));
            if (*n == 0) break;
            feed(v, std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
        }
    }
    return finish(v, package);
}

} // namespace shell::minisign
