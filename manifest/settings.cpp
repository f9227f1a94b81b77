#include "manifest/settings.hpp"

#include "manifest/window_icon.hpp"

#include <array>

namespace manifest {

using shell::AppSettings;
using shell::CspDirective;
using shell::WindowSettings;

// The version and the base64 of the two-line minisign public key file that
// verifies update packages: the build's one generated source
// (cmake/embed_identity.cmake), linked in with the program.
namespace build_identity {
extern const std::string_view version;
extern const std::string_view update_pubkey;
} // namespace build_identity

namespace {

constexpr WindowSettings main_window{
    .label = "main",
    .url = "index.html",
    .title = "Zanfer HMIS",
    .width = 1280,
    .height = 800,
    .min_width = 900,
    .min_height = 600,
    .center = true,
    .decorations = false,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .fullscreen = false,
    .maximized = false,
    .focus = true,
    .visible = true,
    .transparent = false,
    .always_on_top = false,
    .skip_taskbar = false,
    .create = true,
};
constexpr std::array windows{main_window};

constexpr std::array<std::string_view, 1> default_src{"'self'"};
constexpr std::array<std::string_view, 8> connect_src{
    "'self'",
    "http://127.0.0.1:*",
    "https://*.zanfer.com",
    "wss://*.zanfer.com",
    "https://*.zanfer.cloud",
    "wss://*.zanfer.cloud",
    "https://*.zanfersync.net",
    "wss://*.zanfersync.net",
};
constexpr std::array<std::string_view, 3> script_src{"'self'", "'unsafe-inline'", "'unsafe-eval'"};
constexpr std::array<std::string_view, 2> style_src{"'self'", "'unsafe-inline'"};
constexpr std::array<std::string_view, 4> img_src{"'self'", "data:", "blob:", "https:"};
constexpr std::array<std::string_view, 2> font_src{"'self'", "data:"};
constexpr std::array<std::string_view, 2> worker_src{"'self'", "blob:"};
constexpr std::array<std::string_view, 2> frame_src{"'self'", "https://*.zanfer.com"};

constexpr std::array csp{
    CspDirective{"default-src", default_src}, CspDirective{"connect-src", connect_src},
    CspDirective{"script-src", script_src},   CspDirective{"style-src", style_src},
    CspDirective{"img-src", img_src},         CspDirective{"font-src", font_src},
    CspDirective{"worker-src", worker_src},   CspDirective{"frame-src", frame_src},
};

constexpr std::array<std::string_view, 5> bundle_icons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico", "icons/icon.png",
};
constexpr std::array<std::string_view, 1> deep_link_schemes{"zanfer"};
constexpr std::array<std::string_view, 1> update_endpoints{"https://desktop.zanfer.com/updates"};
// The services whose page-API namespace every document gets.
constexpr std::array<std::string_view, 9> page_api_services{
    "autostart", "deep-link", "dialog", "fs", "notification", "process", "shell", "updater", "window-state",
};

} // namespace

// Made at the first use: the identity's constants live in another source.
const AppSettings& builtin_settings() {
    static const AppSettings settings_value{
        .product_name = "Zanfer HMIS",
        .version = build_identity::version,
        .identifier = "com.zanfer.hmis",
        .authors = "Zanfer Health",
        .description = "Zanfer HMIS Desktop Application",
        .package_name = "zanfer-hmis",
        .windows = windows,
        .csp = csp,
        .dev_url = "http://127.0.0.1:3009/",
        .frontend_dist = "frontend",
        .bundle_icons = bundle_icons,
        .default_window_icon = {window_icon_width, window_icon_height, window_icon_rgba},
        .deep_link_schemes = deep_link_schemes,
        .update_endpoints = update_endpoints,
        .update_pubkey = build_identity::update_pubkey,
        .global_page_api = true,
        .page_api_services = page_api_services,
    };
    return settings_value;
}

} // namespace manifest
