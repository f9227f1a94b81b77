#pragma once
// The built-in pages: the embedded page table, and serving from it (look-up,
// decompression, and the content security policy sent with each page).
#include "shell/settings.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// Each built-in page compressed with Brotli, with the content-security-policy
// hash sources of its inline scripts.
struct EmbeddedPage {
    std::string_view path; // "/index.html"
    std::span<const std::uint8_t> compressed;
    std::span<const std::string_view> script_hashes; // "'sha256-...'"
};

struct EmbeddedPages {
    std::span<const EmbeddedPage> pages;
    std::span<const std::string_view> global_script_hashes;
};

// The program's page table, generated at build time by tools/pagegen from
// the front-end directory and linked in on its own (zanfer_pages), so a
// test build can carry another table.
EmbeddedPages embedded_pages();

// The text in a page that each serve replaces with a fresh nonce.
inline constexpr std::string_view style_nonce_placeholder = "__ZANFER_STYLE_NONCE__";

struct ServedPage {
    std::string path; // the table entry that answered
    std::string html;
    std::string csp;
};

// The table entry for a request path: the path unchanged, then with ".html",
// then with "/index.html"; an empty path means "index.html"; anything else
// gets the start page.
const EmbeddedPage* find_page(const EmbeddedPages& pages, std::string_view request_path);

base::Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// The policy for one page: the settings' directives, the page's script hashes
// (and the global ones) in script-src, one nonce source in style-src for every
// nonce in `style_nonces`; a directive that receives sources gets 'self' when
// it lacks it.
std::string page_csp(std::span<const CspDirective> policy, std::span<const std::string_view> script_hashes,
                     std::span<const std::uint64_t> style_nonces);

// Decompresses the page for the request path, replaces every nonce
// placeholder by a fresh number from `random` and builds the policy.
base::Result<ServedPage> serve_page(const EmbeddedPages& pages, std::span<const CspDirective> policy,
                                    std::string_view request_path, const std::function<std::uint64_t()>& random);

} // namespace shell
