#include "shell/page_calls.hpp"

#include "shell/access.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace shell {
namespace {

// Whether JSON text stays within the depth and value bounds, counting the
// brackets and commas outside strings, before the reader builds a tree.
bool within_json_bounds(std::string_view text) {
    size_t depth = 0, values = 1;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_page_call_depth || ++values > max_page_call_values) return false;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if (c == ',') {
            if (++values > max_page_call_values) return false;
        }
    }
    return true;
}

} // namespace

std::optional<FrameToken> parse_frame_registration(std::string_view message) {
    auto first = message.find('\n');
    if (first != 1 || (message[0] != '0' && message[0] != '1')) return std::nullopt;
    auto second = message.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    FrameToken t{std::string(message.substr(first + 1, second - first - 1)), message[0] == '1',
                 url_origin(message.substr(second + 1))};
    if (t.token.size() != 32 || t.origin.size() > max_frame_origin_bytes) return std::nullopt;
    return t;
}

std::optional<std::string> parse_frame_departure(std::string_view message) {
    if (message.size() != 34 || !message.starts_with("x\n")) return std::nullopt;
    return std::string(message.substr(2));
}

void add_frame_token(FrameTokens& tokens, FrameToken token) {
    drop_frame_token(tokens, token.token);
    tokens.live.push_back(std::move(token));
    if (tokens.live.size() <= max_live_frame_tokens) return;
    auto& live = tokens.live;
    auto victim = std::find_if(live.begin(), live.end(), [](const FrameToken& t) { return !t.top; });
    if (victim == live.end()) {
        // Only top documents: all but the newest may go, the oldest first.
        victim = live.begin();
    }
    live.erase(victim);
}

void drop_frame_token(FrameTokens& tokens, std::string_view token) {
    std::erase_if(tokens.live, [&](const FrameToken& t) { return t.token == token; });
}

base::Result<PageCall> parse_page_call(std::string_view message) {
    if (message.size() > max_page_call_bytes) return base::fail("page call larger than 16 MiB");
    auto nl = message.find('\n');
    if (nl == std::string_view::npos) return base::fail("invalid page call");
    PageCall call{std::string(message.substr(0, nl)), {}, {}};
    auto text = message.substr(nl + 1);
    if (!within_json_bounds(text)) return base::fail("page call nested too deeply or holding too many values");
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return base::fail("invalid page call");
    json::Value args;
    args.kind = json::Value::Kind::object;
    std::optional<std::string> bytes;
    for (auto& m : parsed->object) {
        if (m.key == "name" && m.value.is_string()) call.name = std::move(m.value.string);
        else if (m.key == "args") args = std::move(m.value);
        else if (m.key == "bytes" && m.value.is_string()) bytes = std::move(m.value.string);
    }
    if (bytes) {
        gsize len = 0;
        // GLib alone, not the toolkit, so the reader builds for the fuzzer too.
        std::unique_ptr<guchar, decltype(&g_free)> raw{g_base64_decode(bytes->c_str(), &len), g_free};
        call.body.data = Bytes(raw.get(), raw.get() + len);
    } else {
        call.body.data = std::move(args);
    }
    return call;
}

bool is_top_document(const FrameTokens& tokens, std::string_view token) {
    auto& live = tokens.live;
    auto it = std::find_if(live.rbegin(), live.rend(), [&](const FrameToken& t) { return t.token == token; });
    return it != live.rend() && it->top;
}

std::string bytes_reply_text(const Bytes& bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> encoded{g_base64_encode(bytes.data(), bytes.size()), g_free};
    return "b" + std::string(encoded.get());
}

std::optional<std::string> call_page_url(const FrameTokens& tokens, std::string_view token,
                                         std::string_view committed_top_url, std::string_view committed_top_origin) {
    if (token.empty() || committed_top_origin.empty()) return std::nullopt;
    auto& live = tokens.live;
    auto it = std::find_if(live.rbegin(), live.rend(), [&](const FrameToken& t) { return t.token == token; });
    if (it == live.rend() || it->origin != committed_top_origin) return std::nullopt;
    return std::string(committed_top_url);
}

} // namespace shell
