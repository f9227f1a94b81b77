#pragma once
// Events, the parts without a toolkit: which names and payloads are taken,
// the application's own listeners, and the record of which documents of a
// window listen for which events. service_event.cpp carries events to pages.
#include "shell/page_calls.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell::events {

inline constexpr std::size_t max_name_bytes = 256;
inline constexpr std::size_t max_payload_bytes = 1 << 20;
// Distinct (document, event) pairs one window keeps listeners for.
inline constexpr std::size_t max_window_listeners = 4096;

// A name is 1 to max_name_bytes of ASCII letters, digits, "-", "/", ":", "_".
base::Result<void> check_name(std::string_view name);
// A payload is valid JSON of at most max_payload_bytes.
base::Result<void> check_payload(std::string_view json_payload);

// ---- the application's own listeners ---------------------------------------------
struct AppListener {
    std::uint64_t id;
    std::string event;
    EventHandler handler;
};

struct AppListeners {
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::vector<AppListener> listeners;
};

std::uint64_t add(AppListeners& all, std::string_view event, EventHandler handler);
void remove(AppListeners& all, std::uint64_t id);
// The handlers for the event, copied out so that they run without the lock
// (and may add or remove listeners).
std::vector<EventHandler> handlers_for(AppListeners& all, std::string_view event);

// ---- pages ------------------------------------------------------------------------
// How many listeners a document of the window has for an event. A document is
// named by its page-API token; its entries stay while it is away (in the
// back-forward cache it may come back with its listeners) and make room for
// new ones only when the window's bound is reached.
struct PageListener {
    std::string document;
    std::string event;
    std::uint64_t count = 0;
};

struct PageListeners {
    std::vector<PageListener> entries;
};

// Counts one listener more; when the window is full, the entries of
// documents that are not live go first, and a window still full refuses.
base::Result<void> add_page_listener(PageListeners& listeners, const FrameTokens& live, std::string_view document,
                                     std::string_view event);
// Counts one listener less; nothing happens for one the document does not have.
void remove_page_listener(PageListeners& listeners, std::string_view document, std::string_view event);
// The live documents that listen for the event, in the order they first did.
std::vector<std::string> listening_documents(const PageListeners& listeners, const FrameTokens& live,
                                             std::string_view event);

// The script that hands the event to one document's listeners: the page API
// in the page runs them when the token is its own, with the payload read
// from its JSON text.
std::string delivery_script(std::string_view document, std::string_view event, std::string_view json_payload);

} // namespace shell::events
