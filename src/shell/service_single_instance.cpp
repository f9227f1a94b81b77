// The single-instance service: claims the application's name on the session
// bus, or hands this launch over to the copy that holds it and ends.
#include "shell/diag.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/runtime.hpp"
#include "shell/service_state.hpp"

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace shell {
namespace {

// On the UI thread, for each later launch.
void on_later_launch(const std::weak_ptr<AppCore>& weak, const SecondInstanceHandler& handler,
                     single_instance::HandOver h) {
    auto core = weak.lock();
    if (!core) return;
    AppHandle app{core};
    raise_deep_links(app, h.args);
    if (!handler) return;
    rt::spawn([app, handler, args = std::move(h.args), cwd = std::move(h.cwd)]() mutable {
        handler(app, std::move(args), std::move(cwd));
    });
}

// Hand-overs are taken on a thread of their own, so that a later launch
// is answered at once even while the UI thread is still starting (its loop
// may be seconds away on a loaded machine); they are handled on the UI thread.
void serve_on_a_thread_of_its_own(GMainContext* context) {
    std::thread([context] {
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop); // for the life of the process
    }).detach();
}

} // namespace

ServiceSetup single_instance_setup(SecondInstanceHandler handler) {
    return [handler = std::move(handler)](AppHandle& app) -> base::Result<void> {
        single_instance::Options options;
        options.app_id = std::string(app.settings().identifier);
        options.context = g_main_context_new(); // lives as long as the process
        auto args = own_args();
        single_instance::HandOver own{args ? std::move(*args) : std::vector<std::string>{}, current_dir()};
        std::weak_ptr<AppCore> weak = app.core;
        auto launch =
            TRY(single_instance::claim_or_hand_over(options, own, [weak, handler](single_instance::HandOver h) {
                gtk::post_to_ui(
                    [weak, handler, h = std::move(h)]() mutable { on_later_launch(weak, handler, std::move(h)); });
            }));
        switch (launch.role) {
        case single_instance::Role::handed_over:
            // The running copy has it all; nothing of this launch is set up.
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(0);
        case single_instance::Role::alone:
            diag::warn(diag::lib, "Single instance: this launch runs alone: {}", launch.reason);
            break;
        case single_instance::Role::primary:
            app.core->services->claim = std::move(launch.claim);
            serve_on_a_thread_of_its_own(options.context);
            break;
        }
        return {};
    };
}

} // namespace shell
