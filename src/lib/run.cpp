#include "lib/app.hpp"

#include "base/fatal.hpp"
#include "manifest/context.hpp"
#include "manifest/settings.hpp"
#include "shell/autostart.hpp"
#include "shell/diag.hpp"
#include "shell/pages.hpp"
#include "shell/self_update.hpp"
#include "shell/window_state.hpp"

#include <optional>
#include <pthread.h>

namespace zanfer_hmis_lib {
namespace {

constexpr size_t context_builder_stack = 8 * 1024 * 1024;

struct ContextJob {
    shell::EmbeddedPages pages;
    std::optional<std::expected<shell::Context, std::string>> result;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // An exception must not leave the thread: that would abort without a word.
    try {
        job->result = manifest::build_context(manifest::builtin_settings(), job->pages);
    } catch (const std::exception& e) {
        base::die(std::string("the generated context failed during its creation: ") + e.what());
    } catch (...) {
        base::die("the generated context failed during its creation: unknown exception");
    }
    return nullptr;
}

// Builds the manifest on a thread of its own with an 8 MiB stack.
shell::Context build_context_on_thread(shell::EmbeddedPages pages) {
    ContextJob job{pages, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_builder_stack);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) base::die("unable to create thread with 8MiB stack: " + base::os_error_text(err));
    pthread_setname_np(thread, "context-builder");
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result)
        base::die("the generated context failed during its creation: " +
                  (job.result ? job.result->error() : std::string("no context")));
    return std::move(**job.result);
}

} // namespace

shell::Builder make_builder(std::shared_ptr<SidecarState> state) {
    return shell::Builder::default_builder()
        .plugin({"single-instance", "callback=handle_second_instance",
                 shell::single_instance_setup(handle_second_instance)})
        .plugin({"shell", "defaults", {}})
        .plugin({"fs", "defaults", {}})
        .plugin({"dialog", "defaults", {}})
        .plugin(
            shell::autostart::service({.launcher = shell::autostart::Launcher::launch_agent, .args = {"--minimized"}}))
        .plugin({"process", "defaults", {}})
        .plugin({"updater", "defaults (feed and key from the manifest)", shell::self_update::setup_at_start})
        .plugin({"notification", "defaults", {}})
        .plugin({"window-state", "defaults (all state flags, .window-state.json)", shell::window_state::setup})
        .plugin({"deep-link", "defaults (schemes from the manifest)", shell::deep_link_setup})
        .manage(std::move(state))
        .invoke(dispatch_command)
        .setup(setup_app)
        .on_window_event(handle_window_event);
}

void run() {
    auto state = std::make_shared<SidecarState>();
    auto builder = make_builder(std::move(state));
    auto context = build_context_on_thread(shell::embedded_pages());
    auto result = shell::run(std::move(builder), std::move(context));
    base::die("Error while running Zanfer HMIS: " + (result ? std::string("event loop ended") : result.error()));
}

} // namespace zanfer_hmis_lib
