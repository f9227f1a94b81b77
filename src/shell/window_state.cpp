#include "shell/window_state.hpp"

#include "shell/atomic_file.hpp"
#include "shell/json.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace shell::window_state {
namespace {

using base::fail;
using base::Result;

Result<std::int32_t> read_int(const json::Value& v, std::string_view key, std::int64_t min, std::int64_t max) {
    using Kind = json::Value::Kind;
    if (v.kind != Kind::unsigned_int && v.kind != Kind::negative_int)
        return fail(fmt::format("{}: expected an integer, found {}", key, json::unexpected_text(v)));
    const bool in_range = v.kind == Kind::unsigned_int ? v.unsigned_int <= static_cast<std::uint64_t>(max) &&
                                                             static_cast<std::int64_t>(v.unsigned_int) >= min
                                                       : v.negative_int >= min && v.negative_int <= max;
    if (!in_range) return fail(fmt::format("{}: {} is outside {} to {}", key, json::dump(v), min, max));
    return static_cast<std::int32_t>(v.kind == Kind::unsigned_int ? static_cast<std::int64_t>(v.unsigned_int)
                                                                  : v.negative_int);
}

Result<bool> read_bool(const json::Value& v, std::string_view key) {
    auto b = json::as_bool(v);
    if (!b) return fail(fmt::format("{}: {}", key, b.error()));
    return *b;
}

// The parts of a record, each read once.
enum class Part { width, height, x, y, maximized, visible, decorated, fullscreen };
constexpr std::array<std::string_view, 8> part_names{"width",     "height",  "x",         "y",
                                                     "maximized", "visible", "decorated", "fullscreen"};

Result<void> read_part(WindowState& s, Part part, const json::Value& v) {
    const std::string_view key = part_names[static_cast<std::size_t>(part)];
    switch (part) {
    case Part::width: s.width = TRY(read_int(v, key, 1, max_size)); break;
    case Part::height: s.height = TRY(read_int(v, key, 1, max_size)); break;
    case Part::x: s.x = TRY(read_int(v, key, -max_position, max_position)); break;
    case Part::y: s.y = TRY(read_int(v, key, -max_position, max_position)); break;
    case Part::maximized: s.maximized = TRY(read_bool(v, key)); break;
    case Part::visible: s.visible = TRY(read_bool(v, key)); break;
    case Part::decorated: s.decorated = TRY(read_bool(v, key)); break;
    case Part::fullscreen: s.fullscreen = TRY(read_bool(v, key)); break;
    }
    return {};
}

// A record needs every part; members it does not know (a later version's) are passed over.
Result<WindowState> read_record(const json::Value& v) {
    if (!v.is_object()) return fail(fmt::format("expected a map, found {}", json::unexpected_text(v)));
    WindowState s;
    std::array<bool, part_names.size()> seen{};
    for (const auto& member : v.object) {
        const auto name = std::find(part_names.begin(), part_names.end(), member.key);
        if (name == part_names.end()) continue;
        const auto index = static_cast<std::size_t>(name - part_names.begin());
        if (seen[index]) return fail(fmt::format("{} appears twice", member.key));
        seen[index] = true;
        TRY(read_part(s, static_cast<Part>(index), member.value));
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (!seen[i]) return fail(fmt::format("{} is missing", part_names[i]));
    return s;
}

fs::path state_path(const fs::path& config_dir) { return config_dir / file_name; }

using Int = std::int64_t;

Int overlap(Int start, Int length, Int area_start, Int area_length) {
    return std::max<Int>(0, std::min(start + length, area_start + area_length) - std::max(start, area_start));
}

bool usable(const Monitor& m) { return m.work_area.width > 0 && m.work_area.height > 0; }

const Monitor* primary_monitor(std::span<const Monitor> monitors) {
    const Monitor* first = nullptr;
    for (const auto& m : monitors) {
        if (!usable(m)) continue;
        if (m.primary) return &m;
        if (!first) first = &m;
    }
    return first;
}

Size fitted(Size size, const Monitor& m) {
    return {std::min(size.width, m.work_area.width), std::min(size.height, m.work_area.height)};
}

// The monitor on whose work area the window's top strip is reachable, the
// one holding most of the window where there are several; `fit` when the
// window is fitted to the monitor it lands on, and so is judged at that size
// (a window reachable only by a part it loses in the fitting is not).
const Monitor* reachable_monitor(Point at, Size size, bool fit, std::span<const Monitor> monitors) {
    const Monitor* best = nullptr;
    Int best_area = -1;
    for (const auto& m : monitors) {
        if (!usable(m)) continue;
        const Rect window{at.x, at.y, fit ? fitted(size, m).width : size.width,
                          fit ? fitted(size, m).height : size.height};
        const Int rows = std::min(window.height, reachable_rows), columns = std::min(window.width, reachable_columns);
        const Rect& a = m.work_area;
        const Int across = overlap(window.x, window.width, a.x, a.width);
        if (overlap(window.y, rows, a.y, a.height) < rows || across < columns) continue;
        const Int area = across * overlap(window.y, window.height, a.y, a.height);
        if (area > best_area) best = &m, best_area = area;
    }
    return best;
}

Point centred(const Rect& area, Size size) {
    return {static_cast<std::int32_t>(area.x + std::max<Int>(0, (Int{area.width} - size.width) / 2)),
            static_cast<std::int32_t>(area.y + std::max<Int>(0, (Int{area.height} - size.height) / 2))};
}

} // namespace

Result<StateFlags> flags_from_bits(std::uint64_t bits) {
    if (bits & ~std::uint64_t{all_bits})
        return fail(
            fmt::format("{} holds bits that name no part (size 1, position 2, maximized 4, visible 8, "
                        "decorations 16, fullscreen 32)",
                        bits));
    return StateFlags{
        .size = (bits & size_bit) != 0,
        .position = (bits & position_bit) != 0,
        .maximized = (bits & maximized_bit) != 0,
        .visible = (bits & visible_bit) != 0,
        .decorations = (bits & decorations_bit) != 0,
        .fullscreen = (bits & fullscreen_bit) != 0,
    };
}

std::string to_json(const States& states) {
    std::string out = "{";
    for (const auto& [label, s] : states) {
        if (out.size() > 1) out += ',';
        json::append_quoted(out, label);
        out += fmt::format(
            ":{{\"width\":{},\"height\":{},\"x\":{},\"y\":{},\"maximized\":{},\"visible\":{},\"decorated\":{},"
            "\"fullscreen\":{}}}",
            s.width, s.height, s.x, s.y, s.maximized, s.visible, s.decorated, s.fullscreen);
    }
    out += "}";
    return out;
}

Result<States> from_json(std::string_view text) {
    if (text.size() > max_file_bytes)
        return fail(fmt::format("{} bytes are more than the {} that are read", text.size(), max_file_bytes));
    const json::Value root = TRY(json::parse(text));
    if (!root.is_object()) return fail(fmt::format("expected a map, found {}", json::unexpected_text(root)));
    if (root.object.size() > max_windows)
        return fail(fmt::format("{} windows are more than the {} that are read", root.object.size(), max_windows));
    States states;
    for (const auto& member : root.object) {
        if (member.key.empty() || member.key.size() > max_label_bytes)
            return fail(
                fmt::format("a window label of {} bytes is outside 1 to {}", member.key.size(), max_label_bytes));
        auto record = read_record(member.value);
        if (!record) return fail(fmt::format("window {}: {}", json::debug_quote(member.key), record.error()));
        if (!states.emplace(member.key, *record).second)
            return fail(fmt::format("window {} appears twice", json::debug_quote(member.key)));
    }
    return states;
}

Loaded load(const fs::path& config_dir) {
    auto text = base::read_file(state_path(config_dir), max_file_bytes);
    if (!text && text.error().code == ENOENT) return {};
    if (!text) return Loaded{{}, fmt::format("the file cannot be read: {}", base::text(text.error()))};
    auto states = from_json(*text);
    if (!states) return Loaded{{}, states.error()};
    return Loaded{std::move(*states), std::nullopt};
}

Result<void> save(const fs::path& config_dir, const States& states, const WallClock& now) {
    const std::string text = to_json(states);
    // What would not read back would be taken for a damaged file next time.
    if (auto again = from_json(text); !again) return fail("the window state would not read back: " + again.error());
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    if (ec) return fail(fmt::format("the config folder cannot be made: {}", base::error_code_text(ec)));
    const fs::path path = state_path(config_dir);
    auto existing = base::read_file(path, max_file_bytes);
    if (existing ? !from_json(*existing) : existing.error().code != ENOENT) {
        std::optional<std::string> content;
        if (existing) content = std::move(*existing);
        if (auto kept = atomic_file::keep_aside(path, content, now()); !kept)
            return fail(fmt::format("the damaged file cannot be kept aside: {}", base::text(kept.error())));
    }
    if (auto written = atomic_file::replace(path, text); !written)
        return fail(fmt::format("{} cannot be written: {}", ::text::path_text(path), base::text(written.error())));
    return {};
}

WindowState updated(const std::optional<WindowState>& saved, const WindowState& now, const StateFlags& flags) {
    WindowState out = saved.value_or(now);
    // A maximized or fullscreen window's geometry is the monitor's, not the one to come back to.
    const bool normal_geometry = !saved || (!now.maximized && !now.fullscreen);
    if (flags.size && normal_geometry) out.width = now.width, out.height = now.height;
    if (flags.position && normal_geometry) out.x = now.x, out.y = now.y;
    if (flags.maximized) out.maximized = now.maximized;
    if (flags.visible) out.visible = now.visible;
    if (flags.decorations) out.decorated = now.decorated;
    if (flags.fullscreen) out.fullscreen = now.fullscreen;
    return out;
}

Restore plan_restore(const WindowState& saved, const StateFlags& flags, std::span<const Monitor> monitors,
                     Size current) {
    Restore plan;
    if (flags.maximized) plan.maximized = saved.maximized;
    if (flags.visible) plan.visible = saved.visible;
    if (flags.decorations) plan.decorated = saved.decorated;
    if (flags.fullscreen) plan.fullscreen = saved.fullscreen;

    Size size = flags.size ? Size{saved.width, saved.height} : current;
    const Monitor* reachable =
        flags.position ? reachable_monitor({saved.x, saved.y}, size, flags.size, monitors) : nullptr;
    const Monitor* primary = primary_monitor(monitors);
    const Monitor* target = reachable ? reachable : primary;
    if (flags.size) {
        if (target) size = fitted(size, *target);
        plan.size = size;
    }
    if (flags.position && target)
        plan.position = reachable ? Point{saved.x, saved.y} : centred(target->work_area, size);
    return plan;
}

} // namespace shell::window_state
