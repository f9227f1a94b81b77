#include "lib/sidecar/webview_purge.hpp"

#include "base/file.hpp"
#include "base/unicode.hpp"
#include "shell/settings.hpp"
#include "shell/diag.hpp"

#include <fmt/format.h>

#include <vector>

namespace zanfer_hmis_lib::purge {
namespace {

constexpr int removal_attempts = 3;
constexpr auto removal_backoff = std::chrono::milliseconds(150);

// SystemTime's debug form: SystemTime { tv_sec: S, tv_nsec: N }.
std::string system_time_debug(std::chrono::system_clock::time_point t) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return fmt::format("SystemTime {{ tv_sec: {}, tv_nsec: {} }}", secs.count(), (since_epoch - secs).count());
}

void remove_cache_dir(const fs::path& dir, const files::Sleep& sleep) {
    if (!base::exists(dir)) return;
    auto removed = files::remove_tree(dir, removal_attempts, removal_backoff, sleep, {});
    if (removed) diag::info(diag::lib, "Removed WebView cache dir {}", ::text::path_text(dir));
    else diag::warn(diag::lib, "Failed to remove WebView cache dir {}: {}", ::text::path_text(dir), removed.error());
}

// Where service-worker registrations and cache storage live under the local
// application data directory, in the order they are removed: those of a web
// view with an EBWebView profile, then those of WebKitGTK 2.50 under the data
// and cache bases that the window shell gives it (webview/data, webview/cache).
std::vector<fs::path> cache_dirs(const fs::path& local) {
    return {
        local / "EBWebView" / "Default" / "Service Worker",
        local / "EBWebView" / "Default" / "CacheStorage",
        local / "webview" / "data" / "serviceworkers",
        local / "webview" / "cache" / "CacheStorage",
    };
}

} // namespace

void purge_webview_data(const shell::AppHandle& app, const PurgeOptions& options) {
    std::string_view version = shell::app_version(app.settings());
    const auto& data_dir = app.paths().app_data_dir;
    if (!data_dir) {
        diag::warn(diag::lib, "Could not resolve app data dir for WebView purge marker: {}", data_dir.error());
        return;
    }
    fs::path marker = *data_dir / fmt::format(".webview-data-purged-{}", version);
    if (base::exists(marker)) {
        diag::info(diag::lib, "WebView service worker data already purged for v{}", version);
        return;
    }

    if (const auto& local = app.paths().app_local_data_dir; !local)
        diag::warn(diag::lib, "Could not resolve local app data dir for WebView cache purge: {}", local.error());
    else
        for (const auto& dir : cache_dirs(*local)) remove_cache_dir(dir, options.sleep);

    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    if (ec) {
        diag::warn(diag::lib, "Failed to create WebView purge marker dir: {}", base::error_code_text(ec));
        return;
    }
    auto now = options.now ? options.now() : std::chrono::system_clock::now();
    auto written = base::write_file(marker, fmt::format("version={}\npurged_at={}\n", version, system_time_debug(now)));
    if (!written)
        diag::warn(diag::lib, "Failed to write WebView purge marker {}: {}", ::text::path_text(marker),
                   base::text(written.error()));
}

} // namespace zanfer_hmis_lib::purge
