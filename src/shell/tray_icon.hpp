#pragma once
// The application's tray icons: the picture, menu and handlers the program
// builds one from. The shell holds every icon until the program ends and
// runs its handlers on the UI thread. On Linux an icon is a
// StatusNotifierItem (gtk_tray.hpp): a click opens its menu, and the host's
// Activate and SecondaryActivate requests are the icon's own events (no
// tray there reports a double click).
#include "shell/gtk_tray.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace shell {

// A picture that decodes as PNG within the tray's bounds (1 MiB, 512 pixels
// a side), with its size.
struct Image {
    Bytes png;
    int width = 0;
    int height = 0;
};
base::Result<Image> image_from_png(Bytes png);
// The PNG file at the path (a relative one from the working directory).
base::Result<Image> image_from_file(const std::filesystem::path& path);

// ---- icons the page gives -------------------------------------------------
// The page's image resource `rid` (image.hpp) as PNG bytes, the form the
// tray and the menus take pictures in.
base::Result<Bytes> image_resource_png(const AppHandle& app, std::uint64_t rid);
// The icon under the key: an image resource's id, or PNG bytes as an array
// of numbers (at most `max_bytes`); none (empty) for an absent key or null.
// The bytes are not decoded here.
base::Result<Bytes> icon_arg(const Invoke& invoke, std::string_view key, std::size_t max_bytes);

struct TrayIcon {
    AppHandle app;
    std::string id;
};

struct TrayIconEvent {
    enum class Kind {
        activate,           // the host's primary action on the icon
        secondary_activate, // usually a middle click
    };
    Kind kind = Kind::activate;
    int x = 0;
    int y = 0;
};

struct TrayMenuEvent {
    std::string id; // the chosen entry's
};

struct TrayIconSpec {
    std::string id;
    Image icon;
    std::vector<tray::MenuEntry> menu;
    std::string tooltip;
    std::function<void(const AppHandle&, const TrayMenuEvent&)> on_menu;
    std::function<void(const TrayIcon&, const TrayIconEvent&)> on_icon;
};

// Builds the icon, titled with the product name. A menu, text or picture
// the tray cannot take is an error. Neither a missing tray host (the icon
// appears when one comes) nor a session bus that cannot be reached (the
// program then runs without an icon, and says so in the log) is one.
// On the UI thread.
base::Result<void> add_tray_icon(const AppHandle& app, TrayIconSpec spec);

} // namespace shell
