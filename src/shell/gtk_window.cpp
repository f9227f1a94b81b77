// Windows on GTK: creating them, the window operations, the window events.
#include "shell/gtk_backend.hpp"

#include <future>

namespace shell {
namespace {

using gtk::answered_maximized;
using gtk::find_entry;
using gtk::on_ui_thread;
using gtk::post_to_ui;
using gtk::request_maximized;

const char* const send_failed = "runtime error: failed to send message to the webview";
const char* const receive_failed = "runtime error: failed to receive message from webview";

// Runs `f` with the window's entry on the UI thread and waits for its result.
template <class T>
base::Result<T> with_entry(const Window& w, std::function<base::Result<T>(WindowEntry&)> f) {
    Backend* b = w.app.core->backend;
    if (!b || b->exiting) return base::fail(send_failed);
    auto run = [b, label = w.label, f = std::move(f)]() -> base::Result<T> {
        WindowEntry* e = find_entry(b, label);
        if (!e) return base::fail(receive_failed);
        return f(*e);
    };
    if (on_ui_thread()) return run();
    auto promise = std::make_shared<std::promise<base::Result<T>>>();
    auto future = promise->get_future();
    post_to_ui([promise, run] { promise->set_value(run()); });
    return future.get();
}

base::Result<void> ui_void(const Window& w, std::function<void(WindowEntry&)> f) {
    return with_entry<void>(w, [f = std::move(f)](WindowEntry& e) -> base::Result<void> {
        f(e);
        return {};
    });
}

// ---- window events --------------------------------------------------------------

void emit_window_event(Backend* b, const std::string& label, WindowEvent& ev) {
    Window w{b->app, label};
    for (auto& h : b->window_handlers) h(w, ev);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    WindowEvent ev{WindowEvent::Kind::close_requested};
    emit_window_event(e->backend, e->label, ev);
    if (ev.close_prevented) return TRUE;
    // Read while the window still shows: it is hidden before it is destroyed.
    gtk::read_window_state(*e);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    Backend* b = e->backend;
    if (!b->exiting) gtk::save_window_state(b, *e);
    bool none_left;
    {
        std::lock_guard lock(b->windows_mutex);
        b->windows.erase(e->label);
        none_left = b->windows.empty();
    }
    WindowEvent ev{WindowEvent::Kind::destroyed};
    emit_window_event(b, e->label, ev);
    delete e;
    // The last window gone ends the application.
    if (none_left && !b->exiting) gtk::exit_now(b, 0);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    bool now = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && e->requested_maximized == now)
        e->requested_maximized.reset();
    gtk::track_window_state(e->backend, *e);
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    gtk::track_window_state(e->backend, *e);
    return FALSE;
}

// Centring places a window when it is first shown; left in force, GTK
// centres the window again at its next size request (after the window
// manager restores it from maximised), and the place the user gave it is lost.
gboolean on_first_map(GtkWidget* win, GdkEvent*, gpointer) {
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_NONE);
    g_signal_handlers_disconnect_by_func(win, reinterpret_cast<gpointer>(on_first_map), nullptr);
    return FALSE;
}

GObjectPtr<GdkPixbuf> window_icon(const RgbaIcon& icon) {
    if (icon.rgba.size() != static_cast<size_t>(icon.width * icon.height * 4)) return nullptr;
    GOwned<GBytes> bytes{g_bytes_new_static(icon.rgba.data(), icon.rgba.size())};
    return GObjectPtr<GdkPixbuf>{
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4)};
}

} // namespace

WindowEntry* gtk::find_entry(Backend* b, std::string_view label) {
    std::lock_guard lock(b->windows_mutex);
    auto it = b->windows.find(std::string(label));
    return it == b->windows.end() ? nullptr : it->second;
}

bool gtk::answered_maximized(const WindowEntry& e) {
    return e.requested_maximized.value_or(gtk_window_is_maximized(GTK_WINDOW(e.window)));
}

void gtk::request_maximized(WindowEntry& e, bool on) {
    if (e.requested_maximized || answered_maximized(e) != on) e.requested_maximized = on;
    if (on) gtk_window_maximize(GTK_WINDOW(e.window));
    else gtk_window_unmaximize(GTK_WINDOW(e.window));
}

void gtk::create_window(Backend* b, const WindowSettings& ws) {
    auto* e = new WindowEntry{b, std::string(ws.label)};
    e->maximizable = ws.maximizable;
    e->minimizable = ws.minimizable;
    e->always_on_top = ws.always_on_top;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    e->window = win;
    gtk_window_set_title(GTK_WINDOW(win), std::string(ws.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), ws.width, ws.height);
    GdkGeometry hints{};
    hints.min_width = ws.min_width;
    hints.min_height = ws.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (ws.center) {
        gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
        g_signal_connect(win, "map-event", G_CALLBACK(on_first_map), nullptr);
    }
    gtk_window_set_decorated(GTK_WINDOW(win), ws.decorations);
    gtk_window_set_resizable(GTK_WINDOW(win), ws.resizable);
    gtk_window_set_deletable(GTK_WINDOW(win), ws.closable);
    gtk_window_set_keep_above(GTK_WINDOW(win), ws.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), ws.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(win), ws.focus);
    if (auto icon = window_icon(b->context.settings.default_window_icon))
        gtk_window_set_icon(GTK_WINDOW(win), icon.get());

    auto ucm = make_content_manager(b, e);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b->web_context.get(),
                                              "user-content-manager", ucm.get(), nullptr));
    e->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, b->developer_tools);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // In a box, so that a window menu can go above the view.
    e->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(e->content), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(win), e->content);

    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), e);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), e);
    g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), e);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), e);
    follow_commits(e);
    {
        std::lock_guard lock(b->windows_mutex);
        b->windows[e->label] = e;
    }
    webkit_web_view_load_uri(view, page_url(ws.url).c_str());
    if (ws.maximized) gtk_window_maximize(GTK_WINDOW(win));
    if (ws.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
    if (restore_window_state(b, *e, ws.visible)) gtk_widget_show_all(win);
}

// ---- the window operations ---------------------------------------------------------

std::optional<Window> get_window(const AppHandle& app, std::string_view label) {
    Backend* b = app.core->backend;
    if (!b) return std::nullopt;
    std::lock_guard lock(b->windows_mutex);
    if (!b->windows.contains(std::string(label))) return std::nullopt;
    return Window{app, std::string(label)};
}

base::Result<void> eval(const Window& w, std::string script) {
    return ui_void(w, [script = std::move(script)](WindowEntry& e) {
        webkit_web_view_evaluate_javascript(e.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

base::Result<void> navigate(const Window& w, std::string url) {
    return ui_void(w, [url = std::move(url)](WindowEntry& e) { webkit_web_view_load_uri(e.view, url.c_str()); });
}

base::Result<void> show(const Window& w) {
    return ui_void(w, [](WindowEntry& e) { gtk_widget_show_all(e.window); });
}
base::Result<void> set_focus(const Window& w) {
    return ui_void(w, [](WindowEntry& e) { gtk_window_present(GTK_WINDOW(e.window)); });
}
base::Result<void> unminimize(const Window& w) {
    return ui_void(w, [](WindowEntry& e) { gtk_window_deiconify(GTK_WINDOW(e.window)); });
}
base::Result<void> minimize(const Window& w) {
    return ui_void(w, [](WindowEntry& e) { gtk_window_iconify(GTK_WINDOW(e.window)); });
}
base::Result<void> maximize(const Window& w) {
    return ui_void(w, [](WindowEntry& e) { request_maximized(e, true); });
}
base::Result<void> unmaximize(const Window& w) {
    return ui_void(w, [](WindowEntry& e) { request_maximized(e, false); });
}
base::Result<bool> is_maximized(const Window& w) {
    return with_entry<bool>(w, [](WindowEntry& e) -> base::Result<bool> { return answered_maximized(e); });
}
base::Result<void> set_decorations(const Window& w, bool on) {
    return ui_void(w, [on](WindowEntry& e) { gtk_window_set_decorated(GTK_WINDOW(e.window), on); });
}

base::Result<void> start_dragging(const Window& w) {
    return ui_void(w, [](WindowEntry& e) {
        GdkDisplay* display = gtk_widget_get_display(e.window);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        gint x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(e.window), 1, x, y, GDK_CURRENT_TIME);
    });
}

base::Result<void> close(const Window& w) {
    Backend* b = w.app.core->backend;
    if (!b || b->exiting || !find_entry(b, w.label)) return base::fail(send_failed);
    // Behind the events already waiting, on the UI thread too: the answer to
    // the call that asked goes out first.
    gtk::queue_on_ui(
        [b, label = w.label] {
            if (WindowEntry* e = find_entry(b, label)) gtk_window_close(GTK_WINDOW(e->window));
        },
        G_PRIORITY_DEFAULT_IDLE);
    return {};
}

} // namespace shell
