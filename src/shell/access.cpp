#include "shell/access.hpp"

#include <algorithm>
#include <cctype>

namespace shell {

std::string url_origin(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return {};
    auto rest = url.substr(colon + 3);
    auto end = rest.find_first_of("/?#");
    std::string origin(url.substr(0, colon + 3));
    origin += rest.substr(0, end);
    std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
    return origin;
}

AccessCheck make_access_check(const manifest::Context&) {
    return [](std::string_view, std::string_view, std::string_view) { return true; };
}

} // namespace shell
