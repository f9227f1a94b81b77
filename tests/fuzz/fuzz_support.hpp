#pragma once
// What the fuzz targets share: a property that must hold, and inputs cut
// into several texts.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Ends the run as a finding when a property does not hold.
inline void require(bool ok) {
    if (!ok) std::abort();
}

// The input cut at each 0xFF byte, which never occurs in UTF-8, into the
// texts a target feeds to one call.
inline std::vector<std::string> split_at_ff(std::string_view input) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = input.find('\xFF', start);
        parts.emplace_back(input.substr(start, end == std::string_view::npos ? input.size() - start : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

} // namespace fuzz
