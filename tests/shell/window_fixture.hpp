#pragma once
// Real windows for the window services' tests: a private X display (Xvfb,
// 1024 x 768, no window manager, so that what the program asks for is what
// happens), the backend with the built-in pages, and page calls made as the
// bridge makes them, on the test's thread as the UI thread.
#include "manifest/context.hpp"
#include "manifest/settings.hpp"
#include "shell/child.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/pages.hpp"
#include "shell/service_commands.hpp"
#include "service_call.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace window_fixture {

// Starts the display once per process; false (with the reason in `why`)
// when none could be had.
inline bool private_display(std::string& why) {
    static std::string failure = []() -> std::string {
        shell::Command xvfb;
        xvfb.program = "Xvfb";
        xvfb.args = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        xvfb.stdin_ = shell::Stdio::null();
        xvfb.stdout_ = shell::Stdio::piped();
        xvfb.stderr_ = shell::Stdio::null();
        xvfb.die_with_parent = true;
        auto child = shell::spawn(xvfb);
        if (!child) return "Xvfb: " + child.error();
        const std::string number = testing_support::first_line((*child)->stdout_fd.get());
        if (number.empty()) return "Xvfb gave no display";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        static auto keep = *child; // the display lives as long as the process
        if (!gtk_init_check(nullptr, nullptr)) return "GTK found no display";
        return {};
    }();
    why = failure;
    return failure.empty();
}

using testing_support::run_loop_until;

inline void run_loop_until_idle() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

// A window as the built-in settings describe "main", but decorated, not
// centred and smaller, under another label and title.
inline shell::WindowSettings window_settings(std::string_view label, std::string_view title) {
    shell::WindowSettings ws = manifest::builtin_settings().windows[0];
    ws.label = label;
    ws.title = title;
    ws.width = 640;
    ws.height = 480;
    ws.min_width = ws.min_height = 100;
    ws.center = false;
    ws.decorations = true;
    return ws;
}

// A backend of its own (the process keeps it, as run does), with the
// application's folders in a temporary folder.
struct Shell {
    testing_support::TempDir dir;
    shell::Backend* b = new shell::Backend{};

    Shell() {
        shell::gtk::become_ui_thread();
        b->context = std::move(*manifest::build_context(manifest::builtin_settings(), shell::embedded_pages()));
        auto core = std::make_shared<shell::AppCore>();
        core->settings = b->context.settings;
        core->paths = shell::paths_under(dir.path, dir.path / "resources");
        // The web view keeps nothing on disk: its network process writes its
        // store after this test's folder is gone, and would leave it behind.
        core->paths.app_local_data_dir = base::fail("not kept in the window tests");
        core->backend = b;
        b->app = shell::AppHandle{core};
        b->web_context = shell::gtk::make_web_context(b);
    }
    // The windows go without ending the process, as at the orderly exit.
    ~Shell() {
        b->exiting = true;
        std::vector<GtkWidget*> windows;
        for (auto& [label, e] : b->windows) windows.push_back(e->window);
        for (GtkWidget* w : windows) gtk_widget_destroy(w);
        run_loop_until_idle();
    }

    shell::WindowEntry& create(const shell::WindowSettings& ws) {
        shell::gtk::create_window(b, ws);
        return *b->windows.at(std::string(ws.label));
    }

    // Waits until the window is shown and has its size.
    void wait_shown(shell::WindowEntry& e, int width, int height) {
        ASSERT_TRUE(run_loop_until([&] {
            int w = 0, h = 0;
            gtk_window_get_size(GTK_WINDOW(e.window), &w, &h);
            GtkAllocation a{};
            gtk_widget_get_allocation(GTK_WIDGET(e.view), &a);
            return gtk_widget_get_mapped(e.window) && w == width && h == height && a.width == width &&
                   a.height == height;
        })) << e.label;
    }

    // A page call from the window `from`, as the bridge makes it.
    shell::Settlement call(const std::string& name, std::string_view args, const std::string& from = "main") {
        auto body = shell::json::parse(args);
        EXPECT_TRUE(body) << args;
        return call_with(name, shell::InvokeBody{body ? std::move(*body) : shell::json::Value{}}, from);
    }
    shell::Settlement call_with(const std::string& name, shell::InvokeBody body, const std::string& from = "main") {
        const auto* binding = shell::services::find_binding(name);
        EXPECT_NE(binding, nullptr) << name;
        if (!binding) return {shell::Settlement::Kind::error, "no binding", {}};
        std::optional<shell::Settlement> out;
        shell::Invoke invoke{name, std::move(body), b->app, shell::Window{b->app, from}, {}};
        invoke.responder.settle = [&out](shell::Settlement s) { out = std::move(s); };
        shell::services::run(*binding, shell::services::Call{std::move(invoke), "zanfer-app://localhost/", "t", true});
        EXPECT_TRUE(out) << name << " did not answer at once";
        return out ? std::move(*out) : shell::Settlement{shell::Settlement::Kind::error, "no answer", {}};
    }
};

// One page call of a table and what it must answer: JSON text, or (with
// `error`) the rejection's text.
struct CallCase {
    std::string name;
    std::string args;
    std::string answer;
    bool error = false;
};

inline void expect_answers(Shell& shell, std::initializer_list<CallCase> cases) {
    for (const auto& c : cases) {
        auto s = shell.call(c.name, c.args);
        EXPECT_EQ(s.kind, c.error ? shell::Settlement::Kind::error : shell::Settlement::Kind::json)
            << c.name << " " << c.args << ": " << s.text;
        EXPECT_EQ(s.text, c.answer) << c.name << " " << c.args;
    }
}

} // namespace window_fixture

// Ends the test where no display can be had: Xvfb is one of the test tools.
#define REQUIRE_DISPLAY()                                         \
    do {                                                          \
        std::string why;                                          \
        ASSERT_TRUE(window_fixture::private_display(why)) << why; \
    } while (false)
