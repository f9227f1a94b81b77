#include "shell/deep_link.hpp"

#include <string_view>

namespace shell {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

bool starts_with_scheme(std::string_view arg, std::string_view scheme) {
    if (scheme.empty() || arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (lower(arg[i]) != lower(scheme[i])) return false;
    return true;
}

} // namespace

std::vector<std::string> deep_link_args(std::span<const std::string> args, std::span<const std::string> schemes) {
    std::vector<std::string> links;
    for (const std::string& arg : args) {
        for (const std::string& scheme : schemes) {
            if (starts_with_scheme(arg, scheme)) {
                links.push_back(arg);
                break;
            }
        }
    }
    return links;
}

} // namespace shell
