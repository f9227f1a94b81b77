#pragma once
// HTTPS GET with libcurl, for the update feed and the package download.
// Only https is fetched, redirects included; certificates are checked against
// the system's store (or a given CA file); the standard proxy variables
// (https_proxy, all_proxy, no_proxy, ...) apply as libcurl reads them.
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell::http {

struct Options {
    std::filesystem::path ca_file; // empty: the system's certificate store
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds total_timeout = std::chrono::minutes(30);
    // A transfer slower than low_speed_bytes per second for low_speed_time ends.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{60};
    std::uint64_t max_body_bytes = std::uint64_t{1} << 30;
    long max_redirects = 5;
    // Nothing: the proxy variables decide; "": no proxy; else the proxy to use.
    std::optional<std::string> proxy;
};

// One piece of the body, with the length the server announced (Content-Length)
// when it did. An error stops the transfer and becomes get's error.
using OnPiece = std::function<base::Result<void>(std::string_view piece, std::optional<std::uint64_t> total)>;

// GETs `url` and returns the final HTTP status. The body is passed to
// `on_piece` only for a 2xx status; other answers end after their headers.
// Errors name the address and what failed, e.g. "GET https://x/y failed:
// Timeout was reached (...)", or "the answer from https://x/y is larger than
// N bytes".
base::Result<long> get(const std::string& url, const OnPiece& on_piece, const Options& options = {});

struct Response {
    long status = 0;
    std::string body; // for a 2xx status
};

// get, with the body held whole.
base::Result<Response> get_body(const std::string& url, const Options& options = {});

} // namespace shell::http
