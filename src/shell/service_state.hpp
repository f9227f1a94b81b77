#pragma once
// What the shell's services keep for one application, with or without a
// toolkit behind it (AppCore::services).
#include "shell/autostart.hpp"
#include "shell/events.hpp"
#include "shell/gtk_tray.hpp"
#include "shell/resources.hpp"
#include "shell/single_instance.hpp"

#include <optional>
#include <string>
#include <vector>

namespace shell {

// The deep-link service: the schemes it takes and the links the launch that
// became this program was given.
struct DeepLinks {
    std::vector<std::string> schemes;
    std::vector<std::string> current;
};

struct ServiceState {
    events::AppListeners listeners;
    resources::Table resources; // the page's images, menus and trays, by id
    // The rest is touched on the UI thread only.
    single_instance::ClaimHandle claim; // released first thing at the orderly exit
    std::optional<DeepLinks> deep_links;
    std::vector<tray::ItemHandle> trays; // held until the program ends

    // Set up before the first page call, read from any thread after.
    std::optional<autostart::ServiceConfig> autostart;
};

// The deep-link service's part of a later launch: its links, if any, raised
// as the deep-link event. On the UI thread.
void raise_deep_links(const AppHandle& app, const std::vector<std::string>& args);

} // namespace shell
