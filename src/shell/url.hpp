#pragma once
// URLs with a non-special scheme (our deep links, "zanfer://open/patient?id=7"),
// read and written back the way the WHATWG URL Standard's basic URL parser and
// serialiser do, so what reaches the page is the href a browser would give.
// Special schemes (http, https, ws, wss, ftp, file) are refused: they never
// come this way, and they need host rules (IDNA, IPv4) this reader leaves out.
// Pure code: the fuzz target builds it on its own.
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One parsed URL. Every text is as it appears in the href: percent-encoded,
// never decoded.
struct Url {
    std::string scheme; // lower case, without the ":"
    std::string username;
    std::string password;
    // Absent for "zanfer:x" and "zanfer:/x"; "" for "zanfer:///x"; an IPv6
    // address is kept in its written-back form with its brackets.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // The segments of a path after a host or a leading "/"...
    std::vector<std::string> path;
    // ...or, with no "/" after the scheme ("zanfer:abc"), the whole path as one text.
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const Url&) const = default;
};

// Longer input is refused before it is looked at.
inline constexpr std::size_t max_url_length = 32 * 1024;

// The error says what is wrong, e.g. "invalid URL: the port is out of range".
base::Result<Url> parse_url(std::string_view text);

// The href.
std::string serialize(const Url& url);

} // namespace shell
