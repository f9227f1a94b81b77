#include "shell/notifications.hpp"

#include "base/unicode.hpp"
#include "shell/glib_ptr.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

namespace shell::notifications {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string error_text(const GError* err) { return err ? err->message : "unknown error"; }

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
    GError* raw = nullptr;
    std::string address;
    if (o.bus_address) {
        address = *o.bus_address;
    } else {
        GPtr<gchar> session(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        GOwned<GError> err(raw);
        if (!session) return base::fail("no session bus to show the notification on: " + error_text(err.get()));
        address = session.get();
    }
    GObjectPtr<GDBusConnection> connection(
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &raw));
    GOwned<GError> err(raw);
    if (!connection) return base::fail("the session bus cannot be reached: " + error_text(err.get()));
    // A bus that goes away ends the connection, not the program.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

std::string call_failure(GError* err) {
    if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return "no notification service runs on the session bus";
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return "the notification service did not answer in time";
    return "the notification service refused the notification: " + error_text(err);
}

} // namespace

Notification make(const AppHandle& app, std::string title, std::string body) {
    return Notification{std::string(app.settings().product_name), std::move(title), std::move(body)};
}

base::Result<std::uint32_t> show(const Notification& n, const Options& o) {
    auto connection = TRY(connect(o));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* no_actions = g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0);
    GVariant* args = g_variant_new("(susss@as@a{sv}i)", bounded(n.app_name, max_title_bytes).c_str(), 0u, "",
                                   bounded(n.title, max_title_bytes).c_str(), bounded(n.body, max_body_bytes).c_str(),
                                   no_actions, g_variant_builder_end(&hints), -1);
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection.get(), service_name, service_path, service_interface,
                                                 "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                 static_cast<gint>(o.timeout.count()), nullptr, &raw));
    GOwned<GError> err(raw);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply) return base::fail(call_failure(err.get()));
    std::uint32_t id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    return id;
}

} // namespace shell::notifications
