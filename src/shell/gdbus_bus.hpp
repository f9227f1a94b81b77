#pragma once
// A connection of the program's own to a message bus, for the services that
// speak D-Bus (single instance, tray, notifications): each keeps its own, so
// one going away never takes another's with it.
#include "shell/glib_ptr.hpp"

#include <gio/gio.h>

#include <expected>
#include <string>

namespace shell {

struct BusFailure {
    bool no_session_bus = false; // the session bus could not be named at all
    std::string reason;
};

// Connects to `address`, or to the session bus when it is empty. Losing the
// bus ends the connection, never the program. `cancellable` (may be null)
// lets the caller bound the handshake.
std::expected<GObjectPtr<GDBusConnection>, BusFailure> connect_bus(const std::string& address,
                                                                   GCancellable* cancellable = nullptr);

} // namespace shell
