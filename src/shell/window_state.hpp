#pragma once
// Saved window geometry: a record per window label in ".window-state.json"
// in the application's config folder, which parts of it are saved and
// restored, and the rule that puts a saved window back where the user can
// reach it on today's monitors. Pure functions over records and rectangles;
// the toolkit reads and sets the geometry.
#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {
struct AppHandle;
} // namespace shell

namespace shell::window_state {

namespace fs = std::filesystem;

struct WindowState {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

// Which parts are saved and restored; all by default.
struct StateFlags {
    bool size = true;
    bool position = true;
    bool maximized = true;
    bool visible = true;
    bool decorations = true;
    bool fullscreen = true;

    bool operator==(const StateFlags&) const = default;
};

// The flags as a page writes them: one bit a part.
inline constexpr std::uint32_t size_bit = 1;
inline constexpr std::uint32_t position_bit = 2;
inline constexpr std::uint32_t maximized_bit = 4;
inline constexpr std::uint32_t visible_bit = 8;
inline constexpr std::uint32_t decorations_bit = 16;
inline constexpr std::uint32_t fullscreen_bit = 32;
inline constexpr std::uint32_t all_bits = 63;
// The flags of these bits; a bit that names no part is refused.
base::Result<StateFlags> flags_from_bits(std::uint64_t bits);

// The records by window label.
using States = std::map<std::string, WindowState, std::less<>>;

inline constexpr std::string_view file_name = ".window-state.json";
// Bounds of the file that is read: larger, more windows, longer labels or
// values outside these ranges make it damaged.
inline constexpr std::size_t max_file_bytes = 256 * 1024;
inline constexpr std::size_t max_windows = 256;
inline constexpr std::size_t max_label_bytes = 256;
inline constexpr std::int32_t max_size = 1'000'000;     // width and height: 1 to this
inline constexpr std::int32_t max_position = 1'000'000; // x and y: within plus or minus this

// The file's text: an object of records by label, each with every part.
std::string to_json(const States& states);
// The records of a file's text; the error says what is wrong with it.
base::Result<States> from_json(std::string_view text);

struct Loaded {
    States states;
    // Why the file was passed over (unreadable, too large, not a record of
    // windows); the states are then empty. Nothing when it is missing.
    std::optional<std::string> damage;
};
Loaded load(const fs::path& config_dir);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Replaces the file with the records, atomically; the config folder is made
// first. A file there that does not read as records is kept as
// ".window-state.json.unreadable-<unix seconds>" before it is replaced.
base::Result<void> save(const fs::path& config_dir, const States& states,
                        const WallClock& now = std::chrono::system_clock::now);

// The record to save for a window: the parts `flags` choose taken from
// `now`, the others as saved before (as `now` when nothing was). Size and
// position are the window's normal geometry: while it is maximized or
// fullscreen they stay as saved.
WindowState updated(const std::optional<WindowState>& saved, const WindowState& now, const StateFlags& flags);

// ---- restoring ---------------------------------------------------------------------

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Monitor {
    Rect work_area; // the monitor less panels and docks
    bool primary = false;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// What to set on a window; nothing where it keeps what it has.
struct Restore {
    std::optional<Size> size;
    std::optional<Point> position;
    std::optional<bool> maximized;
    std::optional<bool> visible;
    std::optional<bool> decorated;
    std::optional<bool> fullscreen;
};

// How much of a window's top strip, where the page draws its title bar and
// the user takes hold of it, must lie on a monitor's work area for its
// position to count as reachable: this many rows (all when it is lower), in
// full, and this many columns (all when it is narrower).
inline constexpr std::int32_t reachable_rows = 32;
inline constexpr std::int32_t reachable_columns = 64;

// The restore plan for a saved record. A size is clamped to the work area of
// the monitor the window lands on. A saved position whose top strip is
// reachable on no current monitor, at the size the window will have there,
// is not restored onto nowhere: the window
// is centred on the primary monitor (the first, when none is marked) with
// the size it will have (`current` when the size is not restored). Without
// monitors nothing is clamped and no position is set.
Restore plan_restore(const WindowState& saved, const StateFlags& flags, std::span<const Monitor> monitors,
                     Size current);

// ---- the service ---------------------------------------------------------------------

// The window-state service as the program's service list sets it up: every
// part of every window's state in file_name in the application's config
// folder, saved when a window is closed or destroyed and at the orderly exit,
// and put back when a window is made, before it is first shown. A damaged
// file is passed over (the reason goes to the diagnostics) and kept aside at
// the first save. Without a toolkit there are no windows and nothing to do.
base::Result<void> setup(AppHandle& app);

} // namespace shell::window_state
