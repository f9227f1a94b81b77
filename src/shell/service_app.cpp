// The application service's page commands: who the program is, how this copy
// was installed, and the application event listeners of other platforms.
#include "shell/events.hpp"
#include "shell/resources.hpp"
#include "shell/runtime.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"

namespace shell::services {
namespace {

// The window shell's own version, apart from the application's: it moves
// when the shell's page API or services change.
constexpr std::string_view shell_version = "1.0.0";

Answer text_answer(std::string_view text) { return json_answer(json::quote(text)); }

Answer name_command(const Call& call) { return text_answer(call.invoke.app.settings().product_name); }
Answer version_command(const Call& call) { return text_answer(app_version(call.invoke.app.settings())); }
Answer identifier_command(const Call& call) { return text_answer(call.invoke.app.settings().identifier); }
Answer shell_version_command(const Call&) { return text_answer(shell_version); }
Answer supports_multiple_windows_command(const Call&) { return json_answer("true"); }

// How this copy was installed does not change while it runs: the package
// databases, a child process each, are asked once, on the blocking pool.
void bundle_type_command(Call call) {
    rt::spawn_blocking([call = std::move(call)] {
        static const Answer installed = []() -> Answer {
            auto exe = launch_exe();
            if (!exe) return base::fail("the program's own path is unknown: " + exe.error());
            const auto type = bundle_type(*exe, process_environment(), system_package_databases());
            return type ? text_answer(bundle_type_name(*type)) : null_answer();
        }();
        settle(call.invoke.responder, installed);
    });
}

// Application events (a mobile system's back button and the like) are not
// raised on Linux; a listener is still registered, as a resource of the page,
// so that the page can remove it as on other systems.
struct AppListener {
    std::string event;
};
constexpr std::string_view listener_kind = "app listener";

base::Result<std::string> event_arg(const Call& call) {
    auto event = TRY(arg_text(call.invoke, "event", events::max_name_bytes));
    if (auto checked = events::check_name(event); !checked)
        return base::fail(invalid_args("event", call.invoke.name, checked.error()));
    return event;
}

Answer register_listener_command(const Call& call) {
    auto event = TRY(event_arg(call));
    auto& table = call.invoke.app.core->services->resources;
    const auto id =
        TRY(resources::add(table, std::make_shared<AppListener>(AppListener{std::move(event)}), listener_kind));
    return json_answer(std::to_string(id));
}

Answer remove_listener_command(const Call& call) {
    const auto event = TRY(event_arg(call));
    const auto id = TRY(arg_u64(call.invoke, "id"));
    auto& table = call.invoke.app.core->services->resources;
    const auto listener = TRY(resources::get<AppListener>(table, id, listener_kind));
    if (listener->event != event)
        return base::fail(
            invalid_args("event", call.invoke.name,
                         "listener " + std::to_string(id) + " listens for " + json::debug_quote(listener->event)));
    TRY(resources::close(table, id));
    return null_answer();
}

constexpr Binding bindings[] = {
    {"plugin:app|bundle_type", RunOn::task, bundle_type_command},
    {"plugin:app|identifier", RunOn::ui_thread, identifier_command},
    {"plugin:app|name", RunOn::ui_thread, name_command},
    {"plugin:app|register_listener", RunOn::ui_thread, register_listener_command},
    {"plugin:app|remove_listener", RunOn::ui_thread, remove_listener_command},
    {"plugin:app|shell_version", RunOn::ui_thread, shell_version_command},
    {"plugin:app|supports_multiple_windows", RunOn::ui_thread, supports_multiple_windows_command},
    {"plugin:app|version", RunOn::ui_thread, version_command},
};

} // namespace

std::span<const Binding> app_bindings() { return bindings; }

} // namespace shell::services
