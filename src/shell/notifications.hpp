#pragma once
// Desktop notifications: the freedesktop notification service
// (org.freedesktop.Notifications) over the session bus, spoken with GDBus.
// A missing bus or service is an error with a display text, never a crash.
#include "base/result.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace shell::notifications {

// Longer texts are cut (at a character boundary) before they are sent.
inline constexpr std::size_t max_title_bytes = 1024;
inline constexpr std::size_t max_body_bytes = 16 * 1024;
inline constexpr std::size_t max_icon_bytes = 4096;

// The action the service reports when the notification itself is clicked.
inline constexpr std::string_view default_action = "default";

struct Notification {
    std::string app_name; // who sends it, as the service shows it
    std::string title;
    std::string body;
    std::string icon;       // a themed icon's name or a file:// URI; empty: none
    bool clickable = false; // offers the default action, so that a click is reported
};

struct Options {
    // The bus to use; unset: the session bus (DBUS_SESSION_BUS_ADDRESS).
    std::optional<std::string> bus_address;
    // How long connecting and the call may take together.
    std::chrono::milliseconds timeout{5000};
};

// A notification of the application, with every other field at the service's default.
Notification make(const AppHandle& app, std::string title, std::string body);

// Shows it over a connection of its own; the id the service gave it. Blocks
// for the call: run it off the UI thread.
base::Result<std::uint32_t> show(const Notification& notification, const Options& options = {});

// ---- a program's own notifications -------------------------------------------------
// One kept connection that shows the program's notifications, remembers
// those the service has not closed yet, closes them, and hears the service
// report a click on one. The calls block: make them off the UI thread. The
// service's signals are handled, as GIO does, on the thread-default main
// context of the thread that made the call that connected: for a thread of
// the blocking pool, which has none of its own, the global default one (the
// UI thread's loop).

// Notifications remembered at most; the oldest is forgotten first.
inline constexpr std::size_t max_remembered = 256;

struct Shown {
    std::uint32_t id = 0;
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
};

// An action invoked on one of the client's notifications (default_action for a click).
using OnAction = std::function<void(const Shown& notification, const std::string& action)>;

struct Client;
// Connects at the first call that needs the bus, and again after the bus went away.
std::shared_ptr<Client> make_client(Options options, OnAction on_action);

base::Result<std::uint32_t> show(Client& client, const Notification& notification);
// Those shown and not closed, oldest first.
std::vector<Shown> active(Client& client);
// Closes those of the ids that the client shows; others are left alone.
base::Result<void> close(Client& client, std::span<const std::uint32_t> ids);
// Whether a notification service runs on the bus or can be started there;
// false without a bus.
bool service_available(Client& client);

} // namespace shell::notifications
