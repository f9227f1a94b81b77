#pragma once
// The application builder and the hooks it installs.
#include "lib/sidecar/state.hpp"
#include "shell/shell.hpp"

#include <memory>

namespace zanfer_hmis_lib {

// Assembles the desktop shell and runs it; returns only by ending the process.
[[noreturn]] void run();

// Steps 2 to 7 of run: the builder with its services, state and hooks.
shell::Builder make_builder(std::shared_ptr<SidecarState> state);

// The hooks.
bool dispatch_command(shell::Invoke& invoke);
base::Result<void> setup_app(shell::AppHandle& app);
void handle_window_event(const shell::Window& window, shell::WindowEvent& event);

} // namespace zanfer_hmis_lib
