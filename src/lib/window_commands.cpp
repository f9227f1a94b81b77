#include "lib/window_commands.hpp"

#include "shell/settings.hpp"

namespace zanfer_hmis_lib {

Answer drag_window(const shell::Window& window) { return no_value(shell::start_dragging(window)); }

Answer minimize_window(const shell::Window& window) { return no_value(shell::minimize(window)); }

Answer toggle_maximize_window(const shell::Window& window) {
    bool maximized = TRY(shell::is_maximized(window));
    return no_value(maximized ? shell::unmaximize(window) : shell::maximize(window));
}

Answer close_window(const shell::Window& window) { return no_value(shell::close(window)); }

std::string get_app_version(const shell::AppHandle& app) { return std::string(shell::app_version(app.settings())); }

} // namespace zanfer_hmis_lib
