#pragma once
// The shell's service commands: the page calls named "plugin:<service>|<command>".
//
// Each service file (service_<name>.cpp) has one table of bindings; a
// binding owns the command's key, its handler and where it runs, and nothing
// else has to be kept in step with it. The registry below finds a key among
// all tables by binary search; a key of the access table without a binding
// is refused as not supported by this build.
//
// The answer convention every service command follows:
//   - arguments come as one JSON object with camelCase keys, read by key
//     within bounds; a wrong or missing argument rejects the call with
//     "invalid args `<key>` for command `<name>`: <reason>";
//   - a window is named by its label (a web view by its window's; a
//     resource by its numeric id);
//   - bytes come as the call's raw body and go back as a Uint8Array
//     (Responder::resolve_bytes);
//   - the answer is JSON text with camelCase keys; a failure rejects the
//     call with a text that says what went wrong.
#include "base/result.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace shell::services {

// A service command's call as its handler gets it.
struct Call {
    Invoke invoke;
    std::string page_url; // the committed address the access check weighed
    std::string document; // the calling document's page-API token
    bool top_document = false;
};

// The value that resolves a call (JSON text, or bytes), or the error text
// that rejects it.
using Answer = base::Result<std::variant<std::string, Bytes>>;
inline Answer json_answer(std::string json_text) { return json_text; }
inline Answer null_answer() { return std::string("null"); }
inline Answer bytes_answer(Bytes bytes) { return bytes; }
void settle(const Responder& responder, Answer answer);

enum class RunOn {
    ui_thread, // quick work, and all that touches windows
    task,      // on the async run time, for what may wait
    blocking,  // on the run time's blocking pool, for what blocks on the network, a bus or a large file
};

struct Binding {
    std::string_view key; // "plugin:event|listen"
    RunOn run_on;
    // Answers at once, or settles the call itself, later and from any thread.
    std::variant<Answer (*)(const Call&), void (*)(Call)> handler;
};

// The tables, one per service file (service_<name>.cpp).
std::span<const Binding> app_bindings();
std::span<const Binding> autostart_bindings();
std::span<const Binding> deep_link_bindings();
std::span<const Binding> dialog_bindings();
std::span<const Binding> event_bindings();
std::span<const Binding> fs_bindings();
std::span<const Binding> image_bindings();
std::span<const Binding> menu_bindings();
std::span<const Binding> notification_bindings();
std::span<const Binding> path_bindings();
std::span<const Binding> process_bindings();
std::span<const Binding> resources_bindings();
std::span<const Binding> shell_bindings();
std::span<const Binding> tray_bindings();
std::span<const Binding> updater_bindings();
std::span<const Binding> webview_bindings();
std::span<const Binding> window_bindings();
std::span<const Binding> window_state_bindings();

// Every binding, ordered by key. A key bound twice ends the program at the
// first use: that is a fault of the build.
std::span<const Binding> all_bindings();
// The binding of exactly this key, or null.
const Binding* find_binding(std::string_view key);
// Runs the binding's handler where the binding says; the call is settled
// exactly once by the convention.
void run(const Binding& binding, Call call);

// ---- arguments ---------------------------------------------------------------------
// The readers work on any page call, the program's own commands' too.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// The value under the key (the last of repeated keys); null when it is absent
// and not required. A byte body has no keys.
base::Result<const json::Value*> arg_value(const Invoke& invoke, std::string_view key, bool required);
// A text of at most `max_bytes`.
base::Result<std::string> arg_text(const Invoke& invoke, std::string_view key, std::size_t max_bytes);
// A text of at most `max_bytes`, or nullopt when the key is absent or null.
base::Result<std::optional<std::string>> arg_optional_text(const Invoke& invoke, std::string_view key,
                                                           std::size_t max_bytes);
// An array of at most `max_count` texts of at most `max_bytes` each.
base::Result<std::vector<std::string>> arg_texts(const Invoke& invoke, std::string_view key, std::size_t max_count,
                                                 std::size_t max_bytes);
// A JSON number written as an integer from 0 to 2^64-1.
base::Result<std::uint64_t> arg_u64(const Invoke& invoke, std::string_view key);
// true or false, required.
base::Result<bool> arg_bool(const Invoke& invoke, std::string_view key);
// true or false; `absent` when the key is absent or null.
base::Result<bool> arg_bool(const Invoke& invoke, std::string_view key, bool absent);
// true or false, or nullopt when the key is absent or null.
base::Result<std::optional<bool>> arg_optional_bool(const Invoke& invoke, std::string_view key);
// A JSON number, with or without a fraction.
base::Result<double> arg_f64(const Invoke& invoke, std::string_view key);
// Bytes written as an array of at most `max_bytes` integers from 0 to 255
// (Array.from(bytes) in the page), where a key must carry them beside others.
base::Result<Bytes> arg_byte_array(const json::Value& value, std::string_view key, std::string_view command,
                                   std::size_t max_bytes);
// A window named by its label (at most max_label_bytes), which must exist.
inline constexpr std::size_t max_label_bytes = 256;
base::Result<Window> arg_window(const Invoke& invoke, std::string_view key);
// The same, or the calling window when the key is absent or null.
base::Result<Window> arg_window_or_caller(const Invoke& invoke, std::string_view key);

// ---- a service's own state ------------------------------------------------------------
// One T per application, made at the first call and released with the
// application, for what a service keeps between calls and nobody else reads.
// T must not hold the application (a cycle would keep both).
std::shared_ptr<void> app_state(const AppHandle& app, std::type_index type, std::shared_ptr<void> (*make)());
template <class T>
std::shared_ptr<T> app_state(const AppHandle& app) {
    return std::static_pointer_cast<T>(
        app_state(app, typeid(T), []() -> std::shared_ptr<void> { return std::make_shared<T>(); }));
}

} // namespace shell::services
