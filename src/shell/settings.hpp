#pragma once
// The application settings the shell runs on: identity, windows, policy,
// icons and the page API. The program supplies them as constants.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct WindowSettings {
    std::string_view label;
    std::string_view url; // a built-in page path
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool center;
    bool decorations;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool fullscreen;
    bool maximized;
    bool focus;
    bool visible;
    bool transparent;
    bool always_on_top;
    bool skip_taskbar;
    bool create;
};

struct CspDirective {
    std::string_view name;
    std::span<const std::string_view> sources;
};

struct RgbaIcon {
    int width;
    int height;
    std::span<const std::uint8_t> rgba; // 4 bytes a pixel, rows top to bottom
};

struct AppSettings {
    std::string_view product_name;
    std::optional<std::string_view> version;
    std::string_view identifier;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
    std::span<const WindowSettings> windows;
    std::span<const CspDirective> csp;
    std::string_view dev_url;
    std::string_view frontend_dist;
    std::span<const std::string_view> bundle_icons;
    RgbaIcon default_window_icon;
    std::span<const std::string_view> deep_link_schemes;
    std::span<const std::string_view> update_endpoints;
    std::string_view update_pubkey;
    bool global_page_api;
    // The services that get a page-API namespace, in the order they are added.
    std::span<const std::string_view> page_api_services;
};

// The application version text, or "unknown" when the settings hold none.
std::string_view app_version(const AppSettings& s);

// The policy as one header value: "name src src; name src ...".
std::string csp_text(std::span<const CspDirective> directives);

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
};
// Parses "major.minor.patch" with no pre-release or build part.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string_view name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

} // namespace shell
