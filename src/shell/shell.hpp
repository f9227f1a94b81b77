#pragma once
// The window shell: one header of operations that the rest of the program
// calls. The GTK/WebKitGTK backend implements it in gtk_*.cpp and webkit_*.cpp
// (gtk_backend.hpp lists them); nothing outside src/shell touches the toolkit.
#include "shell/context.hpp"
#include "shell/json.hpp"
#include "shell/paths.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace shell {

struct Backend;      // the toolkit's side; absent in tests that need no display
struct ServiceState; // what the shell's services keep for the application (service_state.hpp)
std::shared_ptr<ServiceState> make_service_state();

// What every handler reaches the application through.
struct AppCore {
    AppSettings settings;
    PathService paths;
    std::shared_ptr<void> state;
    std::type_index state_type = typeid(void);
    Backend* backend = nullptr;
    std::shared_ptr<ServiceState> services = make_service_state();
};

struct AppHandle {
    std::shared_ptr<AppCore> core;

    const AppSettings& settings() const { return core->settings; }
    const PathService& paths() const { return core->paths; }
    // The managed state of type T; null when none of that type is registered.
    template <class T>
    std::shared_ptr<T> state() const {
        if (!core->state || core->state_type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(core->state);
    }
};

// An application without windows, for tests and tools.
AppHandle make_app(const AppSettings& settings, PathService paths);
template <class T>
void manage(AppHandle& app, std::shared_ptr<T> state) {
    app.core->state = std::move(state);
    app.core->state_type = typeid(T);
}

// ---- windows ----------------------------------------------------------------
// A window is named by its label and looked up afresh by every operation, so a
// handle may outlive its window; operations on a gone window fail.
// Every operation may be called from any thread; it runs on the UI thread.
struct Window {
    AppHandle app;
    std::string label;
};

std::optional<Window> get_window(const AppHandle& app, std::string_view label);

base::Result<void> eval(const Window& w, std::string script);
base::Result<void> navigate(const Window& w, std::string url);
base::Result<void> show(const Window& w);
base::Result<void> set_focus(const Window& w);
base::Result<void> unminimize(const Window& w);
base::Result<void> minimize(const Window& w);
base::Result<void> maximize(const Window& w);
base::Result<void> unmaximize(const Window& w);
// The state last asked for while the window manager has yet to confirm it.
base::Result<bool> is_maximized(const Window& w);
base::Result<void> start_dragging(const Window& w);
base::Result<void> set_decorations(const Window& w, bool on);
// Queues a close request behind the events already waiting, from any thread
// (the UI thread too), and returns at once; fails when the window is gone or
// the loop has ended.
base::Result<void> close(const Window& w);

// Ends the process with the status, after the windows are destroyed and the
// managed state released. Does not return when called on the UI thread.
void exit(const AppHandle& app, int status);
// Ends the program the same orderly way and starts the installed program in
// this process with the original arguments (after an update, the new
// version). Does not return; from another thread it waits for the UI thread.
[[noreturn]] void restart(const AppHandle& app);

// ---- page calls ---------------------------------------------------------------
using Bytes = std::vector<std::uint8_t>;

struct InvokeBody {
    std::variant<json::Value, Bytes> data; // a JSON object, or a raw byte body
    bool is_bytes() const { return std::holds_alternative<Bytes>(data); }
    const json::Value* object() const { return std::get_if<json::Value>(&data); }
};

// How a page call ends: resolved with a value given as JSON text, resolved
// with bytes (a Uint8Array in the page), or rejected with an error text.
struct Settlement {
    enum class Kind { json, bytes, error };
    Kind kind = Kind::json;
    std::string text; // the JSON text, or the error text
    Bytes bytes;
};

// Settles one page call exactly once, from any thread.
struct Responder {
    std::function<void(Settlement)> settle;
    void resolve(std::string json_text) const { settle({Settlement::Kind::json, std::move(json_text), {}}); }
    void resolve_bytes(Bytes bytes) const { settle({Settlement::Kind::bytes, {}, std::move(bytes)}); }
    void reject(std::string_view error_text) const { settle({Settlement::Kind::error, std::string(error_text), {}}); }
};

struct Invoke {
    std::string name;
    InvokeBody body;
    AppHandle app;
    Window window; // the window of the calling web view
    Responder responder;
};

// Answers whether it knew the name; the shell rejects unknown names.
using InvokeHandler = std::function<bool(Invoke&)>;

// ---- events ---------------------------------------------------------------------
// An event goes by name, with a JSON payload, to every page of the
// application that listens for it (window.__ZANFER__.listen, where the access
// check lets the page call the event service) and to the application's own
// listeners, which run on the UI thread. A name is 1 to 256 bytes of ASCII
// letters, digits and "-", "/", ":", "_"; a payload is valid JSON of at most 1 MiB.
using EventHandler = std::function<void(const std::string& json_payload)>;

// Delivers the event; fails for a name or payload out of bounds. From any thread.
base::Result<void> emit(const AppHandle& app, std::string_view event, std::string json_payload);
// Adds one of the application's own listeners; the answer names it for unlisten.
std::uint64_t listen(const AppHandle& app, std::string_view event, EventHandler handler);
void unlisten(const AppHandle& app, std::uint64_t listener);

// ---- window events --------------------------------------------------------------
struct WindowEvent {
    enum class Kind { close_requested, destroyed, other };
    Kind kind = Kind::other;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using SetupHook = std::function<base::Result<void>(AppHandle&)>;

// ---- services and the builder ------------------------------------------------
// run sets the services up in order before the toolkit starts, so that a
// later launch (see single_instance_setup) ends before any toolkit work.
using ServiceSetup = std::function<base::Result<void>(AppHandle&)>;
struct Service {
    std::string name;
    std::string settings; // what the builder was given, as text, for the record
    ServiceSetup setup;   // empty: nothing to set up
};

// The single-instance service: the first launch holds the application's
// name on the session bus ("<identifier>.SingleInstance") until the orderly
// exit begins; a later launch hands its arguments and working directory over
// and ends with status 0 at once. The handler runs as a task on the async run
// time, once for every later launch. Without a session bus a launch runs alone.
using SecondInstanceHandler = std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
ServiceSetup single_instance_setup(SecondInstanceHandler handler);

// The deep-link service: the arguments of a launch that begin with one of the
// settings' deep-link schemes and ":" (any letter case). The program's own
// launch keeps them for the page's plugin:deep-link|get_current; a later
// launch's are raised, unparsed and in order, as the event
// "deep-link://new-url" with a JSON array of them.
base::Result<void> deep_link_setup(AppHandle& app);
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

struct Builder {
    std::vector<Service> services;
    std::shared_ptr<void> state;
    std::type_index state_type = typeid(void);
    InvokeHandler invoke_handler;
    SetupHook setup_hook;
    std::vector<WindowEventHandler> window_event_handlers;
    // Runs on the UI thread just before the event loop starts; tests hold the
    // loop back with it, as a slow machine would.
    std::function<void()> before_loop;

    static Builder default_builder() { return Builder{}; }
    Builder&& plugin(Service s) && {
        services.push_back(std::move(s));
        return std::move(*this);
    }
    template <class T>
    Builder&& manage(std::shared_ptr<T> s) && {
        state = std::move(s);
        state_type = typeid(T);
        return std::move(*this);
    }
    Builder&& invoke(InvokeHandler h) && {
        invoke_handler = std::move(h);
        return std::move(*this);
    }
    Builder&& setup(SetupHook h) && {
        setup_hook = std::move(h);
        return std::move(*this);
    }
    Builder&& on_window_event(WindowEventHandler h) && {
        window_event_handlers.push_back(std::move(h));
        return std::move(*this);
    }
};

// Sets up the services in order, creates the windows of the settings and runs
// the event loop, which first calls the setup hook. Returns only on failure:
// the process ends from within the loop.
base::Result<void> run(Builder builder, Context context);

// The scheme of the built-in pages and the address of a built-in page.
inline constexpr std::string_view page_scheme = "zanfer-app";
std::string page_url(std::string_view path);

} // namespace shell
