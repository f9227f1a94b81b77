// Fuzzes the URL reader. Besides not crashing: an accepted URL's href is
// printable ASCII (everything else is percent-encoded), and reading the href
// again gives the same URL and the same href.
#include "fuzz_support.hpp"
#include "shell/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using fuzz::require;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = shell::parse_url(input);
    if (!url) return 0;
    const std::string href = shell::serialize(*url);
    require(href.starts_with(url->scheme + ":"));
    for (unsigned char c : href) require(c >= 0x20 && c <= 0x7E);
    if (href.size() > shell::max_url_length) return 0; // encoding may grow it past the input bound
    const auto again = shell::parse_url(href);
    require(again.has_value());
    require(*again == *url);
    require(shell::serialize(*again) == href);
    return 0;
}
