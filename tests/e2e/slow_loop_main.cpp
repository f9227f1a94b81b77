// The program with its event loop held back 300 ms, as on a slow machine. The
// work the setup hook starts asks the UI thread for things at once, so the
// hook must run from the loop; this build ends with a message when it does not.
#include "base/fatal.hpp"
#include "lib/app.hpp"
#include "manifest/context.hpp"
#include "manifest/settings.hpp"
#include "shell/pages.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <thread>

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    auto builder = zanfer_hmis_lib::make_builder(std::make_shared<zanfer_hmis_lib::SidecarState>());
    builder.before_loop = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    builder.setup_hook = [setup = std::move(builder.setup_hook)](shell::AppHandle& app) {
        if (gtk_main_level() == 0) base::die("the setup hook ran before the event loop");
        return setup(app);
    };
    auto context = manifest::build_context(manifest::builtin_settings(), shell::embedded_pages());
    if (!context) base::die(context.error());
    auto result = shell::run(std::move(builder), std::move(*context));
    base::die("Error while running Zanfer HMIS: " + (result ? std::string("event loop ended") : result.error()));
}
