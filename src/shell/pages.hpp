#pragma once
// Serving the built-in pages: look-up, decompression, and the content
// security policy sent with each page.
#include "manifest/pages.hpp"
#include "manifest/settings.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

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
const manifest::EmbeddedPage* find_page(const manifest::EmbeddedPages& pages, std::string_view request_path);

base::Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// The policy for one page: the settings' directives, the page's script hashes
// (and the global ones) in script-src, one nonce source in style-src for every
// nonce in `style_nonces`; a directive that receives sources gets 'self' when
// it lacks it.
std::string page_csp(std::span<const manifest::CspDirective> policy, std::span<const std::string_view> script_hashes,
                     std::span<const std::uint64_t> style_nonces);

// Decompresses the page for the request path, replaces every nonce
// placeholder by a fresh number from `random` and builds the policy.
base::Result<ServedPage> serve_page(const manifest::EmbeddedPages& pages, std::span<const manifest::CspDirective> policy,
                              std::string_view request_path, const std::function<std::uint64_t()>& random);

} // namespace shell
