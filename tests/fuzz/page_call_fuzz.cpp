// Any message a page sends either reads as a call within the page-call bounds
// or is refused; a call's JSON arguments write back to text that reads as the
// same arguments. The frame messages of the shell's own script world are read
// from the same bytes: a token they yield is one a document could have made.
#include "fuzz_support.hpp"
#include "shell/page_calls.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using fuzz::require;

void check_call(std::string_view message) {
    auto call = shell::parse_page_call(message);
    if (!call) return;
    require(message.size() <= shell::max_page_call_bytes);
    require(message.substr(0, message.find('\n')) == call->token);
    if (const shell::json::Value* args = call->body.object()) {
        const std::string written = shell::json::dump(*args);
        auto again = shell::json::parse(written);
        require(again && shell::json::dump(*again) == written);
    }
}

void check_frame_messages(std::string_view message) {
    if (auto token = shell::parse_frame_registration(message)) {
        require(token->token.size() == 32 && token->origin.size() <= shell::max_frame_origin_bytes);
        shell::FrameTokens tokens;
        shell::add_frame_token(tokens, *token);
        shell::drop_frame_token(tokens, token->token);
        require(tokens.live.empty());
    }
    if (auto gone = shell::parse_frame_departure(message)) require(gone->size() == 32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    check_call(message);
    check_frame_messages(message);
    return 0;
}
