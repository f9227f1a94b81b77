#pragma once
// The tray icon and its menu: a disabled line with the product name and
// version, "Show Zanfer", "Check for Updates…" and "Quit".
#include "shell/tray_icon.hpp"

#include <string>
#include <string_view>

namespace zanfer_hmis_lib {

// The fallback icon, embedded byte for byte at build time from
// icons/tray-fallback.png: a 32 x 32 RGBA PNG.
namespace embedded {
extern const std::string_view fallback_tray_icon_png;
} // namespace embedded

// Builds the tray, once, from the setup hook; fails only where the shell
// cannot take the icon, its menu or its texts.
base::Result<void> setup_tray(shell::AppHandle& app);
// The embedded icon, decoded; the program stops with "Failed to load
// fallback tray icon" when it cannot be. The error of the first attempt
// ("icons/icon.png" in the working directory) is dropped.
shell::Image load_fallback_tray_icon(const std::string& first_error);

// On the UI thread.
void handle_tray_menu_event(const shell::AppHandle& app, const shell::TrayMenuEvent& event);
void handle_tray_icon_event(const shell::TrayIcon& icon, const shell::TrayIconEvent& event);

} // namespace zanfer_hmis_lib
