#pragma once
// Inside the window shell's GTK 3 / WebKitGTK 4.1 backend: the records its
// files share and the calls between them. Nothing outside them and their
// tests includes it.
//
//   gtk_app.cpp        run, the event loop, posting to the UI thread, exit
//   gtk_window.cpp     creating windows, window operations, window events
//   webkit_bridge.cpp  the page API: content manager, frame tokens, page
//                      calls and replies, access decisions (page_api.hpp)
//   webkit_scheme.cpp  the web context and the built-in page scheme
//   service_*.cpp      the service commands of one service each
//                      (service_commands.hpp), with what they need here
//
//   gtk_menu.cpp       the page's menus: context menus and window menu bars
//
// Each further concern (tray, dialogs, notifications, menus, single
// instance) gets a file of its own and a section below.
//
// Every toolkit call happens on the UI thread, the one that called run.
#include "shell/access.hpp"
#include "shell/events.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/page_api.hpp"
#include "shell/page_calls.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace shell {

namespace menu {
struct WindowMenus; // gtk_menu.cpp
} // namespace menu

// One window and its web view, from create_window until the window is
// destroyed. Touched on the UI thread only.
struct WindowEntry {
    Backend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string committed_uri; // the top-level document's address as we know it
    std::string committed_origin;
    FrameTokens tokens;        // of the view's live documents
    AccessDecisions decisions; // for the committed address
    events::PageListeners listeners;
    // The maximised state last asked for, until the window manager confirms it.
    std::optional<bool> requested_maximized;
    // What the settings said and GTK 3 keeps no flag of its own for.
    bool maximizable = true;
    bool minimizable = true;
    bool always_on_top = false;
    // The window's state as the window-state service last read it, with the
    // size and position it had when last shown and neither maximised nor full
    // screen (physical pixels). A window that is being destroyed is no longer read.
    std::optional<window_state::WindowState> tracked;
    bool tracking_queued = false;
    // The box of the web view, with the window's menu bar above it once a page sets one.
    GtkWidget* content = nullptr;
    std::shared_ptr<menu::WindowMenus> menus; // the page's context menu and menu bar here
};

// The window-state service, once the program's service list has set it up.
struct WindowStateService {
    window_state::StateFlags flags;
    std::filesystem::path config_dir;
    window_state::States saved; // what the file holds (empty when it was damaged)
};

// Made by run; lives until the process ends.
struct Backend {
    Context context;
    std::vector<PageApiScript> page_api_scripts; // empty when the page API is off
    AppHandle app;
    InvokeHandler invoke_handler;
    std::vector<WindowEventHandler> window_handlers;
    AccessCheck access_check;
    GObjectPtr<WebKitWebContext> web_context;
    std::mutex windows_mutex; // guards `windows`, which other threads look labels up in
    std::map<std::string, WindowEntry*> windows;
    std::atomic<bool> exiting{false};
    // WebKit's inspector in the windows' web views: off unless a build asks
    // for it (the built-in settings do not).
    bool developer_tools = false;
    std::optional<WindowStateService> window_state; // touched on the UI thread only
};

namespace gtk {

// ---- gtk_app.cpp ----------------------------------------------------------------
// The calling thread becomes the UI thread (run does this first).
void become_ui_thread();
bool on_ui_thread();
// Runs `f` on the UI thread: at once when called there, else queued to its
// loop; never on another thread.
using UiTask = std::move_only_function<void()>;
void post_to_ui(UiTask f, int priority = G_PRIORITY_DEFAULT);
// Queues `f` to the UI thread's loop behind the events already waiting, from
// any thread, the UI thread too.
void queue_on_ui(UiTask f, int priority);
// Destroys the windows, releases the managed state and ends the process.
[[noreturn]] void exit_now(Backend* b, int status);

// ---- gtk_window.cpp -------------------------------------------------------------
void create_window(Backend* b, const WindowSettings& ws);
// The window's entry, or null; on the UI thread (only there does it stay valid).
WindowEntry* find_entry(Backend* b, std::string_view label);
// The maximised state as the window's callers see it: the one last asked for
// until the window manager has confirmed it, then the window's own.
bool answered_maximized(const WindowEntry& e);
// Asks the window manager to maximise or restore the window, and answers that
// state until it confirms it.
void request_maximized(WindowEntry& e, bool on);

// ---- service_window.cpp ---------------------------------------------------------
// The window a page call names by its label under `key`, or the calling
// window; on the UI thread.
base::Result<WindowEntry*> window_arg(const Invoke& invoke, std::string_view key);
// The widget's scale factor: physical pixels to one of GTK's.
int scale_of(GtkWidget* w);
// A size or position in GTK's pixels as the page gets it: physical pixels,
// with the scale factor beside them.
std::string size_json(int width, int height, int scale);
std::string position_json(int x, int y, int scale);

// ---- service_window_state.cpp ---------------------------------------------------
// Puts a new window back as it was saved, before it is first shown; answers
// whether it is to be shown.
bool restore_window_state(Backend* b, WindowEntry& e, bool visible);
// Reads the window's state now, or soon (after its size, position or state
// changed); nothing once it is being destroyed.
void read_window_state(WindowEntry& e);
void track_window_state(Backend* b, WindowEntry& e);
// Saves the state of every window (at the orderly exit) or of one that is
// closing or being destroyed.
void save_window_states(Backend* b);
void save_window_state(Backend* b, WindowEntry& e);

// ---- webkit_bridge.cpp ----------------------------------------------------------
// The window's content manager, with the page API and its message handlers
// when the settings turn it on.
GObjectPtr<WebKitUserContentManager> make_content_manager(Backend* b, WindowEntry* e);
// Follows the top-level document the window's calls are checked against, and
// forgets the tokens of a web process that ended.
void follow_commits(WindowEntry* e);
// The access check's answer for a call of `command` from the window's
// committed address, as a page call would get it.
bool may_call(Backend* b, WindowEntry& e, std::string_view command);

// ---- webkit_scheme.cpp ----------------------------------------------------------
// The web context of every window: website data under the app's local data
// directory (or nowhere), and the built-in page scheme.
GObjectPtr<WebKitWebContext> make_web_context(Backend* b);

} // namespace gtk
} // namespace shell
