#include "lib/app.hpp"

#include "shell/diag.hpp"

namespace zanfer_hmis_lib {

shell::Result<void> setup_app(shell::AppHandle& app) {
    if (auto main = shell::get_window(app, "main")) {
        if (auto r = shell::set_decorations(*main, false); !r)
            diag::error(diag::lib, "Failed to disable native window decorations: {}", r.error());
    }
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
