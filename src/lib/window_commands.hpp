#pragma once
// The commands that move, minimise, maximise and close the frameless window,
// and the version the start page shows.
#include "lib/commands.hpp"
#include "shell/shell.hpp"

#include <string>

namespace zanfer_hmis_lib {

Answer drag_window(const shell::Window& window);
Answer minimize_window(const shell::Window& window);
Answer toggle_maximize_window(const shell::Window& window);
Answer close_window(const shell::Window& window);
std::string get_app_version(const shell::AppHandle& app);

} // namespace zanfer_hmis_lib
