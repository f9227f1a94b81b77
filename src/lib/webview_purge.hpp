#pragma once
// Once per application version, the web view's service workers and cache
// storage are removed before any page of the local server loads.
#include "lib/sidecar_fs.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace zanfer_hmis_lib::purge {

namespace fs = std::filesystem;

// Where service-worker registrations and cache storage live under the local
// application data directory, in the order they are removed: those of a web
// view with an EBWebView profile, then those of WebKitGTK 2.50 under the data
// and cache bases that the window shell gives it (webview/data, webview/cache).
std::vector<fs::path> cache_dirs(const fs::path& local_data_dir);

struct PurgeOptions {
    files::Sleep sleep;                                  // between removal attempts; empty: really sleep
    std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
};

void purge_webview_data(const shell::AppHandle& app, const PurgeOptions& options = {});

} // namespace zanfer_hmis_lib::purge
