// The single-instance service: claims the application's name on the session
// bus, or hands this launch over to the copy that holds it and ends.
#include "base/fatal.hpp"
#include "shell/diag.hpp"
#include "shell/runtime.hpp"
#include "shell/service_state.hpp"

#include <cstdio>
#include <unistd.h>

namespace shell {
namespace {

// On the UI thread's loop, for each later launch.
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

} // namespace

ServiceSetup single_instance_setup(SecondInstanceHandler handler) {
    return [handler = std::move(handler)](AppHandle& app) -> base::Result<void> {
        single_instance::Options options;
        options.app_id = std::string(app.settings().identifier);
        auto args = own_args();
        single_instance::HandOver own{args ? std::move(*args) : std::vector<std::string>{}, current_dir()};
        std::weak_ptr<AppCore> weak = app.core;
        auto launch =
            TRY(single_instance::claim_or_hand_over(options, own, [weak, handler](single_instance::HandOver h) {
                on_later_launch(weak, handler, std::move(h));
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
        case single_instance::Role::primary: app.core->services->claim = std::move(launch.claim); break;
        }
        return {};
    };
}

} // namespace shell
