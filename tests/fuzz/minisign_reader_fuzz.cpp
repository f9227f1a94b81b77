// Fuzzes the minisign key and signature file readers, with the input both as
// the base64 text a feed carries and as the file text behind it. Besides not
// crashing: what reads never verifies a package it was not made for, even
// with the key id made to match.
#include "fuzz_support.hpp"
#include "shell/minisign.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ms = shell::minisign;

namespace {

using fuzz::require;

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

// The shipped update key.
const ms::PublicKey& update_key() {
    static const ms::PublicKey key =
        ms::read_public_key(
            "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkNDOTBDNTVDNzA1REIxNwpSV1FYMndYSFZRekpi"
            "Rk13N2xEaGJRQW9iVkpLckNHT1FWMkhCZG4wUnVJWVdJQ1RmdENzcjJaeAo=")
            .value();
    return key;
}

void check(std::string_view base64_text) {
    if (auto key = ms::read_public_key(base64_text); !key) require(!key.error().empty());
    auto sig = ms::read_signature(base64_text);
    if (base64_text.size() > ms::MAX_SIGNATURE_TEXT_BYTES) require(!sig);
    if (!sig) {
        require(sig.error().starts_with("the signature file is malformed: "));
        return;
    }
    require(sig->trusted_comment.find('\n') == std::string::npos);
    ms::PublicKey key = update_key();
    key.key_id = sig->key_id; // past the key id check, to the signatures
    auto v = ms::start(key, *sig);
    require(v.has_value());
    ms::feed(*v, "a package nobody signed");
    require(!ms::finish(*v, "/nonexistent/zanfer-fuzz-package"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    if (size <= ms::MAX_SIGNATURE_TEXT_BYTES) check(base64(input));
    return 0;
}
