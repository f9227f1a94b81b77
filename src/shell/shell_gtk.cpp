// The window shell on GTK 3 and WebKitGTK 4.1.
#include "shell/access.hpp"
#include "shell/diag.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/page_api.hpp"
#include "shell/page_calls.hpp"
#include "shell/pages.hpp"
#include "shell/shell.hpp"
#include "base/fatal.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <cstdio>
#include <future>
#include <map>
#include <unordered_map>
#include <mutex>
#include <sys/random.h>
#include <unistd.h>

namespace shell {

struct WindowEntry {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string committed_uri; // the top-level document's address as we know it
    std::string committed_origin;
    std::deque<FrameToken> tokens;                   // the most recent documents' tokens
    std::unordered_map<std::string, bool> decisions; // access decisions for the committed address
};

constexpr size_t max_tokens_per_view = 256;

struct Backend {
    Context context;
    std::vector<PageApiScript> page_api_scripts; // empty when the page API is off
    AppHandle app;
    InvokeHandler invoke_handler;
    std::vector<WindowEventHandler> window_handlers;
    AccessCheck access_check;
    GObjectPtr<WebKitWebContext> web_context;
    std::mutex windows_mutex;
    std::map<std::string, WindowEntry*> windows;
    std::atomic<bool> exiting{false};
};

namespace {

Backend* g_backend = nullptr;
GThread* g_ui_thread = nullptr;

bool on_ui_thread() { return g_ui_thread && g_thread_self() == g_ui_thread; }

// Runs `f` on the UI thread: at once when already there, else queued.
using UiTask = std::move_only_function<void()>;
void post_to_ui(UiTask f, int priority = G_PRIORITY_DEFAULT) {
    auto* boxed = new UiTask(std::move(f));
    g_main_context_invoke_full(
        nullptr, priority,
        [](gpointer data) -> gboolean {
            (*static_cast<UiTask*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<UiTask*>(data); });
}

const char* const send_failed = "runtime error: failed to send message to the webview";
const char* const receive_failed = "runtime error: failed to receive message from webview";

// Runs `f` with the window's entry on the UI thread and waits for its result.
template <class T>
base::Result<T> with_entry(const Window& w, std::function<base::Result<T>(WindowEntry&)> f) {
    Backend* b = w.app.core->backend;
    if (!b || b->exiting) return base::fail(send_failed);
    auto run = [b, label = w.label, f = std::move(f)]() -> base::Result<T> {
        WindowEntry* e = nullptr;
        {
            std::lock_guard lock(b->windows_mutex);
            auto it = b->windows.find(label);
            if (it != b->windows.end()) e = it->second;
        }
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

std::uint64_t random_u64() {
    std::uint64_t n = 0;
    while (getrandom(&n, sizeof n, 0) != sizeof n) {}
    return n;
}

// ---- built-in pages ---------------------------------------------------------

void serve_builtin_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* b = static_cast<Backend*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto page = serve_page(b->context.pages, b->context.settings.csp, path ? path : "", random_u64);
    if (!page) {
        GOwned<GError> err{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.error().c_str())};
        webkit_uri_scheme_request_finish_error(request, err.get());
        return;
    }
    auto* body = new std::string(std::move(page->html));
    GOwned<GBytes> bytes{g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body)};
    GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
    GObjectPtr<WebKitURISchemeResponse> response{
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())))};
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/html");
    GOwned<SoupMessageHeaders> headers{soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE)};
    soup_message_headers_append(headers.get(), "Content-Security-Policy", page->csp.c_str());
    soup_message_headers_append(headers.get(), "Content-Type", "text/html");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release()); // takes them over
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- page calls -------------------------------------------------------------

// A page call waiting for its answer. Its WebKit objects are released on the
// UI thread, wherever the last holder lets go.
struct PendingReply {
    GObjectPtr<JSCContext> context; // of the message, to build the answer in
    GOwned<WebKitScriptMessageReply> reply;
    std::atomic<bool> settled{false};
    ~PendingReply() {
        if (on_ui_thread()) return;
        post_to_ui([reply = std::move(reply), context = std::move(context)]() mutable {
            reply.reset();
            context.reset();
        });
    }
};

// A resolved call gets its JSON answer as a value; a rejected one its error
// text, which the page API turns back into the plain text.
void deliver_reply(PendingReply& pending, bool ok, const std::string& text) {
    if (ok) {
        GObjectPtr<JSCValue> value{jsc_value_new_from_json(pending.context.get(), text.c_str())};
        webkit_script_message_reply_return_value(pending.reply.get(), value.get());
        return;
    }
    auto error = json::parse(text);
    std::string message = error && error->is_string() ? error->string : text;
    webkit_script_message_reply_return_error_message(pending.reply.get(), message.c_str());
}

void send_reply(const std::shared_ptr<PendingReply>& pending, bool ok, std::string json_text) {
    if (pending->settled.exchange(true)) return;
    if (on_ui_thread()) return deliver_reply(*pending, ok, json_text);
    post_to_ui([pending, ok, text = std::move(json_text)] { deliver_reply(*pending, ok, text); });
}

std::string value_text(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    GPtr<char> raw{jsc_value_to_string(value)};
    return raw ? raw.get() : "";
}

void on_frame_registered(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    auto token = parse_frame_registration(value_text(webkit_javascript_result_get_js_value(result)));
    if (!token) return;
    entry->tokens.push_back(std::move(*token));
    if (entry->tokens.size() > max_tokens_per_view) entry->tokens.pop_front();
}

// The access check's answer, remembered for the committed address.
bool allowed(Backend* b, WindowEntry& e, const std::string& command) {
    if (!b->access_check) return false;
    auto [it, fresh] = e.decisions.try_emplace(command, false);
    if (fresh) it->second = b->access_check(command, e.committed_uri, e.label);
    return it->second;
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    Backend* b = g_backend;
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    auto call = parse_page_call(value_text(value));
    if (!call) {
        send_reply(pending, false, json::quote(call.error()));
        return TRUE;
    }
    Invoke invoke{std::move(call->name), std::move(call->body), b->app, Window{b->app, entry->label}, {}};
    invoke.responder.settle = [pending](bool ok, std::string text) { send_reply(pending, ok, std::move(text)); };

    auto page = call_page_url(entry->tokens, call->token, entry->committed_uri, entry->committed_origin);
    if (!page || !allowed(b, *entry, invoke.name)) {
        invoke.responder.reject("Command " + invoke.name + " not allowed by ACL");
        return TRUE;
    }
    if (invoke.name.starts_with("plugin:")) {
        invoke.responder.reject("Service command " + invoke.name + " is not supported by this build");
        return TRUE;
    }
    if (!b->invoke_handler || !b->invoke_handler(invoke))
        invoke.responder.reject("Command " + invoke.name + " not found");
    return TRUE;
}

// ---- windows ----------------------------------------------------------------

void emit_window_event(Backend* b, const std::string& label, WindowEvent& ev) {
    Window w{b->app, label};
    for (auto& h : b->window_handlers) h(w, ev);
}

[[noreturn]] void exit_now(Backend* b, int status);

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    WindowEvent ev{WindowEvent::Kind::close_requested};
    emit_window_event(g_backend, e->label, ev);
    return ev.close_prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    Backend* b = g_backend;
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
    if (none_left && !b->exiting) exit_now(b, 0);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        e->committed_uri = uri ? uri : "";
        e->committed_origin = url_origin(e->committed_uri);
        e->decisions.clear();
    }
}

GObjectPtr<WebKitUserContentManager> make_content_manager(Backend* b, WindowEntry* e) {
    GObjectPtr<WebKitUserContentManager> owned{webkit_user_content_manager_new()};
    WebKitUserContentManager* ucm = owned.get();
    if (b->page_api_scripts.empty()) return owned;
    for (const auto& s : b->page_api_scripts) {
        GOwned<WebKitUserScript> us{webkit_user_script_new(s.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr)};
        webkit_user_content_manager_add_script(ucm, us.get());
    }
    std::string world(bridge_world);
    std::string bridge_source(js::bridge);
    GOwned<WebKitUserScript> bridge{
        webkit_user_script_new_for_world(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr)};
    webkit_user_content_manager_add_script(ucm, bridge.get());
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, "zanfer_frame", world.c_str());
    g_signal_connect(ucm, "script-message-received::zanfer_frame", G_CALLBACK(on_frame_registered), e);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zanfer", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::zanfer", G_CALLBACK(on_page_call), e);
    return owned;
}

GObjectPtr<GdkPixbuf> window_icon(const RgbaIcon& icon) {
    if (icon.rgba.size() != static_cast<size_t>(icon.width * icon.height * 4)) return nullptr;
    GOwned<GBytes> bytes{g_bytes_new_static(icon.rgba.data(), icon.rgba.size())};
    return GObjectPtr<GdkPixbuf>{
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4)};
}

void create_window(Backend* b, const WindowSettings& ws) {
    auto* e = new WindowEntry{std::string(ws.label), nullptr, nullptr, {}};
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    e->window = win;
    gtk_window_set_title(GTK_WINDOW(win), std::string(ws.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), ws.width, ws.height);
    GdkGeometry hints{};
    hints.min_width = ws.min_width;
    hints.min_height = ws.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (ws.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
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
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), e);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), e);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), e);
    {
        std::lock_guard lock(b->windows_mutex);
        b->windows[e->label] = e;
    }
    webkit_web_view_load_uri(view, page_url(ws.url).c_str());
    if (ws.maximized) gtk_window_maximize(GTK_WINDOW(win));
    if (ws.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
    if (ws.visible) gtk_widget_show_all(win);
}

GObjectPtr<WebKitWebContext> make_web_context(Backend* b) {
    const auto& local = b->app.paths().app_local_data_dir;
    GObjectPtr<WebKitWebsiteDataManager> data;
    if (local) {
        auto base = *local / "webview";
        data.reset(webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                                   "base-cache-directory", (base / "cache").c_str(), nullptr));
    } else {
        data.reset(webkit_website_data_manager_new_ephemeral());
    }
    GObjectPtr<WebKitWebContext> owned{webkit_web_context_new_with_website_data_manager(data.get())};
    WebKitWebContext* ctx = owned.get();
    std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_builtin_page, b, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    return owned;
}

[[noreturn]] void exit_now(Backend* b, int status) {
    b->exiting = true;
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
    ::_exit(status);
}

} // namespace

// ---- the operations ------------------------------------------------------------

std::string page_url(std::string_view path) {
    std::string p(path);
    if (!p.starts_with('/')) p.insert(p.begin(), '/');
    return std::string(page_scheme) + "://localhost" + p;
}

AppHandle make_app(const AppSettings& settings, PathService paths) {
    auto core = std::make_shared<AppCore>();
    core->settings = settings;
    core->paths = std::move(paths);
    return AppHandle{core};
}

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
    return ui_void(w, [](WindowEntry& e) { gtk_window_maximize(GTK_WINDOW(e.window)); });
}
base::Result<void> unmaximize(const Window& w) {
    return ui_void(w, [](WindowEntry& e) { gtk_window_unmaximize(GTK_WINDOW(e.window)); });
}
base::Result<bool> is_maximized(const Window& w) {
    return with_entry<bool>(w, [](WindowEntry& e) -> base::Result<bool> {
        return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(e.window)));
    });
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
    if (!b || b->exiting) return base::fail(send_failed);
    post_to_ui(
        [b, label = w.label] {
            WindowEntry* e = nullptr;
            {
                std::lock_guard lock(b->windows_mutex);
                if (auto it = b->windows.find(label); it != b->windows.end()) e = it->second;
            }
            if (e) gtk_window_close(GTK_WINDOW(e->window));
        },
        G_PRIORITY_DEFAULT_IDLE);
    return {};
}

void exit(const AppHandle& app, int status) {
    Backend* b = app.core->backend;
    if (!b) {
        app.core->state.reset();
        ::_exit(status);
    }
    if (on_ui_thread()) exit_now(b, status);
    post_to_ui([b, status] { exit_now(b, status); });
}

base::Result<void> run(Builder builder, Context context) {
    if (!gtk_init_check(nullptr, nullptr)) return base::fail("failed to initialise GTK: no display");
    g_ui_thread = g_thread_self();
    auto* b = new Backend{}; // lives until the process ends
    g_backend = b;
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

    for (auto& service : builder.services)
        if (service.setup)
            if (auto r = service.setup(b->app); !r) return base::fail("service " + service.name + ": " + r.error());

    b->web_context = make_web_context(b);
    for (const auto& ws : b->context.settings.windows)
        if (ws.create) create_window(b, ws);

    if (builder.setup_hook) {
        if (auto r = builder.setup_hook(b->app); !r)
            base::die("Failed to setup app: error encountered during setup hook: " + r.error());
    }
    gtk_main();
    exit_now(b, 0);
}

} // namespace shell
