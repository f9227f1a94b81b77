#pragma once
// The embedded page table: each built-in page compressed with Brotli, with the
// content-security-policy hash sources of its inline scripts.
#include <cstdint>
#include <span>
#include <string_view>

namespace manifest {

struct EmbeddedPage {
    std::string_view path; // "/index.html"
    std::span<const std::uint8_t> compressed;
    std::span<const std::string_view> script_hashes; // "'sha256-...'"
};

struct EmbeddedPages {
    std::span<const EmbeddedPage> pages;
    std::span<const std::string_view> global_script_hashes;
};

// Generated at build time from the front-end directory.
EmbeddedPages embedded_pages();

} // namespace manifest
