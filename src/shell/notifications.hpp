#pragma once
// Desktop notifications: the freedesktop notification service
// (org.freedesktop.Notifications) over the session bus, spoken with GDBus.
// A missing bus or service is an error with a display text, never a crash.
#include "base/result.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace shell::notifications {

// Longer texts are cut (at a character boundary) before they are sent.
inline constexpr std::size_t max_title_bytes = 1024;
inline constexpr std::size_t max_body_bytes = 16 * 1024;

struct Notification {
    std::string app_name; // who sends it, as the service shows it
    std::string title;
    std::string body;
};

struct Options {
    // The bus to use; unset: the session bus (DBUS_SESSION_BUS_ADDRESS).
    std::optional<std::string> bus_address;
    // How long connecting and the call may take together.
    std::chrono::milliseconds timeout{5000};
};

// A notification of the application, with every other field at the service's default.
Notification make(const AppHandle& app, std::string title, std::string body);

// Shows it; the id the service gave it. Blocks for the call: run it off the UI thread.
base::Result<std::uint32_t> show(const Notification& notification, const Options& options = {});

} // namespace shell::notifications
