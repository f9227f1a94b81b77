// The application on GTK: run, the event loop, posting to the UI thread, exit
// and restart.
#include "shell/gtk_backend.hpp"
#include "base/fatal.hpp"
#include "shell/service_state.hpp"
#include "shell/update_install.hpp"

#include <cstdio>
#include <unistd.h>

namespace shell {
namespace gtk {
namespace {

std::atomic<GThread*> g_ui_thread = nullptr;

// The orderly exit, shared by exit and restart.
void shut_down(Backend* b) {
    // The single-instance claim is released first of all: a launch from now
    // on (the restarted program too) claims the name itself rather than
    // handing over to a program that is going away.
    b->app.core->services->claim.reset();
    b->exiting = true;
    // Read while the windows still show.
    save_window_states(b);
    std::vector<GtkWidget*> windows;
    {
        std::lock_guard lock(b->windows_mutex);
        for (auto& [label, e] : b->windows) windows.push_back(e->window);
    }
    for (GtkWidget* w : windows) gtk_widget_destroy(w);
    // Releasing the managed state stops what it owns (the local server).
    b->app.core->state.reset();
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

void become_ui_thread() { g_ui_thread = g_thread_self(); }

bool on_ui_thread() {
    GThread* ui = g_ui_thread;
    return ui && g_thread_self() == ui;
}

void post_to_ui(UiTask f, int priority) {
    if (on_ui_thread()) return f();
    queue_on_ui(std::move(f), priority);
}

void queue_on_ui(UiTask f, int priority) {
    // A source of the default context, never a direct call: the context may
    // be free for the taking while the UI thread has yet to reach its loop.
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<UiTask*>(data))();
            return G_SOURCE_REMOVE;
        },
        new UiTask(std::move(f)), [](gpointer data) { delete static_cast<UiTask*>(data); });
}

void exit_now(Backend* b, int status) {
    shut_down(b);
    ::_exit(status);
}

namespace {

// The installed program in this process, with the original arguments.
[[noreturn]] void exec_installed() {
    auto exe = launch_exe();
    if (!exe) base::die("Failed to restart: " + exe.error());
    auto started = update_install::exec_with_own_args(*exe);
    base::die("Failed to restart: " + started.error());
}

void restart_now(Backend* b) {
    shut_down(b);
    exec_installed();
}

} // namespace
} // namespace gtk

std::shared_ptr<ServiceState> make_service_state() { return std::make_shared<ServiceState>(); }

AppHandle make_app(const AppSettings& settings, PathService paths) {
    auto core = std::make_shared<AppCore>();
    core->settings = settings;
    core->paths = std::move(paths);
    return AppHandle{core};
}

void exit(const AppHandle& app, int status) {
    Backend* b = app.core->backend;
    if (!b) {
        app.core->state.reset();
        ::_exit(status);
    }
    if (gtk::on_ui_thread()) gtk::exit_now(b, status);
    gtk::post_to_ui([b, status] { gtk::exit_now(b, status); });
}

void restart(const AppHandle& app) {
    Backend* b = app.core->backend;
    if (!b) {
        app.core->state.reset();
        gtk::exec_installed();
    }
    if (gtk::on_ui_thread()) gtk::restart_now(b);
    gtk::post_to_ui([b] { gtk::restart_now(b); });
    for (;;) ::pause(); // the UI thread replaces the process
}

base::Result<void> run(Builder builder, Context context) {
    gtk::become_ui_thread();
    auto* b = new Backend{}; // lives until the process ends
    b->context = std::move(context);
    b->page_api_scripts = page_api_scripts(b->context.settings);
    b->invoke_handler = std::move(builder.invoke_handler);
    b->window_handlers = std::move(builder.window_event_handlers);
    b->access_check = make_access_check(b->context);
    auto core = std::make_shared<AppCore>();
    core->settings = b->context.settings;
    core->paths = platform_paths(b->context.settings.identifier);
    core->state = std::move(builder.state);
    core->state_type = builder.state_type;
    core->backend = b;
    b->app = AppHandle{core};
    g_set_prgname(std::string(b->context.settings.package_name).c_str());
    g_set_application_name(std::string(b->context.settings.product_name).c_str());

    // The services come before the toolkit: a later launch is handed over in
    // the first of them and ends there.
    for (auto& service : builder.services)
        if (service.setup)
            if (auto r = service.setup(b->app); !r) return base::fail("service " + service.name + ": " + r.error());

    if (!gtk_init_check(nullptr, nullptr)) return base::fail("failed to initialise GTK: no display");
    b->web_context = gtk::make_web_context(b);
    for (const auto& ws : b->context.settings.windows)
        if (ws.create) gtk::create_window(b, ws);

    // The hook runs from the loop, so that whatever it starts finds the loop
    // running when it first asks the UI thread for something.
    if (builder.setup_hook)
        gtk::queue_on_ui(
            [b, hook = std::move(builder.setup_hook)] {
                if (auto r = hook(b->app); !r)
                    base::die("Failed to setup app: error encountered during setup hook: " + r.error());
            },
            G_PRIORITY_HIGH);
    if (builder.before_loop) builder.before_loop();
    gtk_main();
    gtk::exit_now(b, 0);
}

} // namespace shell
