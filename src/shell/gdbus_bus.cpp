#include "shell/gdbus_bus.hpp"

namespace shell {

std::expected<GObjectPtr<GDBusConnection>, BusFailure> connect_bus(const std::string& address,
                                                                   GCancellable* cancellable) {
    std::string target = address;
    if (target.empty()) {
        GErrorBox e;
        GPtr<gchar> session(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, e.out()));
        if (!session) return std::unexpected(BusFailure{true, e.text()});
        target = session.get();
    }
    GErrorBox e;
    GObjectPtr<GDBusConnection> connection(
        g_dbus_connection_new_for_address_sync(target.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, cancellable, e.out()));
    if (!connection) return std::unexpected(BusFailure{false, e.text()});
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

} // namespace shell
