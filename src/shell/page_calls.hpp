#pragma once
// Reading page calls off the wire, and deciding which page a call comes from.
#include "shell/shell.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The frame a page-API token was made for, as the shell's own script saw it.
struct FrameToken {
    std::string token;
    bool top = false;
    std::string url;
    std::string origin; // of url, worked out once
};

// "1\n<token>\n<address>" from the shell's own script world: top frame or not,
// the document's token, its address.
std::optional<FrameToken> parse_frame_registration(std::string_view message);

struct PageCall {
    std::string token;
    std::string name;
    InvokeBody body;
};

// Bounds on a page call, checked before it is read: the whole message, how
// deep its JSON nests and how many values it holds.
inline constexpr size_t max_page_call_bytes = 16 * 1024 * 1024;
inline constexpr size_t max_page_call_depth = 64;
inline constexpr size_t max_page_call_values = 100'000;

// "<token>\n{"name": ..., "args": {...}}" or with "bytes": base64 in place of args.
base::Result<PageCall> parse_page_call(std::string_view message);

// The address whose grants apply to a call: the top-level document's
// address as the shell knows it. Nothing (refused) for an unknown token, for
// a token of another origin than the top document (a stale one, or a frame
// embedded from elsewhere).
std::optional<std::string> call_page_url(const std::deque<FrameToken>& tokens, std::string_view token,
                                         std::string_view committed_top_url, std::string_view committed_top_origin);

} // namespace shell
