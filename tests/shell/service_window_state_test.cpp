// The window-state service on real windows: the page's commands, a window
// put back as saved before it is first shown, and the state saved when a
// window closes and at the exit.
#include "window_fixture.hpp"

#include <fmt/format.h>

#include <functional>

namespace shell::window_state {
// Failures name the record's parts.
void PrintTo(const WindowState& s, std::ostream* o) {
    *o << s.width << "x" << s.height << "+" << s.x << "+" << s.y << (s.maximized ? " maximized" : "")
       << (s.visible ? "" : " hidden") << (s.decorated ? "" : " undecorated") << (s.fullscreen ? " fullscreen" : "");
}
} // namespace shell::window_state

namespace {

namespace ws = shell::window_state;
using window_fixture::expect_answers;
using window_fixture::run_loop_until;
using window_fixture::Shell;
using window_fixture::window_settings;

struct Geometry {
    int x, y, width, height;
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Geometry& g) {
    return o << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

Geometry geometry_of(const shell::WindowEntry& e) {
    Geometry g{};
    gtk_window_get_position(GTK_WINDOW(e.window), &g.x, &g.y);
    gtk_window_get_size(GTK_WINDOW(e.window), &g.width, &g.height);
    return g;
}

// Moves and sizes the window as a user would, and waits until it is there.
void place(shell::WindowEntry& e, Geometry g) {
    gtk_window_move(GTK_WINDOW(e.window), g.x, g.y);
    gtk_window_resize(GTK_WINDOW(e.window), g.width, g.height);
    EXPECT_TRUE(run_loop_until([&] { return geometry_of(e) == g; })) << geometry_of(e);
    window_fixture::run_loop_until_idle(); // the service has read it
}

ws::States saved_in(const Shell& shell) {
    auto loaded = ws::load(shell.dir.path / "config");
    EXPECT_FALSE(loaded.damage) << *loaded.damage;
    return loaded.states;
}

void write_saved(const Shell& shell, const std::string& text) {
    testing_support::write_text(shell.dir.path / "config" / ".window-state.json", text);
}

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return shell::services::invalid_args(key, command, reason);
}

TEST(WindowStateService, CallsByTable) {
    REQUIRE_DISPLAY();
    Shell shell;
    ASSERT_TRUE(ws::setup(shell.b->app));
    auto& main = shell.create(window_settings("main", "Main"));
    shell.wait_shown(main, 640, 480);
    place(main, {30, 40, 600, 400});
    const std::string bits =
        "holds bits that name no part (size 1, position 2, maximized 4, visible 8, "
        "decorations 16, fullscreen 32)";
    expect_answers(
        shell,
        {
            {"plugin:window-state|filename", "{}", "\".window-state.json\""},
            {"plugin:window-state|save_window_state", "{}",
             invalid("flags", "plugin:window-state|save_window_state",
                     "command plugin:window-state|save_window_state missing required key flags"),
             true},
            {"plugin:window-state|save_window_state", R"({"flags":-1})",
             invalid("flags", "plugin:window-state|save_window_state", "invalid value: integer `-1`, expected u64"),
             true},
            {"plugin:window-state|save_window_state", R"({"flags":"63"})",
             invalid("flags", "plugin:window-state|save_window_state", "invalid type: string \"63\", expected u64"),
             true},
            {"plugin:window-state|save_window_state", R"({"flags":64})",
             invalid("flags", "plugin:window-state|save_window_state", "64 " + bits), true},
            {"plugin:window-state|restore_state", R"({"flags":18446744073709551615})",
             invalid("flags", "plugin:window-state|restore_state", "18446744073709551615 " + bits), true},
            {"plugin:window-state|restore_state", R"({"label":"main"})",
             invalid("flags", "plugin:window-state|restore_state",
                     "command plugin:window-state|restore_state missing required key flags"),
             true},
            {"plugin:window-state|restore_state", R"({"label":"nope","flags":63})",
             invalid("label", "plugin:window-state|restore_state", "no window is labelled \"nope\""), true},
            // Nothing saved yet: nothing to put back.
            {"plugin:window-state|restore_state", R"({"flags":63})", "null"},
            {"plugin:window-state|save_window_state", R"({"flags":63})", "null"},
        });
    EXPECT_EQ(saved_in(shell), (ws::States{{"main", {600, 400, 30, 40, false, true, true, false}}}));

    // Flags choose the parts saved and the parts put back.
    place(main, {200, 100, 500, 300});
    expect_answers(shell, {{"plugin:window-state|save_window_state", R"({"flags":1})", "null"}});
    EXPECT_EQ(saved_in(shell), (ws::States{{"main", {500, 300, 30, 40, false, true, true, false}}}));
    place(main, {250, 150, 400, 200});
    expect_answers(shell, {{"plugin:window-state|restore_state", R"({"label":"main","flags":2})", "null"}});
    EXPECT_TRUE(run_loop_until([&] { return geometry_of(main) == Geometry{30, 40, 400, 200}; })) << geometry_of(main);
    expect_answers(shell, {{"plugin:window-state|restore_state", R"({"flags":19})", "null"}});
    EXPECT_TRUE(run_loop_until([&] { return geometry_of(main) == Geometry{30, 40, 500, 300}; })) << geometry_of(main);

    // Without the service (not in the program's list): refused, nothing written.
    shell.b->window_state.reset();
    std::filesystem::remove(shell.dir.path / "config" / ".window-state.json");
    expect_answers(
        shell,
        {{"plugin:window-state|filename", "{}", "\".window-state.json\""},
         {"plugin:window-state|save_window_state", R"({"flags":63})", "the window-state service is not set up", true},
         {"plugin:window-state|restore_state", R"({"flags":63})", "the window-state service is not set up", true}});
    shell::gtk::save_window_states(shell.b);
    EXPECT_FALSE(std::filesystem::exists(shell.dir.path / "config" / ".window-state.json"));
}

// What a window is made with, by the file found at start.
TEST(WindowStateService, PutBackBeforeTheWindowIsFirstShown) {
    REQUIRE_DISPLAY();
    const auto main_at = [](std::string_view geometry,
                            std::string_view states = R"("maximized":false,"visible":true,"decorated":false)") {
        return fmt::format(R"({{"main":{{{},{},"fullscreen":false}}}})", geometry, states);
    };
    // The window as "<width>x<height>+<x>+<y>", and how it differs from the settings.
    const auto made = [](const shell::WindowEntry& e) {
        const Geometry g = geometry_of(e);
        return fmt::format("{}x{}+{}+{}{}{}", g.width, g.height, g.x, g.y,
                           shell::gtk::answered_maximized(e) ? " maximized" : "",
                           gtk_window_get_decorated(GTK_WINDOW(e.window)) ? "" : " undecorated");
    };
    struct Case {
        const char* what;
        std::string file;
        std::string made;
    };
    const Case cases[] = {
        {"as saved", main_at(R"("width":500,"height":300,"x":100,"y":50)"), "500x300+100+50 undecorated"},
        {"off every monitor: centred on one", main_at(R"("width":500,"height":300,"x":20000,"y":-9000)"),
         "500x300+262+234 undecorated"},
        {"larger than the monitor: fitted to it", main_at(R"("width":3000,"height":2000,"x":0,"y":0)"),
         "1024x768+0+0 undecorated"},
        {"smaller than its minimum: the minimum", main_at(R"("width":1,"height":1,"x":100,"y":50)"),
         "100x100+100+50 undecorated"},
        {"at the file's largest values", main_at(R"("width":1000000,"height":1000000,"x":1000000,"y":-1000000)"),
         "1024x768+0+0 undecorated"},
        {"maximised, over its normal geometry",
         main_at(R"("width":500,"height":300,"x":100,"y":50)", R"("maximized":true,"visible":true,"decorated":true)"),
         "500x300+100+50 maximized"},
        {"another window's record only: the settings",
         R"({"other":{"width":500,"height":300,"x":100,"y":50,"maximized":false,"visible":true,"decorated":false,)"
         R"("fullscreen":false}})",
         "640x480+0+0"},
        {"damaged: the settings", R"({"main":{"width":"wide"}})", "640x480+0+0"},
    };
    for (const auto& c : cases) {
        Shell shell;
        write_saved(shell, c.file);
        ASSERT_TRUE(ws::setup(shell.b->app));
        auto& main = shell.create(window_settings("main", "Main"));
        EXPECT_TRUE(run_loop_until([&] { return gtk_widget_get_mapped(main.window) && made(main) == c.made; }))
            << c.what << ": " << made(main);
        EXPECT_EQ(testing_support::read_text(shell.dir.path / "config" / ".window-state.json"), c.file)
            << c.what << ": the file is only read";
    }

    // Saved hidden: made, not shown.
    Shell shell;
    write_saved(shell, main_at(R"("width":500,"height":300,"x":100,"y":50)",
                               R"("maximized":false,"visible":false,"decorated":true)"));
    ASSERT_TRUE(ws::setup(shell.b->app));
    auto& main = shell.create(window_settings("main", "Main"));
    window_fixture::run_loop_until_idle();
    EXPECT_FALSE(gtk_widget_get_visible(main.window));
}

TEST(WindowStateService, SavedWhenAWindowClosesAndAtTheExit) {
    REQUIRE_DISPLAY();
    Shell shell;
    write_saved(shell, "{");
    ASSERT_TRUE(ws::setup(shell.b->app));
    auto& main = shell.create(window_settings("main", "Main"));
    auto& shown = shell.create(window_settings("shown", "Shown"));
    auto& hidden = shell.create(window_settings("hidden", "Hidden"));
    shell.wait_shown(main, 640, 480);
    shell.wait_shown(shown, 640, 480);
    place(shown, {300, 200, 320, 240});
    gtk_widget_hide(hidden.window);
    window_fixture::run_loop_until_idle();

    // Closed: saved as it was before it went (a window is hidden as it is destroyed).
    expect_answers(shell, {{"plugin:window|close", R"({"label":"shown"})", "null"},
                           {"plugin:window|close", R"({"label":"hidden"})", "null"}});
    ASSERT_TRUE(run_loop_until([&] { return shell.b->windows.size() == 1; }));
    auto saved = saved_in(shell);
    EXPECT_EQ(saved.at("shown"), (ws::WindowState{320, 240, 300, 200, false, true, true, false}));
    EXPECT_FALSE(saved.at("hidden").visible);
    EXPECT_FALSE(saved.contains("main"));
    // The damaged file that was there is kept aside.
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shell.dir.path / "config"))
        if (entry.path().filename().string().starts_with(".window-state.json.unreadable-")) {
            ++kept;
            EXPECT_EQ(testing_support::read_text(entry.path()), "{");
        }
    EXPECT_EQ(kept, 1);

    // At the exit, every window: maximised, the normal geometry under it stays
    // (the window manager's maximised size and place, played here, is not kept).
    place(main, {50, 60, 600, 400});
    shell::gtk::request_maximized(main, true);
    place(main, {0, 0, 1024, 768});
    shell::gtk::save_window_states(shell.b);
    saved = saved_in(shell);
    EXPECT_EQ(saved.at("main"), (ws::WindowState{600, 400, 50, 60, true, true, true, false}));
    EXPECT_EQ(saved.at("shown").x, 300) << "the closed window's record stays";
}

// A window hidden (as the tray hides "main") has no place on the screen: what
// GTK answers for it then is where it would put a new window, not where the
// user left this one. It is saved with the place it had when last shown.
TEST(WindowStateService, HiddenWindowKeepsTheGeometryItWasLeftWith) {
    REQUIRE_DISPLAY();
    struct Case {
        const char* what;
        std::function<void(Shell&)> save;
    };
    const Case cases[] = {
        {"at the exit", [](Shell& shell) { shell::gtk::save_window_states(shell.b); }},
        {"by the page",
         [](Shell& shell) {
             expect_answers(shell, {{"plugin:window-state|save_window_state", R"({"flags":63})", "null"}});
         }},
        {"closed while hidden",
         [](Shell& shell) {
             expect_answers(shell, {{"plugin:window|close", R"({"label":"main"})", "null"}});
             ASSERT_TRUE(run_loop_until([&] { return !shell.b->windows.contains("main"); }));
         }},
    };
    for (const auto& c : cases) {
        Shell shell;
        ASSERT_TRUE(ws::setup(shell.b->app));
        auto& main = shell.create(window_settings("main", "Main"));
        shell.create(window_settings("other", "Other")); // the program goes on when "main" closes
        shell.wait_shown(main, 640, 480);
        place(main, {300, 200, 320, 240});
        expect_answers(shell, {{"plugin:window|hide", R"({"label":"main"})", "null"}});
        window_fixture::run_loop_until_idle();
        c.save(shell);
        EXPECT_EQ(saved_in(shell).at("main"), (ws::WindowState{320, 240, 300, 200, false, false, true, false}))
            << c.what;
    }
}

} // namespace
