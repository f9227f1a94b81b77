// The window service's page commands: what the page may read of a window and
// the few things it may do to one. Sizes and positions are physical pixels,
// with the scale factor beside them.
#include "shell/gtk_backend.hpp"
#include "shell/service_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace shell::services {
namespace {

constexpr std::size_t max_title_bytes = 4096;

using gtk::position_json;
using gtk::scale_of;
using gtk::size_json;

base::Result<WindowEntry*> target(const Call& call) { return gtk::window_arg(call.invoke, "label"); }

GtkWindow* gtk_of(const WindowEntry& e) { return GTK_WINDOW(e.window); }

GdkWindowState state_of(const WindowEntry& e) {
    GdkWindow* w = gtk_widget_get_window(e.window);
    return w ? gdk_window_get_state(w) : GdkWindowState{};
}

std::string boolean(bool b) { return b ? "true" : "false"; }

// The window's frame as the window manager placed it (without a frame, the
// window itself); null before the window is first shown.
std::optional<GdkRectangle> frame_of(const WindowEntry& e) {
    GdkWindow* w = gtk_widget_get_window(e.window);
    if (!w || !gtk_widget_get_mapped(e.window)) return std::nullopt;
    GdkRectangle r{};
    gdk_window_get_frame_extents(w, &r);
    return r;
}

// ---- monitors ---------------------------------------------------------------------

std::string monitor_json(GdkMonitor* m) {
    if (!m) return "null";
    const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    GdkRectangle g{}, work{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &work);
    const char* model = gdk_monitor_get_model(m);
    return fmt::format(
        R"({{"name":{},"size":{{"width":{},"height":{}}},"position":{{"x":{},"y":{}}},)"
        R"("workArea":{{"position":{{"x":{},"y":{}}},"size":{{"width":{},"height":{}}}}},"scaleFactor":{}}})",
        model ? json::quote(model) : "null", g.width * scale, g.height * scale, g.x * scale, g.y * scale,
        work.x * scale, work.y * scale, work.width * scale, work.height * scale, scale);
}

GdkDisplay* display_of(const WindowEntry& e) { return gtk_widget_get_display(e.window); }

std::string current_monitor(WindowEntry& e) {
    GdkWindow* w = gtk_widget_get_window(e.window);
    return w ? monitor_json(gdk_display_get_monitor_at_window(display_of(e), w)) : "null";
}

std::string primary_monitor(WindowEntry& e) { return monitor_json(gdk_display_get_primary_monitor(display_of(e))); }

std::string available_monitors(WindowEntry& e) {
    GdkDisplay* d = display_of(e);
    std::string out = "[";
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
        if (i) out += ',';
        out += monitor_json(gdk_display_get_monitor(d, i));
    }
    return out + "]";
}

// The monitor that holds the point (physical pixels), or null: unlike GDK's
// own lookup, a point beside every monitor finds none.
Answer monitor_from_point(const Call& call) {
    WindowEntry* e = TRY(target(call));
    const double x = TRY(arg_f64(call.invoke, "x")), y = TRY(arg_f64(call.invoke, "y"));
    GdkDisplay* d = display_of(*e);
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        const double scale = std::max(1, gdk_monitor_get_scale_factor(m));
        GdkRectangle g{};
        gdk_monitor_get_geometry(m, &g);
        if (x >= g.x * scale && x < (g.x + g.width) * scale && y >= g.y * scale && y < (g.y + g.height) * scale)
            return json_answer(monitor_json(m));
    }
    return null_answer();
}

// ---- getters ------------------------------------------------------------------------

std::string title(WindowEntry& e) {
    const char* t = gtk_window_get_title(gtk_of(e));
    return json::quote(t ? t : "");
}
std::string is_maximized(WindowEntry& e) { return boolean(gtk::answered_maximized(e)); }
std::string is_minimized(WindowEntry& e) { return boolean((state_of(e) & GDK_WINDOW_STATE_ICONIFIED) != 0); }
std::string is_fullscreen(WindowEntry& e) { return boolean((state_of(e) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }
std::string is_focused(WindowEntry& e) { return boolean(gtk_window_is_active(gtk_of(e))); }
std::string is_decorated(WindowEntry& e) { return boolean(gtk_window_get_decorated(gtk_of(e))); }
std::string is_resizable(WindowEntry& e) { return boolean(gtk_window_get_resizable(gtk_of(e))); }
std::string is_maximizable(WindowEntry& e) { return boolean(e.maximizable); }
std::string is_minimizable(WindowEntry& e) { return boolean(e.minimizable); }
std::string is_closable(WindowEntry& e) { return boolean(gtk_window_get_deletable(gtk_of(e))); }
std::string is_visible(WindowEntry& e) { return boolean(gtk_widget_get_visible(e.window)); }
std::string is_enabled(WindowEntry& e) { return boolean(gtk_widget_get_sensitive(e.window)); }
std::string is_always_on_top(WindowEntry& e) { return boolean(e.always_on_top); }

std::string inner_size(WindowEntry& e) {
    int w = 0, h = 0;
    gtk_window_get_size(gtk_of(e), &w, &h);
    return size_json(w, h, scale_of(e.window));
}

std::string outer_size(WindowEntry& e) {
    if (auto f = frame_of(e)) return size_json(f->width, f->height, scale_of(e.window));
    return inner_size(e);
}

std::string inner_position(WindowEntry& e) {
    int x = 0, y = 0;
    GdkWindow* w = gtk_widget_get_window(e.window);
    if (w && gtk_widget_get_mapped(e.window)) gdk_window_get_origin(w, &x, &y);
    else gtk_window_get_position(gtk_of(e), &x, &y);
    return position_json(x, y, scale_of(e.window));
}

std::string outer_position(WindowEntry& e) {
    if (auto f = frame_of(e)) return position_json(f->x, f->y, scale_of(e.window));
    return inner_position(e);
}

std::string scale_factor(WindowEntry& e) { return std::to_string(scale_of(e.window)); }

// "dark" when the desktop asks applications for a dark look or its theme is
// a dark variant, else "light".
std::string theme(WindowEntry& e) {
    GtkSettings* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(e.window));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    GPtr<gchar> owned{name};
    std::string theme_name = name ? name : "";
    std::transform(theme_name.begin(), theme_name.end(), theme_name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
    return dark ? "\"dark\"" : "\"light\"";
}

std::string cursor_position(WindowEntry& e) {
    GdkSeat* seat = gdk_display_get_default_seat(display_of(e));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return position_json(x, y, scale_of(e.window));
}

std::string get_all_windows(WindowEntry& e) {
    std::string out = "[";
    std::lock_guard lock(e.backend->windows_mutex);
    for (const auto& [label, entry] : e.backend->windows) {
        if (out.size() > 1) out += ',';
        json::append_quoted(out, label);
    }
    return out + "]";
}

// Linux has neither: a window named as for the others answers null.
std::string none(WindowEntry&) { return "null"; }

template <std::string (*read)(WindowEntry&)>
Answer getter(const Call& call) {
    WindowEntry* e = TRY(target(call));
    return json_answer(read(*e));
}

// ---- actions ------------------------------------------------------------------------

void show(WindowEntry& e) { gtk_widget_show_all(e.window); }
void hide(WindowEntry& e) { gtk_widget_hide(e.window); }
void maximize(WindowEntry& e) { gtk::request_maximized(e, true); }
void minimize(WindowEntry& e) { gtk_window_iconify(gtk_of(e)); }
// As the program's own toggle: by the state last asked for, so that a second
// toggle before the window manager has answered the first undoes it.
void toggle_maximize(WindowEntry& e) { gtk::request_maximized(e, !gtk::answered_maximized(e)); }

template <void (*act)(WindowEntry&)>
Answer action(const Call& call) {
    WindowEntry* e = TRY(target(call));
    act(*e);
    return null_answer();
}

// Like the close control: the window's close request, which the program's
// window-event handler may turn into the end of the program (for "main").
Answer close(const Call& call) {
    WindowEntry* e = TRY(target(call));
    TRY(shell::close(Window{call.invoke.app, e->label}));
    return null_answer();
}

Answer set_title(const Call& call) {
    WindowEntry* e = TRY(target(call));
    const std::string t = TRY(arg_text(call.invoke, "title", max_title_bytes));
    // GTK takes a C string: what follows a NUL would be cut off unseen.
    if (t.find('\0') != std::string::npos)
        return base::fail(invalid_args("title", call.invoke.name, "the title holds a NUL character"));
    gtk_window_set_title(gtk_of(*e), t.c_str());
    return null_answer();
}

constexpr Binding bindings[] = {
    {"plugin:window|activity_name", RunOn::ui_thread, getter<none>},
    {"plugin:window|available_monitors", RunOn::ui_thread, getter<available_monitors>},
    {"plugin:window|close", RunOn::ui_thread, close},
    {"plugin:window|current_monitor", RunOn::ui_thread, getter<current_monitor>},
    {"plugin:window|cursor_position", RunOn::ui_thread, getter<cursor_position>},
    {"plugin:window|get_all_windows", RunOn::ui_thread, getter<get_all_windows>},
    {"plugin:window|hide", RunOn::ui_thread, action<hide>},
    {"plugin:window|inner_position", RunOn::ui_thread, getter<inner_position>},
    {"plugin:window|inner_size", RunOn::ui_thread, getter<inner_size>},
    {"plugin:window|internal_toggle_maximize", RunOn::ui_thread, action<toggle_maximize>},
    {"plugin:window|is_always_on_top", RunOn::ui_thread, getter<is_always_on_top>},
    {"plugin:window|is_closable", RunOn::ui_thread, getter<is_closable>},
    {"plugin:window|is_decorated", RunOn::ui_thread, getter<is_decorated>},
    {"plugin:window|is_enabled", RunOn::ui_thread, getter<is_enabled>},
    {"plugin:window|is_focused", RunOn::ui_thread, getter<is_focused>},
    {"plugin:window|is_fullscreen", RunOn::ui_thread, getter<is_fullscreen>},
    {"plugin:window|is_maximizable", RunOn::ui_thread, getter<is_maximizable>},
    {"plugin:window|is_maximized", RunOn::ui_thread, getter<is_maximized>},
    {"plugin:window|is_minimizable", RunOn::ui_thread, getter<is_minimizable>},
    {"plugin:window|is_minimized", RunOn::ui_thread, getter<is_minimized>},
    {"plugin:window|is_resizable", RunOn::ui_thread, getter<is_resizable>},
    {"plugin:window|is_visible", RunOn::ui_thread, getter<is_visible>},
    {"plugin:window|maximize", RunOn::ui_thread, action<maximize>},
    {"plugin:window|minimize", RunOn::ui_thread, action<minimize>},
    {"plugin:window|monitor_from_point", RunOn::ui_thread, monitor_from_point},
    {"plugin:window|outer_position", RunOn::ui_thread, getter<outer_position>},
    {"plugin:window|outer_size", RunOn::ui_thread, getter<outer_size>},
    {"plugin:window|primary_monitor", RunOn::ui_thread, getter<primary_monitor>},
    {"plugin:window|scale_factor", RunOn::ui_thread, getter<scale_factor>},
    {"plugin:window|scene_identifier", RunOn::ui_thread, getter<none>},
    {"plugin:window|set_title", RunOn::ui_thread, set_title},
    {"plugin:window|show", RunOn::ui_thread, action<show>},
    {"plugin:window|theme", RunOn::ui_thread, getter<theme>},
    {"plugin:window|title", RunOn::ui_thread, getter<title>},
};

} // namespace

std::span<const Binding> window_bindings() { return bindings; }

} // namespace shell::services

namespace shell::gtk {

base::Result<WindowEntry*> window_arg(const Invoke& invoke, std::string_view key) {
    Window w = TRY(services::arg_window_or_caller(invoke, key));
    WindowEntry* e = find_entry(w.app.core->backend, w.label);
    if (!e)
        return base::fail(
            services::invalid_args(key, invoke.name, "no window is labelled " + json::debug_quote(w.label)));
    return e;
}

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

std::string size_json(int width, int height, int scale) {
    return fmt::format(R"({{"width":{},"height":{},"scaleFactor":{}}})", width * scale, height * scale, scale);
}

std::string position_json(int x, int y, int scale) {
    return fmt::format(R"({{"x":{},"y":{},"scaleFactor":{}}})", x * scale, y * scale, scale);
}

} // namespace shell::gtk
