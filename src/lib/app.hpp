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

// Shows `main` (un-minimised first when asked) and gives it the focus; a
// request that fails is ignored and holds no other back. Nothing without `main`.
void bring_main_forward(const shell::AppHandle& app, bool unminimize);

// A later launch, handed over by the single-instance service (on the async
// run time): brings `main` forward; its arguments are not read.
void handle_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::string cwd);
// The deep-link service's event (on the UI thread): the payload's URLs,
// parsed and written back by the URL Standard, go to the pages as the event
// "deep-link" once `main` is brought forward. A payload that is no array of
// URLs is dropped whole, without a word.
void handle_deep_link(const shell::AppHandle& app, const std::string& payload);

} // namespace zanfer_hmis_lib
