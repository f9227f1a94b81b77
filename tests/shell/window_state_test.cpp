#include "shell/window_state.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

namespace ws = shell::window_state;
namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

const ws::WindowState main_window{1280, 800, 100, 50, false, true, false, false};
const ws::WindowState settings_window{640, 480, -1900, 20, true, false, true, true};

std::chrono::system_clock::time_point at(std::int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WindowStateFile, SavedAndLoadedBack) {
    TempDir tmp;
    const fs::path config = tmp.path / "config" / "com.example.app"; // made by the save
    const ws::States states{{"main", main_window}, {"settings ✓", settings_window}};
    ASSERT_TRUE(ws::save(config, states));
    EXPECT_EQ(names_in(config), std::vector<std::string>{".window-state.json"});
    EXPECT_EQ(read_text(config / ".window-state.json"),
              R"({"main":{"width":1280,"height":800,"x":100,"y":50,"maximized":false,"visible":true,)"
              R"("decorated":false,"fullscreen":false},"settings ✓":{"width":640,"height":480,"x":-1900,"y":20,)"
              R"("maximized":true,"visible":false,"decorated":true,"fullscreen":true}})");
    auto loaded = ws::load(config);
    EXPECT_FALSE(loaded.damage);
    EXPECT_EQ(loaded.states, states);

    // Saved again over a readable file: replaced, nothing kept aside.
    ASSERT_TRUE(ws::save(config, {{"main", settings_window}}));
    EXPECT_EQ(names_in(config), std::vector<std::string>{".window-state.json"});
    EXPECT_EQ(ws::load(config).states, (ws::States{{"main", settings_window}}));
}

TEST(WindowStateFile, MissingFileIsNoDamage) {
    TempDir tmp;
    auto loaded = ws::load(tmp.path);
    EXPECT_TRUE(loaded.states.empty());
    EXPECT_FALSE(loaded.damage);
}

TEST(WindowStateFile, DamagedTextsAreRefusedWithTheirReason) {
    const std::string record = R"({"width":1,"height":1,"x":0,"y":0,"maximized":false,"visible":true,)"
                               R"("decorated":true,"fullscreen":false})";
    auto with = [&](std::string_view member) {
        std::string r = record;
        r.insert(1, std::string(member) + ",");
        return "{\"main\":" + r + "}";
    };
    std::string many = "{";
    for (std::size_t i = 0; i <= ws::max_windows; ++i)
        many += (i ? ",\"w" : "\"w") + std::to_string(i) + "\":" + record;
    many += "}";
    const std::string long_label = "{\"" + std::string(ws::max_label_bytes + 1, 'a') + "\":" + record + "}";
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"", ""},
        {"{\"main\":", ""},
        {"[]", "expected a map, found sequence"},
        {"{\"main\":[]}", "window \"main\": expected a map, found sequence"},
        {R"({"main":{"width":1}})", "window \"main\": height is missing"},
        {with(R"("width":2)"), "window \"main\": width appears twice"},
        {with(R"("width":0)"), "window \"main\": width: 0 is outside 1 to 1000000"},
        {with(R"("x":-1000001)"), "window \"main\": x: -1000001 is outside -1000000 to 1000000"},
        {with(R"("y":18446744073709551615)"),
         "window \"main\": y: 18446744073709551615 is outside -1000000 to 1000000"},
        {with(R"("height":1.5)"), ""},
        {with(R"("maximized":"yes")"), ""},
        {"{\"main\":" + record + ",\"main\":" + record + "}", "window \"main\" appears twice"},
        {"{\"\":" + record + "}", "a window label of 0 bytes is outside 1 to 256"},
        {long_label, "a window label of 257 bytes is outside 1 to 256"},
        {many, "257 windows are more than the 256 that are read"},
        {"{\"main\":\xff}", ""},
        {std::string(ws::max_file_bytes + 1, ' '), "262145 bytes are more than the 262144 that are read"},
        {std::string(100, '[') + std::string(100, ']'), "expected a map, found sequence"},
        {"{\"main\":" + std::string(600, '[') + std::string(600, ']') + "}", ""}, // past the reader's depth
    };
    for (const auto& c : cases) {
        auto states = ws::from_json(c.text);
        ASSERT_FALSE(states) << c.text.substr(0, 80);
        if (!c.reason.empty()) {
            EXPECT_EQ(states.error(), c.reason) << c.text.substr(0, 80);
        }
    }
    // A later version's members are passed over.
    auto later = ws::from_json(with(R"("monitor":"HDMI-1")"));
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->at("main").width, 1);
}

TEST(WindowStateFile, DamagedFileIsPassedOverAndKeptWhenReplaced) {
    TempDir tmp;
    const fs::path file = tmp.path / ".window-state.json";
    const std::string damaged = R"({"main":{"width":"wide"}})";
    write_text(file, damaged);

    auto loaded = ws::load(tmp.path);
    EXPECT_TRUE(loaded.states.empty());
    ASSERT_TRUE(loaded.damage);
    EXPECT_EQ(*loaded.damage, "window \"main\": width: expected an integer, found string \"wide\"");
    EXPECT_EQ(read_text(file), damaged); // loading changes nothing

    ASSERT_TRUE(ws::save(tmp.path, {{"main", main_window}}, [] { return at(1700000000); }));
    EXPECT_EQ(names_in(tmp.path),
              (std::vector<std::string>{".window-state.json", ".window-state.json.unreadable-1700000000"}));
    EXPECT_EQ(read_text(tmp.path / ".window-state.json.unreadable-1700000000"), damaged);
    EXPECT_EQ(ws::load(tmp.path).states, (ws::States{{"main", main_window}}));

    // Damaged again within the same second: the earlier copy stays, the new one gets a number.
    write_text(file, "{");
    ASSERT_TRUE(ws::save(tmp.path, {{"main", main_window}}, [] { return at(1700000000); }));
    EXPECT_EQ(read_text(tmp.path / ".window-state.json.unreadable-1700000000"), damaged);
    EXPECT_EQ(read_text(tmp.path / ".window-state.json.unreadable-1700000000-1"), "{");
}

TEST(WindowStateFile, OversizedFileIsDamagedAndKept) {
    TempDir tmp;
    const std::string huge(ws::max_file_bytes + 1, ' ');
    write_text(tmp.path / ".window-state.json", huge);
    auto loaded = ws::load(tmp.path);
    EXPECT_TRUE(loaded.states.empty());
    ASSERT_TRUE(loaded.damage);
    ASSERT_TRUE(ws::save(tmp.path, {{"main", main_window}}, [] { return at(5); }));
    EXPECT_EQ(read_text(tmp.path / ".window-state.json.unreadable-5"), huge);
}

TEST(WindowStateFile, RecordsThatWouldNotReadBackAreNotWritten) {
    TempDir tmp;
    ws::WindowState zero = main_window;
    zero.width = 0;
    auto saved = ws::save(tmp.path, {{"main", main_window}, {"zero", zero}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "the window state would not read back: window \"zero\": width: 0 is outside 1 to 1000000");
    EXPECT_TRUE(names_in(tmp.path).empty());
}

TEST(WindowStateFile, ExistingFileKeepsItsMode) {
    TempDir tmp;
    ASSERT_TRUE(ws::save(tmp.path, {{"main", main_window}}));
    ASSERT_EQ(::chmod((tmp.path / ".window-state.json").c_str(), 0600), 0);
    ASSERT_TRUE(ws::save(tmp.path, {{"main", settings_window}}));
    struct stat st;
    ASSERT_EQ(::stat((tmp.path / ".window-state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WindowStateUpdate, FlagsChooseThePartsAndMaximizedKeepsTheNormalGeometry) {
    const ws::WindowState saved{1000, 700, 10, 20, false, true, true, false};
    ws::WindowState now{1920, 1040, 0, 0, true, false, false, false};

    // Maximized: its geometry is the monitor's, the normal one stays.
    auto maximized = ws::updated(saved, now, {});
    EXPECT_EQ(maximized, (ws::WindowState{1000, 700, 10, 20, true, false, false, false}));
    now.maximized = false;
    now.fullscreen = true;
    EXPECT_EQ(ws::updated(saved, now, {}), (ws::WindowState{1000, 700, 10, 20, false, false, false, true}));
    // Nothing saved before: what there is.
    EXPECT_EQ(ws::updated(std::nullopt, now, {}), now);

    now = {800, 600, 30, 40, false, false, false, false};
    EXPECT_EQ(ws::updated(saved, now, {}), now);
    EXPECT_EQ(ws::updated(saved, now, {.position = false, .visible = false}),
              (ws::WindowState{800, 600, 10, 20, false, true, false, false}));
    EXPECT_EQ(ws::updated(saved, now, {.size = false, .decorations = false}),
              (ws::WindowState{1000, 700, 30, 40, false, false, true, false}));
    EXPECT_EQ(ws::updated(saved, now,
                          {.size = false,
                           .position = false,
                           .maximized = false,
                           .visible = false,
                           .decorations = false,
                           .fullscreen = false}),
              saved);
}

TEST(WindowStateFlags, OneBitAPart) {
    EXPECT_EQ(ws::flags_from_bits(ws::all_bits), ws::StateFlags{});
    EXPECT_EQ(ws::flags_from_bits(0), (ws::StateFlags{false, false, false, false, false, false}));
    EXPECT_EQ(ws::flags_from_bits(1), (ws::StateFlags{true, false, false, false, false, false}));
    EXPECT_EQ(ws::flags_from_bits(2 | 8), (ws::StateFlags{false, true, false, true, false, false}));
    EXPECT_EQ(ws::flags_from_bits(4 | 16 | 32), (ws::StateFlags{false, false, true, false, true, true}));
    for (std::uint64_t bad : {std::uint64_t{64}, std::uint64_t{64 | 1}, std::uint64_t{1} << 63})
        EXPECT_EQ(testing_support::error_of(ws::flags_from_bits(bad)),
                  std::to_string(bad) +
                      " holds bits that name no part (size 1, position 2, maximized 4, visible 8, decorations 16, "
                      "fullscreen 32)");
}

// ---- restoring ---------------------------------------------------------------------

// A 1920x1080 primary with a 40 px panel at the bottom, and a 1280x1024
// monitor to its right.
const std::vector<ws::Monitor> two_monitors{{{0, 0, 1920, 1040}, true}, {{1920, 0, 1280, 1024}, false}};

TEST(WindowStateRestore, PositionsByTable) {
    struct Case {
        const char* what;
        ws::WindowState saved;
        std::optional<ws::Point> position;
        std::optional<ws::Size> size;
    };
    const auto at = [](std::int32_t x, std::int32_t y, std::int32_t w = 800, std::int32_t h = 600) {
        return ws::WindowState{w, h, x, y, false, true, true, false};
    };
    const ws::Point centred_800x600{560, 220};
    const Case cases[] = {
        {"on the primary", at(100, 50), ws::Point{100, 50}, ws::Size{800, 600}},
        {"on the second monitor", at(2000, 100), ws::Point{2000, 100}, ws::Size{800, 600}},
        {"far to the right of both", at(5000, 100), centred_800x600, ws::Size{800, 600}},
        {"far to the left", at(-3000, 100), centred_800x600, ws::Size{800, 600}},
        {"below every monitor", at(100, 2000), centred_800x600, ws::Size{800, 600}},
        {"title strip above the top", at(100, -1), centred_800x600, ws::Size{800, 600}},
        {"title strip at the top", at(100, 0), ws::Point{100, 0}, ws::Size{800, 600}},
        {"title strip one row short at the bottom", at(100, 1040 - 31), centred_800x600, ws::Size{800, 600}},
        {"title strip just in at the bottom", at(100, 1040 - 32), ws::Point{100, 1008}, ws::Size{800, 600}},
        {"63 columns showing at the left", at(-737, 100), centred_800x600, ws::Size{800, 600}},
        {"64 columns showing at the left", at(-736, 100), ws::Point{-736, 100}, ws::Size{800, 600}},
        {"64 columns showing at the far right", at(3200 - 64, 100), ws::Point{3136, 100}, ws::Size{800, 600}},
        {"under the primary's panel only", at(100, 1041), centred_800x600, ws::Size{800, 600}},
        {"below the second monitor, beside the primary's panel", at(2000, 1030), centred_800x600, ws::Size{800, 600}},
        {"larger than the primary", at(10, 10, 2500, 1500), ws::Point{10, 10}, ws::Size{1920, 1040}},
        {"larger, mostly on the second", at(1800, 10, 2500, 1500), ws::Point{1800, 10}, ws::Size{1280, 1024}},
        {"larger and off every monitor", at(9000, 9000, 4000, 3000), ws::Point{0, 0}, ws::Size{1920, 1040}},
        // Reachable only at the size it cannot keep: fitted, it would lie beside every monitor.
        {"larger, its right end on the primary", at(-2900, 10, 3000, 500), ws::Point{0, 270}, ws::Size{1920, 500}},
        {"larger, fitted to the primary where it stays in reach", at(500, 10, 2800, 500), ws::Point{500, 10},
         ws::Size{1920, 500}},
    };
    for (const auto& c : cases) {
        const auto plan = ws::plan_restore(c.saved, {}, two_monitors, {300, 200});
        EXPECT_EQ(plan.position, c.position) << c.what;
        EXPECT_EQ(plan.size, c.size) << c.what;
    }
}

TEST(WindowStateRestore, MonitorsThatAreGoneOrUnmarked) {
    const ws::WindowState on_second{800, 600, 2000, 100, false, true, true, false};
    // The second monitor unplugged: back onto the primary.
    const std::vector<ws::Monitor> primary_only{two_monitors[0]};
    EXPECT_EQ(ws::plan_restore(on_second, {}, primary_only, {}).position, (ws::Point{560, 220}));
    // None marked primary: the first usable one is; empty areas count for nothing.
    const std::vector<ws::Monitor> unmarked{{{0, 0, 0, 0}, true}, {{-1024, 0, 1024, 768}, false}};
    EXPECT_EQ(ws::plan_restore(on_second, {}, unmarked, {}).position, (ws::Point{-912, 84}));
    // No monitors known: no position is set, the size is not clamped.
    const auto plan = ws::plan_restore({5000, 4000, 2000, 100, false, true, true, false}, {}, {}, {});
    EXPECT_FALSE(plan.position);
    EXPECT_EQ(plan.size, (ws::Size{5000, 4000}));
}

TEST(WindowStateRestore, FlagsChooseWhatIsRestored) {
    const ws::WindowState saved{2500, 600, 9000, 100, true, false, false, true};
    auto plan = ws::plan_restore(saved, {}, two_monitors, {400, 300});
    EXPECT_EQ(plan.maximized, true);
    EXPECT_EQ(plan.visible, false);
    EXPECT_EQ(plan.decorated, false);
    EXPECT_EQ(plan.fullscreen, true);

    // Position only: centred with the window's own size, which is left alone.
    plan = ws::plan_restore(saved, {.size = false}, two_monitors, {400, 300});
    EXPECT_FALSE(plan.size);
    EXPECT_EQ(plan.position, (ws::Point{760, 370}));

    // Size only: clamped to the primary, no position.
    plan = ws::plan_restore(saved, {.position = false}, two_monitors, {400, 300});
    EXPECT_EQ(plan.size, (ws::Size{1920, 600}));
    EXPECT_FALSE(plan.position);

    plan = ws::plan_restore(saved,
                            {.size = false,
                             .position = false,
                             .maximized = false,
                             .visible = false,
                             .decorations = false,
                             .fullscreen = false},
                            two_monitors, {400, 300});
    EXPECT_FALSE(plan.size || plan.position || plan.maximized || plan.visible || plan.decorated || plan.fullscreen);
}

} // namespace
