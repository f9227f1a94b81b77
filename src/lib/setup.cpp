#include "lib/app.hpp"

#include "lib/sidecar/startup.hpp"
#include "lib/tray.hpp"
#include "lib/sidecar/webview_purge.hpp"
#include "shell/diag.hpp"
#include "updater/updater.hpp"

namespace zanfer_hmis_lib {

base::Result<void> setup_app(shell::AppHandle& app) {
    purge::purge_webview_data(app);
    if (auto main = shell::get_window(app, "main")) {
        if (auto r = shell::set_decorations(*main, false); !r)
            diag::error(diag::lib, "Failed to disable native window decorations: {}", r.error());
    }
    TRY(setup_tray(app));
    shell::listen(app, shell::deep_link_event, [weak = std::weak_ptr(app.core)](const std::string& payload) {
        if (auto core = weak.lock()) handle_deep_link(shell::AppHandle{core}, payload);
    });
    diag::info(diag::lib, "Spawning Node.js sidecar...");
    start_detached([handle = app] {
        sidecar_startup_thread(handle, {}, [](shell::AppHandle a) { updater::start_background_update_checks(a); });
    });
    return {};
}

void handle_window_event(const shell::Window& window, shell::WindowEvent& event) {
    switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
        if (window.label == "main") {
            event.prevent_close();
            if (auto state = window.app.state<SidecarState>()) state->kill();
            shell::exit(window.app, 0);
        }
        break;
    case shell::WindowEvent::Kind::destroyed:
        if (auto state = window.app.state<SidecarState>()) state->kill();
        break;
    case shell::WindowEvent::Kind::other: break;
    }
}

} // namespace zanfer_hmis_lib
