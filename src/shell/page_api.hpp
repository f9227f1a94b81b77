#pragma once
// The page API: how a page calls the shell, end to end.
//
//  1. The page calls window.__ZANFER__.invoke(name, args) (js/core.js). It
//     posts "<token>\n{"name": ..., "args": {...}}" (or "bytes": base64 for
//     a byte body) to the message handler "zanfer" and returns a Promise.
//  2. The token comes from js/bridge.js, which runs before any page script in
//     the shell's own script world, where page scripts cannot reach. It makes
//     a random token per document, registers "<1 top|0 frame>\n<token>\n
//     <address>" with the shell over the handler "zanfer_frame" (and
//     "x\n<token>" when the document goes away), and hands the token to
//     core.js through a document event.
//  3. The message handler (webkit_bridge.cpp) reads the call within its
//     bounds (parse_page_call) and finds its token (call_page_url): an
//     unknown token, or one of another origin than the top document, is
//     refused.
//  4. The access check (access.hpp) weighs the top document's committed
//     address and the window label against the access record; the answer
//     for a name the record lists is remembered until the next commit.
//  5. The handler: a "plugin:" service command goes to its binding
//     (service_commands.hpp), which runs it on the UI thread or as a task;
//     a key without a binding is refused as not supported by this build.
//     The rest go to the builder's invoke handler. Either way the call's
//     Responder settles it exactly once, from any thread.
//  6. The reply, on the UI thread: a resolved call's JSON text goes to the
//     page as text and core.js reads it with JSON.parse in the page's world
//     (a value built in the shell would lose its key order on the way), so
//     it becomes the promise's value; bytes go as "b" and base64, which
//     core.js makes a Uint8Array; a rejected call's error text becomes its
//     rejection.
//
// Events travel the other way (service_event.cpp): the shell evaluates a
// call of window.__ZANFER__.__event in each listening document, with the
// document's token and the payload's JSON text, and core.js hands the parsed
// payload to the handlers that window.__ZANFER__.listen registered.
//
// js/service.js adds one namespace per service over the core invoke:
// window.__ZANFER__["<service>"].invoke(command, args) calls
// "plugin:<service>|<command>".
#include "shell/settings.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The scripts in src/shell/js, embedded byte for byte at build time.
namespace js {
extern const std::string_view bridge;  // runs in bridge_world
extern const std::string_view core;    // window.__ZANFER__
extern const std::string_view service; // "@NAME@" stands for the service's name
} // namespace js

// The script world of the bridge.
inline constexpr std::string_view bridge_world = "zanfer";

struct PageApiScript {
    std::string_view service; // "core" first, then the services
    std::string source;
};

// The page-API scripts every document gets before its own: the core, then
// one per service in the settings' order; none when the settings turn the
// page API off.
std::vector<PageApiScript> page_api_scripts(const AppSettings& settings);

} // namespace shell
