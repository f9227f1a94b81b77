// The window-state service: every window's size, position and states kept
// in a file and put back when the window is made again, and the page's
// commands on it. The rules are in window_state.hpp; here GTK is read and set.
// Geometry is kept in physical pixels.
#include "shell/diag.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"

#include <algorithm>
#include <vector>

namespace shell {
namespace {

namespace ws = window_state;

GdkWindowState state_of(const WindowEntry& e) {
    GdkWindow* w = gtk_widget_get_window(e.window);
    return w ? gdk_window_get_state(w) : GdkWindowState{};
}

// On the screen and neither maximised nor full screen, as far as the window
// manager has said and as far as we have asked: its geometry is the one to
// come back to. A hidden window's is not: GTK answers where it would place
// it when shown anew, not where the user left it.
bool has_normal_geometry(const WindowEntry& e) {
    return gtk_widget_get_mapped(e.window) && !gtk::answered_maximized(e) &&
           (state_of(e) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
}

std::int32_t bounded(std::int64_t v, std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, low, high));
}

// The window as it is now. GTK's position and size are the ones that put it
// back there (the frame's corner, the size inside the frame).
ws::WindowState read_now(const WindowEntry& e) {
    GtkWindow* win = GTK_WINDOW(e.window);
    const std::int64_t scale = gtk::scale_of(e.window);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(win, &x, &y);
    gtk_window_get_size(win, &w, &h);
    return ws::WindowState{
        .width = bounded(w * scale, 1, ws::max_size),
        .height = bounded(h * scale, 1, ws::max_size),
        .x = bounded(x * scale, -ws::max_position, ws::max_position),
        .y = bounded(y * scale, -ws::max_position, ws::max_position),
        .maximized = gtk::answered_maximized(e),
        .visible = gtk_widget_get_visible(e.window) != FALSE,
        .decorated = gtk_window_get_decorated(win) != FALSE,
        .fullscreen = (state_of(e) & GDK_WINDOW_STATE_FULLSCREEN) != 0,
    };
}

// The record to save: the parts `flags` choose from what was read of the
// window (its geometry being its normal one), the rest as saved before.
ws::WindowState merged(const std::optional<ws::WindowState>& saved, const ws::WindowState& read,
                       const ws::StateFlags& flags) {
    ws::WindowState normal = read;
    normal.maximized = normal.fullscreen = false;
    ws::WindowState out = ws::updated(saved, normal, flags);
    if (flags.maximized || !saved) out.maximized = read.maximized;
    if (flags.fullscreen || !saved) out.fullscreen = read.fullscreen;
    return out;
}

std::optional<ws::WindowState> saved_record(const WindowStateService& s, const std::string& label) {
    auto it = s.saved.find(label);
    if (it == s.saved.end()) return std::nullopt;
    return it->second;
}

void keep(WindowStateService& s, WindowEntry& e, const ws::StateFlags& flags) {
    if (e.tracked) s.saved[e.label] = merged(saved_record(s, e.label), *e.tracked, flags);
}

base::Result<void> write(const WindowStateService& s) {
    auto written = ws::save(s.config_dir, s.saved);
    if (!written) diag::warn(diag::lib, "The window state was not saved: {}", written.error());
    return written;
}

std::vector<WindowEntry*> every_window(Backend* b) {
    std::vector<WindowEntry*> out;
    std::lock_guard lock(b->windows_mutex);
    for (auto& [label, e] : b->windows) out.push_back(e);
    return out;
}

// ---- restoring --------------------------------------------------------------------

std::vector<ws::Monitor> monitors_of(GtkWidget* w) {
    GdkDisplay* d = gtk_widget_get_display(w);
    GdkMonitor* primary = gdk_display_get_primary_monitor(d);
    std::vector<ws::Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
        GdkRectangle a{};
        gdk_monitor_get_workarea(m, &a);
        out.push_back({{a.x * scale, a.y * scale, a.width * scale, a.height * scale}, m == primary});
    }
    return out;
}

// Sets what the plan says on the window, shown or not; answers whether it
// is to be shown.
std::optional<bool> apply(WindowEntry& e, const ws::WindowState& saved, const ws::StateFlags& flags) {
    GtkWindow* win = GTK_WINDOW(e.window);
    const int scale = gtk::scale_of(e.window);
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    const ws::Restore plan = ws::plan_restore(saved, flags, monitors_of(e.window), {w * scale, h * scale});
    if (plan.decorated) gtk_window_set_decorated(win, *plan.decorated);
    // Out of the maximised or full-screen state first, so that the size and
    // position set next are the normal ones, not the monitor's.
    if (plan.fullscreen == false) gtk_window_unfullscreen(win);
    if (plan.maximized == false) gtk::request_maximized(e, false);
    if (plan.size)
        gtk_window_resize(win, std::max(1, plan.size->width / scale), std::max(1, plan.size->height / scale));
    if (plan.position) {
        gtk_window_set_position(win, GTK_WIN_POS_NONE);
        gtk_window_move(win, plan.position->x / scale, plan.position->y / scale);
    }
    if (plan.maximized == true) gtk::request_maximized(e, true);
    if (plan.fullscreen == true) gtk_window_fullscreen(win);
    return plan.visible;
}

} // namespace

// ---- what the backend calls ----------------------------------------------------------

bool gtk::restore_window_state(Backend* b, WindowEntry& e, bool visible) {
    if (!b->window_state) return visible;
    if (auto saved = saved_record(*b->window_state, e.label))
        visible = apply(e, *saved, b->window_state->flags).value_or(visible);
    // The geometry it starts with is its normal one, even when it starts maximised.
    e.tracked = read_now(e);
    e.tracked->visible = visible;
    return visible;
}

void gtk::read_window_state(WindowEntry& e) {
    if (gtk_widget_in_destruction(e.window)) return;
    ws::WindowState now = read_now(e);
    if (e.tracked && !has_normal_geometry(e)) {
        now.width = e.tracked->width, now.height = e.tracked->height;
        now.x = e.tracked->x, now.y = e.tracked->y;
    }
    e.tracked = now;
}

void gtk::track_window_state(Backend* b, WindowEntry& e) {
    if (!b->window_state || e.tracking_queued) return;
    e.tracking_queued = true;
    // Once the window manager's word has been taken in: a window it maximises
    // may be told its new size before its new state.
    queue_on_ui(
        [b, label = e.label] {
            if (WindowEntry* entry = find_entry(b, label)) {
                entry->tracking_queued = false;
                read_window_state(*entry);
            }
        },
        G_PRIORITY_DEFAULT_IDLE);
}

void gtk::save_window_state(Backend* b, WindowEntry& e) {
    if (!b->window_state) return;
    read_window_state(e);
    keep(*b->window_state, e, b->window_state->flags);
    (void)write(*b->window_state);
}

void gtk::save_window_states(Backend* b) {
    if (!b->window_state) return;
    auto windows = every_window(b);
    if (windows.empty()) return;
    for (WindowEntry* e : windows) {
        read_window_state(*e);
        keep(*b->window_state, *e, b->window_state->flags);
    }
    (void)write(*b->window_state);
}

base::Result<void> window_state::setup(AppHandle& app) {
    Backend* b = app.core->backend;
    if (!b) return {};
    const auto& dir = app.paths().app_config_dir;
    if (!dir) {
        diag::warn(diag::lib, "Window state is not kept: the config folder is unknown: {}", dir.error());
        return {};
    }
    auto loaded = load(*dir);
    if (loaded.damage) diag::warn(diag::lib, "The saved window state is passed over: {}", *loaded.damage);
    b->window_state = WindowStateService{StateFlags{}, *dir, std::move(loaded.states)};
    return {};
}

// ---- the page's commands ----------------------------------------------------------------

namespace services {
namespace {

base::Result<WindowStateService*> service_of(const Call& call) {
    Backend* b = call.invoke.app.core->backend;
    if (!b || !b->window_state) return base::fail("the window-state service is not set up");
    return &*b->window_state;
}

base::Result<ws::StateFlags> flags_arg(const Call& call) {
    const std::uint64_t bits = TRY(arg_u64(call.invoke, "flags"));
    auto flags = ws::flags_from_bits(bits);
    if (!flags) return base::fail(invalid_args("flags", call.invoke.name, flags.error()));
    return *flags;
}

Answer filename(const Call&) { return json_answer(json::quote(ws::file_name)); }

// The chosen parts of every window's state, now.
Answer save_window_state(const Call& call) {
    WindowStateService* s = TRY(service_of(call));
    const ws::StateFlags flags = TRY(flags_arg(call));
    for (WindowEntry* e : every_window(call.invoke.app.core->backend)) {
        gtk::read_window_state(*e);
        keep(*s, *e, flags);
    }
    TRY(write(*s));
    return null_answer();
}

// The chosen parts of the window's saved state put back; nothing when none is saved.
Answer restore_state(const Call& call) {
    WindowStateService* s = TRY(service_of(call));
    WindowEntry* e = TRY(gtk::window_arg(call.invoke, "label"));
    const ws::StateFlags flags = TRY(flags_arg(call));
    auto saved = saved_record(*s, e->label);
    if (!saved) return null_answer();
    if (auto visible = apply(*e, *saved, flags)) {
        if (*visible) gtk_widget_show_all(e->window);
        else gtk_widget_hide(e->window);
    }
    return null_answer();
}

constexpr Binding bindings[] = {
    {"plugin:window-state|filename", RunOn::ui_thread, filename},
    {"plugin:window-state|restore_state", RunOn::ui_thread, restore_state},
    {"plugin:window-state|save_window_state", RunOn::ui_thread, save_window_state},
};

} // namespace

std::span<const Binding> window_state_bindings() { return bindings; }

} // namespace services
} // namespace shell
