// The window and web view services' page commands on real windows: what each
// call with good and bad arguments answers, and what the actions do.
#include "window_fixture.hpp"

namespace {

using window_fixture::expect_answers;
using window_fixture::run_loop_until;
using window_fixture::Shell;
using window_fixture::window_settings;

// The one monitor of the private display.
const std::string monitor =
    R"({"name":"screen","size":{"width":1024,"height":768},"position":{"x":0,"y":0},)"
    R"("workArea":{"position":{"x":0,"y":0},"size":{"width":1024,"height":768}},"scaleFactor":1})";

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return shell::services::invalid_args(key, command, reason);
}

// "main" shown at (30, 40), 640 x 480; "second" made hidden and with every
// setting the other way.
struct TwoWindows {
    Shell shell;
    shell::WindowEntry* main = nullptr;
    shell::WindowEntry* second = nullptr;

    TwoWindows() {
        main = &shell.create(window_settings("main", "Main"));
        auto other = window_settings("second", "Second");
        other.decorations = other.resizable = other.maximizable = other.closable = other.visible = false;
        other.always_on_top = true;
        second = &shell.create(other);
        gtk_window_move(GTK_WINDOW(main->window), 30, 40);
        shell.wait_shown(*main, 640, 480);
        EXPECT_TRUE(run_loop_until([&] {
            int x = 0, y = 0;
            gdk_window_get_origin(gtk_widget_get_window(main->window), &x, &y);
            return x == 30 && y == 40;
        }));
    }
};

TEST(WindowService, GettersAndActionsByTable) {
    REQUIRE_DISPLAY();
    TwoWindows w;
    const std::string long_label(shell::services::max_label_bytes + 1, 'w');
    const std::string long_title(4097, 't');
    expect_answers(
        w.shell,
        {
            // Which window: the caller's, or one named by its label.
            {"plugin:window|title", "{}", "\"Main\""},
            {"plugin:window|title", R"({"label":"second"})", "\"Second\""},
            {"plugin:window|title", R"({"label":null})", "\"Main\""},
            {"plugin:window|title", R"({"label":"other"})",
             invalid("label", "plugin:window|title", "no window is labelled \"other\""), true},
            {"plugin:window|title", R"({"label":"Main"})",
             invalid("label", "plugin:window|title", "no window is labelled \"Main\""), true},
            {"plugin:window|title", R"({"label":7})",
             invalid("label", "plugin:window|title", "invalid type: integer `7`, expected a string"), true},
            {"plugin:window|title", R"({"label":")" + long_label + "\"}",
             invalid("label", "plugin:window|title", "a text longer than 256 bytes"), true},
            // The flags, from the settings and from the window.
            {"plugin:window|is_decorated", "{}", "true"},
            {"plugin:window|is_decorated", R"({"label":"second"})", "false"},
            {"plugin:window|is_resizable", "{}", "true"},
            {"plugin:window|is_resizable", R"({"label":"second"})", "false"},
            {"plugin:window|is_maximizable", "{}", "true"},
            {"plugin:window|is_maximizable", R"({"label":"second"})", "false"},
            {"plugin:window|is_minimizable", R"({"label":"second"})", "true"},
            {"plugin:window|is_closable", "{}", "true"},
            {"plugin:window|is_closable", R"({"label":"second"})", "false"},
            {"plugin:window|is_always_on_top", "{}", "false"},
            {"plugin:window|is_always_on_top", R"({"label":"second"})", "true"},
            {"plugin:window|is_enabled", "{}", "true"},
            {"plugin:window|is_visible", "{}", "true"},
            {"plugin:window|is_visible", R"({"label":"second"})", "false"},
            {"plugin:window|is_focused", R"({"label":"second"})", "false"},
            {"plugin:window|is_fullscreen", "{}", "false"},
            {"plugin:window|is_minimized", "{}", "false"},
            {"plugin:window|is_maximized", "{}", "false"},
            // Geometry: without a window manager the frame is the window.
            {"plugin:window|inner_size", "{}", R"({"width":640,"height":480,"scaleFactor":1})"},
            {"plugin:window|outer_size", "{}", R"({"width":640,"height":480,"scaleFactor":1})"},
            {"plugin:window|inner_position", "{}", R"({"x":30,"y":40,"scaleFactor":1})"},
            {"plugin:window|outer_position", "{}", R"({"x":30,"y":40,"scaleFactor":1})"},
            {"plugin:window|inner_size", R"({"label":"second"})", R"({"width":640,"height":480,"scaleFactor":1})"},
            {"plugin:window|scale_factor", "{}", "1"},
            {"plugin:window|theme", "{}", "\"light\""},
            // Monitors.
            {"plugin:window|available_monitors", "{}", "[" + monitor + "]"},
            {"plugin:window|primary_monitor", "{}", monitor},
            {"plugin:window|current_monitor", "{}", monitor},
            {"plugin:window|current_monitor", R"({"label":"second"})", "null"}, // never shown
            {"plugin:window|monitor_from_point", R"({"x":1023.5,"y":0})", monitor},
            {"plugin:window|monitor_from_point", R"({"x":0,"y":767})", monitor},
            {"plugin:window|monitor_from_point", R"({"x":1024,"y":0})", "null"},
            {"plugin:window|monitor_from_point", R"({"x":-0.5,"y":10})", "null"},
            {"plugin:window|monitor_from_point", R"({"x":1e300,"y":-1e300})", "null"},
            {"plugin:window|monitor_from_point", R"({"x":"1","y":0})",
             invalid("x", "plugin:window|monitor_from_point", "invalid type: string \"1\", expected f64"), true},
            {"plugin:window|monitor_from_point", R"({"x":1})",
             invalid("y", "plugin:window|monitor_from_point",
                     "command plugin:window|monitor_from_point missing required key y"),
             true},
            {"plugin:window|get_all_windows", "{}", R"(["main","second"])"},
            {"plugin:window|activity_name", "{}", "null"},
            {"plugin:window|scene_identifier", R"({"label":"second"})", "null"},
            {"plugin:window|scene_identifier", R"({"label":"x"})",
             invalid("label", "plugin:window|scene_identifier", "no window is labelled \"x\""), true},
            // The title.
            {"plugin:window|set_title", R"({"title":"Ward 7 ✓"})", "null"},
            {"plugin:window|title", "{}", "\"Ward 7 ✓\""},
            {"plugin:window|set_title", R"({"title":"cut\u0000off"})",
             invalid("title", "plugin:window|set_title", "the title holds a NUL character"), true},
            {"plugin:window|set_title", R"({"title":")" + long_title + "\"}",
             invalid("title", "plugin:window|set_title", "a text longer than 4096 bytes"), true},
            {"plugin:window|set_title", "{}",
             invalid("title", "plugin:window|set_title", "command plugin:window|set_title missing required key title"),
             true},
            {"plugin:window|set_title", R"({"label":"second","title":""})", "null"},
            {"plugin:window|title", R"({"label":"second"})", "\"\""},
            {"plugin:window|title", "{}", "\"Ward 7 ✓\""},
            // Shown and hidden.
            {"plugin:window|hide", "{}", "null"},
            {"plugin:window|is_visible", "{}", "false"},
            {"plugin:window|show", "{}", "null"},
            {"plugin:window|is_visible", "{}", "true"},
            {"plugin:window|show", R"({"label":"second"})", "null"},
            {"plugin:window|is_visible", R"({"label":"second"})", "true"},
            // Maximised: the state asked for until a window manager answers
            // (there is none here), toggled from there.
            {"plugin:window|maximize", "{}", "null"},
            {"plugin:window|is_maximized", "{}", "true"},
            {"plugin:window|internal_toggle_maximize", "{}", "null"},
            {"plugin:window|is_maximized", "{}", "false"},
            {"plugin:window|internal_toggle_maximize", "{}", "null"},
            {"plugin:window|internal_toggle_maximize", "{}", "null"},
            {"plugin:window|is_maximized", "{}", "false"},
            {"plugin:window|minimize", R"({"label":"nope"})",
             invalid("label", "plugin:window|minimize", "no window is labelled \"nope\""), true},
            {"plugin:window|minimize", "{}", "null"},
        });

    // A byte body has no keys, not even an absent label.
    auto bytes = w.shell.call_with("plugin:window|title", shell::InvokeBody{shell::Bytes{1, 2}});
    EXPECT_EQ(bytes.text, invalid("label", "plugin:window|title",
                                  "command plugin:window|title expected a value for key label but the IPC call used "
                                  "a bytes payload"));

    // Closed through its close request, after the answer.
    expect_answers(w.shell, {{"plugin:window|close", R"({"label":"second"})", "null"}});
    EXPECT_EQ(w.shell.b->windows.size(), 2u);
    ASSERT_TRUE(run_loop_until([&] { return w.shell.b->windows.size() == 1; }));
    expect_answers(w.shell, {{"plugin:window|get_all_windows", "{}", R"(["main"])"},
                             {"plugin:window|close", R"({"label":"second"})",
                              invalid("label", "plugin:window|close", "no window is labelled \"second\""), true}});
}

TEST(WindowService, CloseGoesThroughTheCloseRequest) {
    REQUIRE_DISPLAY();
    TwoWindows w;
    // The program's window-event handler keeps "main" open, as it does when
    // it ends the program instead.
    int requests = 0;
    w.shell.b->window_handlers.push_back([&](const shell::Window& window, shell::WindowEvent& ev) {
        if (ev.kind != shell::WindowEvent::Kind::close_requested || window.label != "main") return;
        ++requests;
        ev.prevent_close();
    });
    expect_answers(w.shell, {{"plugin:window|close", "{}", "null"}});
    EXPECT_EQ(requests, 0) << "the answer goes out first";
    ASSERT_TRUE(run_loop_until([&] { return requests == 1; }));
    window_fixture::run_loop_until_idle();
    expect_answers(w.shell, {{"plugin:window|get_all_windows", "{}", R"(["main","second"])"}});
}

TEST(WebviewService, CallsByTable) {
    REQUIRE_DISPLAY();
    TwoWindows w;
    expect_answers(
        w.shell,
        {
            {"plugin:webview|get_all_webviews", "{}",
             R"([{"label":"main","windowLabel":"main"},{"label":"second","windowLabel":"second"}])"},
            {"plugin:webview|webview_size", "{}", R"({"width":640,"height":480,"scaleFactor":1})"},
            {"plugin:webview|webview_position", "{}", R"({"x":0,"y":0,"scaleFactor":1})"},
            // Never shown: in its window's place and size.
            {"plugin:webview|webview_position", R"({"label":"second"})", R"({"x":0,"y":0,"scaleFactor":1})"},
            {"plugin:webview|webview_size", R"({"label":"second"})", R"({"width":640,"height":480,"scaleFactor":1})"},
            {"plugin:webview|webview_size", R"({"label":"main"})", R"({"width":640,"height":480,"scaleFactor":1})"},
            {"plugin:webview|webview_size", R"({"label":"nope"})",
             invalid("label", "plugin:webview|webview_size", "no window is labelled \"nope\""), true},
            {"plugin:webview|webview_position", R"({"label":false})",
             invalid("label", "plugin:webview|webview_position", "invalid type: boolean `false`, expected a string"),
             true},
            {"plugin:webview|internal_toggle_devtools", "{}", "the developer tools are not part of this build", true},
            {"plugin:webview|internal_toggle_devtools", R"({"label":"nope"})",
             invalid("label", "plugin:webview|internal_toggle_devtools", "no window is labelled \"nope\""), true},
        });
    // The view follows its window's size.
    gtk_window_resize(GTK_WINDOW(w.main->window), 500, 300);
    w.shell.wait_shown(*w.main, 500, 300);
    expect_answers(w.shell, {{"plugin:webview|webview_size", "{}", R"({"width":500,"height":300,"scaleFactor":1})"}});
}

TEST(WebviewService, DeveloperToolsToggleWhereTheBuildHasThem) {
    REQUIRE_DISPLAY();
    Shell shell;
    shell.b->developer_tools = true;
    auto& main = shell.create(window_settings("main", "Main"));
    shell.wait_shown(main, 640, 480);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(main.view);
    expect_answers(shell, {{"plugin:webview|internal_toggle_devtools", "{}", "null"}});
    ASSERT_TRUE(run_loop_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
    expect_answers(shell, {{"plugin:webview|internal_toggle_devtools", "{}", "null"}});
    ASSERT_TRUE(run_loop_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));
}

// An application without a toolkit (as in tools) has no windows, the caller's neither.
TEST(WindowService, NoWindowsWithoutAToolkit) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    shell::gtk::become_ui_thread();
    auto call = [&](std::string_view name) {
        std::optional<shell::Settlement> settled;
        shell::Invoke invoke{std::string(name), {*shell::json::parse("{}")}, app, shell::Window{app, "main"}, {}};
        invoke.responder.settle = [&](shell::Settlement s) { settled = std::move(s); };
        shell::services::run(*shell::services::find_binding(name), {std::move(invoke), "", "", true});
        return settled ? settled->text : "no answer";
    };
    for (std::string_view name : {"plugin:window|title", "plugin:window|show", "plugin:webview|webview_size"})
        EXPECT_EQ(call(name), invalid("label", name, "no window is labelled \"main\"")) << name;
    EXPECT_EQ(call("plugin:webview|get_all_webviews"), "[]");
}

} // namespace
