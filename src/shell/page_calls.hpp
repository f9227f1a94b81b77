#pragma once
// Reading page calls off the wire, and deciding which page a call comes from.
#include "shell/shell.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The document a page-API token was made for, as the shell's own script saw it.
struct FrameToken {
    std::string token;
    bool top = false;
    std::string origin; // of the document's address
};

// An origin longer than this is no origin a grant names; its document gets
// no token.
inline constexpr size_t max_frame_origin_bytes = 1024;

// "1\n<token>\n<address>" from the shell's own script world when a document
// starts (or comes back from the back-forward cache): top frame or not, the
// document's token, its address.
std::optional<FrameToken> parse_frame_registration(std::string_view message);
// "x\n<token>" from the same script when the document goes away: its token.
std::optional<std::string> parse_frame_departure(std::string_view message);

// The tokens of a view's live documents, oldest first. A token goes when its
// document does; past the bound the oldest frame's token goes first, and the
// newest top document's token never.
struct FrameTokens {
    std::deque<FrameToken> live;
};
inline constexpr size_t max_live_frame_tokens = 4096;
void add_frame_token(FrameTokens& tokens, FrameToken token);
void drop_frame_token(FrameTokens& tokens, std::string_view token);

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

// Whether the token is a live top-level document's.
bool is_top_document(const FrameTokens& tokens, std::string_view token);

// A call resolved with bytes reaches the page as text: "b" and the bytes in
// base64, which no JSON answer can begin with; the page API makes a
// Uint8Array of it.
std::string bytes_reply_text(const Bytes& bytes);

// The address whose grants apply to a call: the top-level document's
// address as the shell knows it. Nothing (refused) for an unknown token, for
// a token of another origin than the top document (a stale one, or a frame
// embedded from elsewhere).
std::optional<std::string> call_page_url(const FrameTokens& tokens, std::string_view token,
                                         std::string_view committed_top_url, std::string_view committed_top_origin);

} // namespace shell
