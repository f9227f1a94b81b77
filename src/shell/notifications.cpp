#include "shell/notifications.hpp"

#include "base/unicode.hpp"
#include "shell/gdbus_bus.hpp"
#include "shell/glib_ptr.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <mutex>

namespace shell::notifications {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";
constexpr std::size_t max_action_bytes = 256;

// Valid UTF-8 (D-Bus refuses anything else), at most `limit` bytes, cut
// between characters.
std::string bounded(std::string_view text, std::size_t limit) {
    std::string valid = ::text::from_utf8_lossy(text);
    if (valid.size() <= limit) return valid;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80) --end;
    valid.resize(end);
    return valid;
}

base::Result<GObjectPtr<GDBusConnection>> connect(const Options& o) {
    auto connection = connect_bus(o.bus_address.value_or(""));
    if (!connection)
        return base::fail((connection.error().no_session_bus ? "no session bus to show the notification on: "
                                                             : "the session bus cannot be reached: ") +
                          connection.error().reason);
    return std::move(*connection);
}

bool no_service(const GError* err) {
    return g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

std::string call_failure(GError* err) {
    if (no_service(err)) return "no notification service runs on the session bus";
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return "the notification service did not answer in time";
    return "the notification service refused the notification: " + gerror_text(err);
}

base::Result<std::uint32_t> notify(GDBusConnection* connection, const Notification& n,
                                   std::chrono::milliseconds timeout) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (n.clickable) {
        g_variant_builder_add(&actions, "s", std::string(default_action).c_str());
        g_variant_builder_add(&actions, "s", "Open");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* args = g_variant_new("(susss@as@a{sv}i)", bounded(n.app_name, max_title_bytes).c_str(), 0u,
                                   bounded(n.icon, max_icon_bytes).c_str(), bounded(n.title, max_title_bytes).c_str(),
                                   bounded(n.body, max_body_bytes).c_str(), g_variant_builder_end(&actions),
                                   g_variant_builder_end(&hints), -1);
    GError* raw = nullptr;
    GOwned<GVariant> reply(g_dbus_connection_call_sync(connection, service_name, service_path, service_interface,
                                                       "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                       static_cast<gint>(timeout.count()), nullptr, &raw));
    GOwned<GError> err(raw);
    if (!reply) return base::fail(call_failure(err.get()));
    std::uint32_t id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    return id;
}

// A bus daemon's answer, or nothing when the call failed.
GOwned<GVariant> ask_bus(GDBusConnection* connection, const char* method, GVariant* args, const char* reply_type,
                         std::chrono::milliseconds timeout) {
    return GOwned<GVariant>(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, nullptr));
}

} // namespace

Notification make(const AppHandle& app, std::string title, std::string body) {
    return Notification{std::string(app.settings().product_name), std::move(title), std::move(body), {}, false};
}

base::Result<std::uint32_t> show(const Notification& n, const Options& o) {
    auto connection = TRY(connect(o));
    auto id = notify(connection.get(), n, o.timeout);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return id;
}

// ---- a program's own notifications -----------------------------------------------------

struct Client {
    Options options;
    OnAction on_action;
    std::weak_ptr<Client> self;
    // Held through the calls on the connection, which may wait for the bus.
    std::mutex connection_mutex;
    GObjectPtr<GDBusConnection> connection;
    std::vector<guint> subscriptions; // on `connection`
    // Held only for a moment: the signals take it on the UI thread.
    std::mutex shown_mutex;
    std::vector<Shown> shown;

    ~Client() { unsubscribe(); }

    void unsubscribe() {
        for (guint s : subscriptions) g_dbus_connection_signal_unsubscribe(connection.get(), s);
        subscriptions.clear();
    }
};

namespace {

// The service's signals about the client's notifications, on the main
// context the subscription was made in.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* args,
               gpointer data) {
    auto client = static_cast<std::weak_ptr<Client>*>(data)->lock();
    if (!client) return;
    if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(args, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t id = 0, reason = 0;
        g_variant_get(args, "(uu)", &id, &reason);
        std::lock_guard lock(client->shown_mutex);
        std::erase_if(client->shown, [id](const Shown& s) { return s.id == id; });
        return;
    }
    if (!g_str_equal(signal, "ActionInvoked") || !g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) return;
    std::uint32_t id = 0;
    const gchar* action = nullptr;
    g_variant_get(args, "(u&s)", &id, &action);
    std::optional<Shown> ours;
    {
        std::lock_guard lock(client->shown_mutex);
        auto it = std::ranges::find(client->shown, id, &Shown::id);
        if (it != client->shown.end()) ours = *it;
    }
    // Other programs' notifications are none of ours: their clicks are left alone.
    if (ours && client->on_action) client->on_action(*ours, bounded(action, max_action_bytes));
}

guint subscribe(Client& c, GDBusConnection* connection, const char* signal) {
    return g_dbus_connection_signal_subscribe(
        connection, service_name, service_interface, signal, service_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
        new std::weak_ptr<Client>(c.self), [](gpointer data) { delete static_cast<std::weak_ptr<Client>*>(data); });
}

// The kept connection, made again when the bus went away. Under the connection's lock.
base::Result<GDBusConnection*> connection_of(Client& c) {
    if (c.connection && !g_dbus_connection_is_closed(c.connection.get())) return c.connection.get();
    c.unsubscribe();
    c.connection.reset();
    {
        std::lock_guard lock(c.shown_mutex);
        c.shown.clear(); // a new bus knows nothing of them
    }
    auto connection = TRY(connect(c.options));
    c.subscriptions = {subscribe(c, connection.get(), "ActionInvoked"),
                       subscribe(c, connection.get(), "NotificationClosed")};
    c.connection = std::move(connection);
    return c.connection.get();
}

} // namespace

std::shared_ptr<Client> make_client(Options options, OnAction on_action) {
    auto client = std::make_shared<Client>();
    client->options = std::move(options);
    client->on_action = std::move(on_action);
    client->self = client;
    return client;
}

base::Result<std::uint32_t> show(Client& c, const Notification& n) {
    std::lock_guard lock(c.connection_mutex);
    GDBusConnection* connection = TRY(connection_of(c));
    auto id = TRY(notify(connection, n, c.options.timeout));
    std::lock_guard shown_lock(c.shown_mutex);
    std::erase_if(c.shown, [id](const Shown& s) { return s.id == id; });
    c.shown.push_back(Shown{id, bounded(n.title, max_title_bytes), bounded(n.body, max_body_bytes)});
    if (c.shown.size() > max_remembered) c.shown.erase(c.shown.begin());
    return id;
}

std::vector<Shown> active(Client& c) {
    std::lock_guard lock(c.shown_mutex);
    return c.shown;
}

namespace {

// Forgets the notification; whether the client showed it.
bool forget(Client& c, std::uint32_t id) {
    std::lock_guard lock(c.shown_mutex);
    return std::erase_if(c.shown, [id](const Shown& s) { return s.id == id; }) > 0;
}

} // namespace

base::Result<void> close(Client& c, std::span<const std::uint32_t> ids) {
    std::lock_guard lock(c.connection_mutex);
    for (std::uint32_t id : ids) {
        if (!forget(c, id)) continue;
        GDBusConnection* connection = TRY(connection_of(c));
        GError* raw = nullptr;
        GOwned<GVariant> reply(g_dbus_connection_call_sync(
            connection, service_name, service_path, service_interface, "CloseNotification", g_variant_new("(u)", id),
            nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(c.options.timeout.count()), nullptr, &raw));
        GOwned<GError> err(raw);
        // The service answers an error for a notification that has closed meanwhile: that one is gone too.
        if (!reply && no_service(err.get())) return base::fail(call_failure(err.get()));
    }
    return {};
}

bool service_available(Client& c) {
    std::lock_guard lock(c.connection_mutex);
    auto connection = connection_of(c);
    if (!connection) return false;
    auto owned = ask_bus(*connection, "NameHasOwner", g_variant_new("(s)", service_name), "(b)", c.options.timeout);
    gboolean has_owner = FALSE;
    if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner) return true;
    auto startable = ask_bus(*connection, "ListActivatableNames", nullptr, "(as)", c.options.timeout);
    if (!startable) return false;
    GVariantIter* names = nullptr;
    g_variant_get(startable.get(), "(as)", &names);
    bool found = false;
    for (const gchar* name = nullptr; !found && g_variant_iter_next(names, "&s", &name);)
        found = g_str_equal(name, service_name);
    g_variant_iter_free(names);
    return found;
}

} // namespace shell::notifications
