#include "shell/events.hpp"

#include "shell/json.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace shell::events {
namespace {

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
}

bool is_live(const FrameTokens& live, std::string_view document) {
    return std::any_of(live.live.begin(), live.live.end(), [&](const FrameToken& t) { return t.token == document; });
}

} // namespace

base::Result<void> check_name(std::string_view name) {
    if (name.empty()) return base::fail("the event name is empty");
    if (name.size() > max_name_bytes)
        return base::fail(fmt::format("the event name is longer than {} bytes", max_name_bytes));
    if (!std::all_of(name.begin(), name.end(), name_character))
        return base::fail("the event name may hold only letters, digits and \"-\", \"/\", \":\", \"_\"");
    return {};
}

base::Result<void> check_payload(std::string_view json_payload) {
    if (json_payload.size() > max_payload_bytes)
        return base::fail(fmt::format("the event payload is larger than {} bytes", max_payload_bytes));
    if (auto parsed = json::parse(json_payload); !parsed)
        return base::fail("the event payload is no valid JSON: " + parsed.error());
    return {};
}

std::uint64_t add(AppListeners& all, std::string_view event, EventHandler handler) {
    std::lock_guard lock(all.mutex);
    const std::uint64_t id = all.next_id++;
    all.listeners.push_back({id, std::string(event), std::move(handler)});
    return id;
}

void remove(AppListeners& all, std::uint64_t id) {
    std::lock_guard lock(all.mutex);
    std::erase_if(all.listeners, [&](const AppListener& l) { return l.id == id; });
}

std::vector<EventHandler> handlers_for(AppListeners& all, std::string_view event) {
    std::lock_guard lock(all.mutex);
    std::vector<EventHandler> out;
    for (const auto& l : all.listeners)
        if (l.event == event) out.push_back(l.handler);
    return out;
}

base::Result<void> add_page_listener(PageListeners& listeners, const FrameTokens& live, std::string_view document,
                                     std::string_view event) {
    auto& entries = listeners.entries;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const PageListener& l) { return l.document == document && l.event == event; });
    if (it != entries.end()) {
        ++it->count;
        return {};
    }
    if (entries.size() >= max_window_listeners)
        std::erase_if(entries, [&](const PageListener& l) { return !is_live(live, l.document); });
    if (entries.size() >= max_window_listeners)
        return base::fail(fmt::format("the window listens for more than {} events already", max_window_listeners));
    entries.push_back({std::string(document), std::string(event), 1});
    return {};
}

void remove_page_listener(PageListeners& listeners, std::string_view document, std::string_view event) {
    auto& entries = listeners.entries;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const PageListener& l) { return l.document == document && l.event == event; });
    if (it != entries.end() && --it->count == 0) entries.erase(it);
}

std::vector<std::string> listening_documents(const PageListeners& listeners, const FrameTokens& live,
                                             std::string_view event) {
    std::vector<std::string> out;
    for (const auto& l : listeners.entries)
        if (l.event == event && is_live(live, l.document)) out.push_back(l.document);
    return out;
}

std::string delivery_script(std::string_view document, std::string_view event, std::string_view json_payload) {
    // The payload goes as text that the page API reads with JSON.parse, as it
    // reads answers: a script literal would read some JSON otherwise (a
    // "__proto__" key). An expression only: the page's globals stay its own.
    std::string script = "window.__ZANFER__&&window.__ZANFER__.__event&&window.__ZANFER__.__event(";
    json::append_quoted(script, document);
    script += ',';
    json::append_quoted(script, event);
    script += ',';
    json::append_quoted(script, json_payload);
    script += ");";
    return script;
}

} // namespace shell::events
