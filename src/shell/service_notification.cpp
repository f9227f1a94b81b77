// The notification service's page commands: notifications shown through the
// desktop's notification service on the session bus, the ones still shown,
// and a click on one reported to the pages as an event. The commands that
// only phones have answer as a desktop does.
#include "shell/notifications.hpp"
#include "shell/service_commands.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace shell::services {
namespace {

namespace notify = notifications;

constexpr std::string_view action_event = "notification://action-performed";
constexpr std::string_view action_listener = "actionPerformed";
constexpr std::size_t max_ids = notify::max_remembered;

// What the service keeps for the application.
struct PageNotifications {
    std::mutex mutex;
    std::shared_ptr<notify::Client> client; // made at the first call
    std::shared_ptr<std::atomic<bool>> reporting = std::make_shared<std::atomic<bool>>(false);
};

// {"id":1,"title":"…","body":"…"}, and the action's id after them for a click.
std::string shown_json(const notify::Shown& s, std::optional<std::string_view> action = std::nullopt) {
    std::string out = fmt::format(R"({{"id":{},"title":)", s.id);
    json::append_quoted(out, s.title);
    out += R"(,"body":)";
    json::append_quoted(out, s.body);
    if (action) {
        out += R"(,"actionId":)";
        json::append_quoted(out, *action);
    }
    return out + "}";
}

std::shared_ptr<notify::Client> client_of(const AppHandle& app) {
    auto page = app_state<PageNotifications>(app);
    std::lock_guard lock(page->mutex);
    if (!page->client) {
        // The client must not hold the application: it lives in the application's state.
        std::weak_ptr<AppCore> weak_app = app.core;
        auto on_action = [weak_app, reporting = page->reporting](const notify::Shown& s, const std::string& action) {
            auto core = weak_app.lock();
            if (core && *reporting) (void)emit(AppHandle{core}, action_event, shown_json(s, action));
        };
        page->client = notify::make_client({}, std::move(on_action));
    }
    return page->client;
}

// An icon as the service takes it: a themed icon's name or a URI; a path becomes a file URI.
base::Result<std::string> icon_arg(const Call& call) {
    auto icon = TRY(arg_optional_text(call.invoke, "icon", notify::max_icon_bytes));
    if (!icon || !icon->starts_with('/')) return icon.value_or("");
    gchar* uri = g_filename_to_uri(icon->c_str(), nullptr, nullptr);
    if (!uri) return base::fail(invalid_args("icon", call.invoke.name, "not a path the desktop can name"));
    std::string out = uri;
    g_free(uri);
    return out;
}

Answer notify_command(const Call& call) {
    auto title = TRY(arg_text(call.invoke, "title", notify::max_title_bytes));
    auto body = TRY(arg_optional_text(call.invoke, "body", notify::max_body_bytes));
    notify::Notification n = notify::make(call.invoke.app, std::move(title), body.value_or(""));
    n.icon = TRY(icon_arg(call));
    n.clickable = true;
    auto id = TRY(notify::show(*client_of(call.invoke.app), n));
    return json_answer(std::to_string(id));
}

Answer is_permission_granted(const Call& call) {
    return json_answer(notify::service_available(*client_of(call.invoke.app)) ? "true" : "false");
}

Answer permission_state(const Call& call) {
    return json_answer(notify::service_available(*client_of(call.invoke.app)) ? R"("granted")" : R"("denied")");
}

Answer active_command(const Call& call) {
    std::string out = "[";
    for (const auto& s : notify::active(*client_of(call.invoke.app))) {
        if (out.size() > 1) out += ',';
        out += shown_json(s);
    }
    return json_answer(out + "]");
}

base::Result<std::vector<std::uint32_t>> ids_arg(const Call& call) {
    const json::Value* v = TRY(arg_value(call.invoke, "ids", true));
    if (!v->is_array() || v->array.size() > max_ids)
        return base::fail(invalid_args("ids", call.invoke.name,
                                       fmt::format("expected a list of at most {} notification ids", max_ids)));
    std::vector<std::uint32_t> ids;
    for (const auto& id : v->array) {
        auto n = json::as_u64(id);
        if (!n) return base::fail(invalid_args("ids", call.invoke.name, n.error()));
        if (*n > UINT32_MAX) return base::fail(invalid_args("ids", call.invoke.name, "a notification id past 2^32-1"));
        ids.push_back(static_cast<std::uint32_t>(*n));
    }
    return ids;
}

Answer remove_command(const Call& call) {
    auto ids = TRY(ids_arg(call));
    TRY(notify::close(*client_of(call.invoke.app), ids));
    return null_answer();
}

Answer register_listener(const Call& call) {
    auto event = TRY(arg_text(call.invoke, "event", 64));
    if (event != action_listener)
        return base::fail(fmt::format("the notification event {} is not raised on this platform; {} is",
                                      json::debug_quote(event), action_listener));
    app_state<PageNotifications>(call.invoke.app)->reporting->store(true);
    return null_answer();
}

Answer empty_list(const Call&) { return json_answer("[]"); }

// What only phones have.
Answer no_channels(const Call&) { return base::fail("notification channels are not available on this platform"); }
Answer no_batches(const Call&) { return base::fail("notification batches are not available on this platform"); }
Answer no_action_types(const Call&) {
    return base::fail("notification action types are not available on this platform");
}

constexpr Binding bindings[] = {
    {"plugin:notification|batch", RunOn::ui_thread, no_batches},
    {"plugin:notification|cancel", RunOn::blocking, remove_command},
    {"plugin:notification|check_permissions", RunOn::blocking, permission_state},
    {"plugin:notification|create_channel", RunOn::ui_thread, no_channels},
    {"plugin:notification|delete_channel", RunOn::ui_thread, no_channels},
    {"plugin:notification|get_active", RunOn::ui_thread, active_command},
    {"plugin:notification|get_pending", RunOn::ui_thread, empty_list},
    {"plugin:notification|is_permission_granted", RunOn::blocking, is_permission_granted},
    {"plugin:notification|list_channels", RunOn::ui_thread, empty_list},
    {"plugin:notification|notify", RunOn::blocking, notify_command},
    {"plugin:notification|permission_state", RunOn::blocking, permission_state},
    {"plugin:notification|register_action_types", RunOn::ui_thread, no_action_types},
    {"plugin:notification|register_listener", RunOn::ui_thread, register_listener},
    {"plugin:notification|remove_active", RunOn::blocking, remove_command},
    {"plugin:notification|request_permission", RunOn::blocking, permission_state},
    {"plugin:notification|show", RunOn::blocking, notify_command},
};

} // namespace

std::span<const Binding> notification_bindings() { return bindings; }

} // namespace shell::services
