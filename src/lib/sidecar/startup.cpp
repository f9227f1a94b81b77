#include "lib/sidecar/startup.hpp"

#include "base/fatal.hpp"
#include "lib/sidecar/launch.hpp"
#include "lib/sidecar/probe.hpp"
#include "lib/sidecar/state.hpp"
#include "shell/settings.hpp"
#include "shell/diag.hpp"
#include "shell/runtime.hpp"
#include "shell/self_update.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace zanfer_hmis_lib {
namespace {

// The text may hold any character: the page says that it is UTF-8.
constexpr std::string_view page_start =
    "data:text/html;charset=utf-8,<html><body style='font-family:sans-serif;padding:40px;"
    "background:%230f172a;color:%23f8fafc'>";

struct Replacement {
    std::string_view from;
    std::string_view to;
};

// Each replacement over the whole text, one after the other, in order.
std::string replace_in_order(std::string_view input, std::initializer_list<Replacement> replacements) {
    std::string text(input);
    for (const auto& [from, to] : replacements)
        for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
            text.replace(pos, from.size(), to);
    return text;
}

void navigate_to_error(const shell::AppHandle& app, ErrorPage page, std::string_view text) {
    if (auto main = shell::get_window(app, "main")) (void)shell::navigate(*main, error_page_address(page, text));
}

} // namespace

std::string html_escape(std::string_view text) {
    return replace_in_order(text, {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&#39;"}});
}

std::string js_string(std::string_view text) {
    return replace_in_order(text, {{"\\", "\\\\"}, {"\n", "\\n"}, {"\r", "\\r"}, {"\"", "\\\""}, {"'", "\\'"}});
}

std::string status_script(std::string_view message) {
    // The two messages hold no quote or backslash; they go in as they are.
    return fmt::format("try {{ document.getElementById('status').textContent = '{}'; }} catch(_) {{}}", message);
}

void emit_status(const shell::AppHandle& app, std::string_view message) {
    if (auto main = shell::get_window(app, "main")) (void)shell::eval(*main, status_script(message));
}

std::string login_address(std::uint16_t port, std::string_view version) {
    return fmt::format("http://127.0.0.1:{}/login?desktop=1&v={}", port, version);
}

std::string error_page_text(std::string_view text) {
    // The address reaches the web view as a C string: a NUL byte would end it.
    constexpr std::string_view nul("\0", 1);
    return replace_in_order(html_escape(text),
                            {{"%", "%25"}, {"#", "%23"}, {"\t", "%09"}, {"\n", "%0A"}, {"\r", "%0D"}, {nul, "%00"}});
}

std::string error_page_address(ErrorPage page, std::string_view text) {
    std::string body = error_page_text(text);
    switch (page) {
    case ErrorPage::start_failure:
        return fmt::format(
            "{}<h1>Failed to start Zanfer</h1><p style='color:%2394a3b8'>Could not start the application "
            "server.</p><pre style='color:%23ef4444;font-size:12px;white-space:pre-wrap'>{}</pre></body>"
            "</html>",
            page_start, body);
    case ErrorPage::not_ready:
        return fmt::format(
            "{}<h1>Failed to start Zanfer</h1><p style='color:%2394a3b8'>The application server did not "
            "respond in time.</p><pre style='color:%23ef4444;font-size:12px;white-space:pre-wrap'>{}</pre>"
            "</body></html>",
            page_start, body);
    case ErrorPage::server_stopped:
        return fmt::format(
            "{}<h1>Zanfer stopped unexpectedly</h1><p style='color:%2394a3b8'>The local application "
            "server exited after startup.</p><p style='color:%23ef4444;font-size:12px'>Status: {}</p><p "
            "style='color:%2394a3b8;font-size:12px'>Check sidecar-stderr.log for details.</p></body>"
            "</html>",
            page_start, body);
    }
    return {};
}

std::string login_watchdog_script(std::string_view login_address) {
    std::string retry = js_string(std::string(login_address) + "&desktop_retry=1");
    return fmt::format(R"JS((function () {{
  try {{
    var text = (document.body ? document.body.innerText : '').trim();
    var hasLogin = text.indexOf('Username or Email') !== -1 || !!document.querySelector('input[name="username"]');
    var stuck = !hasLogin && (text === '' || text === 'Loading...' || text.indexOf('Loading...') !== -1);
    if (stuck && String(window.location.search).indexOf('desktop_retry=1') === -1) {{
      window.location.replace('{0}');
    }}
  }} catch (_) {{
    window.location.replace('{0}');
  }}
}})();)JS",
                       retry);
}

void start_detached(std::function<void()> body, const char* failure) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        base::die(failure);
    }
}

void sidecar_startup_thread(shell::AppHandle app, StartupTimings timings, UpdateChecksStarter start_updates) {
    auto state = app.state<SidecarState>();
    if (!state) return;
    emit_status(app, "Preparing application files...");
    auto port = launch::spawn_sidecar(app);
    if (!port) {
        diag::error(diag::lib, "Failed to spawn sidecar: {}", port.error());
        navigate_to_error(app, ErrorPage::start_failure, port.error());
        return;
    }
    diag::info(diag::lib, "Sidecar spawned on port {}", *port);
    emit_status(app, "Starting server...");

    auto logs = launch::sidecar_log_paths(app);
    std::optional<std::filesystem::path> stderr_log;
    if (logs) stderr_log = logs->second;
    if (auto ready = probe::wait_for_ready(*state, timings.readiness_timeout, stderr_log); !ready) {
        diag::error(diag::lib, "Sidecar failed to become ready: {}", ready.error());
        navigate_to_error(app, ErrorPage::not_ready, ready.error());
        return;
    }
    // The port was free when it was chosen; another start may have taken it since.
    if (auto ours = probe::check_server_owns_port(*state, stderr_log); !ours) {
        diag::error(diag::lib, "Sidecar port is not the sidecar's: {}", ours.error());
        navigate_to_error(app, ErrorPage::not_ready, ours.error());
        return;
    }
    diag::info(diag::lib, "Sidecar is ready on port {}", *port);

    if (auto main = shell::get_window(app, "main")) {
        std::string address = login_address(*port, shell::app_version(app.settings()));
        if (auto r = shell::navigate(*main, address); !r)
            diag::error(diag::lib, "Failed to navigate to desktop login: {}", r.error());
        else if (auto kept = shell::self_update::confirm_start(app); !kept)
            diag::warn(diag::lib, "Could not keep the installed update: {}", kept.error());
        start_detached([main = *main, address, timings] { desktop_login_watchdog(main, address, timings); });
    }
    start_detached([app, timings, start_updates] { background_update_starter(app, timings, start_updates); });
    start_detached([app, timings] { sidecar_exit_monitor(app, timings); });
}

void desktop_login_watchdog(shell::Window main, std::string login_address, StartupTimings timings) {
    std::this_thread::sleep_for(timings.watchdog_delay);
    if (auto r = shell::eval(main, login_watchdog_script(login_address)); !r)
        diag::warn(diag::lib, "Desktop login watchdog eval failed: {}", r.error());
}

void background_update_starter(shell::AppHandle app, StartupTimings timings, UpdateChecksStarter start_updates) {
    std::this_thread::sleep_for(timings.update_starter_delay);
    if (start_updates) shell::rt::spawn([app, start_updates] { start_updates(app); });
}

void sidecar_exit_monitor(shell::AppHandle app, StartupTimings timings) {
    auto state = app.state<SidecarState>();
    if (!state) return;
    for (int i = 0; i < timings.exit_monitor_checks; ++i) {
        std::this_thread::sleep_for(timings.exit_monitor_interval);
        if (auto status = state->exited_status()) {
            diag::error(diag::lib, "Sidecar exited after navigation: {}", *status);
            navigate_to_error(app, ErrorPage::server_stopped, *status);
            return;
        }
    }
}

} // namespace zanfer_hmis_lib
