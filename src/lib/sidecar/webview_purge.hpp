#pragma once
// Once per application version, the web view's service workers and cache
// storage are removed before any page of the local server loads.
#include "lib/sidecar/files.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <filesystem>
#include <functional>

namespace zanfer_hmis_lib::purge {

namespace fs = std::filesystem;

struct PurgeOptions {
    files::Sleep sleep;                                         // between removal attempts; empty: really sleep
    std::function<std::chrono::system_clock::time_point()> now; // empty: the system clock
};

void purge_webview_data(const shell::AppHandle& app, const PurgeOptions& options = {});

} // namespace zanfer_hmis_lib::purge
