#pragma once
// The start-up sequence: from the start page to the web application's login
// page, with the status line, the error pages and the threads that watch
// the server after it is shown.
#include "shell/shell.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zanfer_hmis_lib {

struct StartupTimings {
    std::chrono::milliseconds readiness_timeout{600'000};
    std::chrono::milliseconds watchdog_delay{8'000};
    std::chrono::milliseconds update_starter_delay{10'000};
    int exit_monitor_checks = 120;
    std::chrono::milliseconds exit_monitor_interval{1'000};
};

// Starts the background update checks with the application handle; the
// supervisor knows them only by this hook. Empty: none are started.
using UpdateChecksStarter = std::function<void(shell::AppHandle)>;

enum class ErrorPage { start_failure, not_ready, server_stopped };

// `text` with &, <, >, " and ' as HTML character references.
std::string html_escape(std::string_view text);
// `text` for a JavaScript string literal in either quotes: backslash, line
// feed, carriage return and both quotes escaped.
std::string js_string(std::string_view text);

// The status script's text for a message, as evaluated in the start page.
std::string status_script(std::string_view message);
void emit_status(const shell::AppHandle& app, std::string_view message);

std::string login_address(std::uint16_t port, std::string_view version);
// The text of an error page: HTML-escaped, then percent-encoded for a data
// address (%, #, tab, line feed, carriage return and NUL).
std::string error_page_text(std::string_view text);
std::string error_page_address(ErrorPage page, std::string_view text);
// The script that reloads a login page that stayed blank or loading.
std::string login_watchdog_script(std::string_view login_address);

void sidecar_startup_thread(shell::AppHandle app, StartupTimings timings = {}, UpdateChecksStarter start_updates = {});
void desktop_login_watchdog(shell::Window main, std::string login_address, StartupTimings timings = {});
void background_update_starter(shell::AppHandle app, StartupTimings timings = {},
                               UpdateChecksStarter start_updates = {});
void sidecar_exit_monitor(shell::AppHandle app, StartupTimings timings = {});

// Starts a thread of its own that is never joined; a thread that cannot be
// created ends the program with `failure`.
void start_detached(std::function<void()> body, const char* failure = "failed to spawn thread");

} // namespace zanfer_hmis_lib
