#include "lib/tray.hpp"

#include "base/fatal.hpp"
#include "lib/app.hpp"
#include "lib/sidecar/state.hpp"
#include "shell/runtime.hpp"
#include "updater/updater.hpp"

#include <fmt/format.h>

namespace zanfer_hmis_lib {
namespace {

using shell::tray::EntryKind;
using shell::tray::MenuEntry;

std::vector<MenuEntry> tray_menu(const shell::AppSettings& settings) {
    return {
        {.id = "version", .label = fmt::format("Zanfer HMIS v{}", shell::app_version(settings)), .enabled = false},
        {.kind = EntryKind::separator},
        {.id = "show", .label = "Show Zanfer"},
        {.id = "check-updates", .label = "Check for Updates\u2026"},
        {.kind = EntryKind::separator},
        {.id = "quit", .label = "Quit"},
    };
}

} // namespace

shell::Image load_fallback_tray_icon(const std::string&) {
    const auto& png = embedded::fallback_tray_icon_png;
    auto image = shell::image_from_png(shell::Bytes(png.begin(), png.end()));
    if (!image) base::die("Failed to load fallback tray icon");
    return std::move(*image);
}

base::Result<void> setup_tray(shell::AppHandle& app) {
    auto menu = tray_menu(app.settings());
    auto icon = shell::image_from_file("icons/icon.png");
    shell::Image image = icon ? std::move(*icon) : load_fallback_tray_icon(icon.error());
    return shell::add_tray_icon(app, {
                                         .id = std::string(app.settings().package_name),
                                         .icon = std::move(image),
                                         .menu = std::move(menu),
                                         .tooltip = "Zanfer HMIS",
                                         .on_menu = handle_tray_menu_event,
                                         .on_icon = handle_tray_icon_event,
                                     });
}

void handle_tray_menu_event(const shell::AppHandle& app, const shell::TrayMenuEvent& event) {
    if (event.id == "check-updates") {
        // A check of its own each time; it shows its own dialogs.
        shell::rt::spawn([app] { updater::check_and_install(app, false); });
    } else if (event.id == "show") {
        bring_main_forward(app, false);
    } else if (event.id == "quit") {
        if (auto state = app.state<SidecarState>()) state->kill();
        shell::exit(app, 0);
    }
}

void handle_tray_icon_event(const shell::TrayIcon& icon, const shell::TrayIconEvent&) {
    // Both of the host's requests stand in for the double click that no tray
    // here reports.
    bring_main_forward(icon.app, false);
}

} // namespace zanfer_hmis_lib
