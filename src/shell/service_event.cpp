// The event service: the program's emit and listen, the page's listen,
// unlisten, emit and emit_to, and the delivery of events to pages.
#include "shell/events.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"

namespace shell {
namespace {

constexpr std::string_view listen_key = "plugin:event|listen";

// Hands the event to the listening documents of the window, if the window's
// committed address may call the event service now.
void deliver_to_window(Backend* b, WindowEntry& e, std::string_view event, std::string_view payload) {
    auto documents = events::listening_documents(e.listeners, e.tokens, event);
    if (documents.empty() || !gtk::may_call(b, e, listen_key)) return;
    for (const auto& document : documents) {
        const std::string script = events::delivery_script(document, event, payload);
        webkit_web_view_evaluate_javascript(e.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

void run_app_listeners(const AppHandle& app, std::string_view event, const std::string& payload) {
    for (const auto& handler : events::handlers_for(app.core->services->listeners, event)) handler(payload);
}

// On the UI thread: the application's listeners, then every window's pages.
void deliver_everywhere(Backend* b, const std::string& event, const std::string& payload) {
    if (b->exiting) return;
    run_app_listeners(b->app, event, payload);
    for (auto& [label, e] : b->windows) deliver_to_window(b, *e, event, payload);
}

WindowEntry* entry_of(const Window& w) {
    Backend* b = w.app.core->backend;
    if (!b) return nullptr;
    auto it = b->windows.find(w.label);
    return it == b->windows.end() ? nullptr : it->second;
}

// ---- the page's commands (on the UI thread) --------------------------------------------

base::Result<std::string> event_arg(const services::Call& call) {
    auto event = TRY(services::arg_text(call.invoke, "event", events::max_name_bytes));
    if (auto checked = events::check_name(event); !checked)
        return base::fail(services::invalid_args("event", call.invoke.name, checked.error()));
    return event;
}

base::Result<std::string> payload_arg(const services::Call& call) {
    const json::Value* value = TRY(services::arg_value(call.invoke, "payload", false));
    std::string payload = value ? json::dump(*value) : "null";
    if (auto checked = events::check_payload(payload); !checked)
        return base::fail(services::invalid_args("payload", call.invoke.name, checked.error()));
    return payload;
}

services::Answer listen_command(const services::Call& call) {
    auto event = TRY(event_arg(call));
    // Events are handed to the top document: a frame would never see them.
    if (!call.top_document) return base::fail("only the top document of a window can listen to events");
    WindowEntry* e = entry_of(call.invoke.window);
    if (!e) return base::fail("the window of the call is gone");
    TRY(events::add_page_listener(e->listeners, e->tokens, call.document, event));
    return services::null_answer();
}

services::Answer unlisten_command(const services::Call& call) {
    auto event = TRY(event_arg(call));
    if (WindowEntry* e = entry_of(call.invoke.window)) events::remove_page_listener(e->listeners, call.document, event);
    return services::null_answer();
}

services::Answer emit_command(const services::Call& call) {
    auto event = TRY(event_arg(call));
    auto payload = TRY(payload_arg(call));
    if (Backend* b = call.invoke.app.core->backend) deliver_everywhere(b, event, payload);
    return services::null_answer();
}

services::Answer emit_to_command(const services::Call& call) {
    auto target = TRY(services::arg_window(call.invoke, "target"));
    auto event = TRY(event_arg(call));
    auto payload = TRY(payload_arg(call));
    if (WindowEntry* e = entry_of(target)) deliver_to_window(e->backend, *e, event, payload);
    return services::null_answer();
}

constexpr services::Binding bindings[] = {
    {"plugin:event|emit", services::RunOn::ui_thread, emit_command},
    {"plugin:event|emit_to", services::RunOn::ui_thread, emit_to_command},
    {listen_key, services::RunOn::ui_thread, listen_command},
    {"plugin:event|unlisten", services::RunOn::ui_thread, unlisten_command},
};

} // namespace

std::span<const services::Binding> services::event_bindings() { return bindings; }

// ---- the program's side ---------------------------------------------------------------

base::Result<void> emit(const AppHandle& app, std::string_view event, std::string json_payload) {
    TRY(events::check_name(event));
    TRY(events::check_payload(json_payload));
    Backend* b = app.core->backend;
    if (!b) {
        run_app_listeners(app, event, json_payload);
        return {};
    }
    gtk::post_to_ui(
        [b, event = std::string(event), payload = std::move(json_payload)] { deliver_everywhere(b, event, payload); });
    return {};
}

std::uint64_t listen(const AppHandle& app, std::string_view event, EventHandler handler) {
    return events::add(app.core->services->listeners, event, std::move(handler));
}

void unlisten(const AppHandle& app, std::uint64_t listener) { events::remove(app.core->services->listeners, listener); }

} // namespace shell
