// The start-at-login service's page commands: the entry of the running
// program, with the arguments the program registered the service with,
// switched on, off, or looked at. Nothing else switches it.
#include "shell/autostart.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"

namespace shell {
namespace {

base::Result<autostart::Entry> entry_for(const AppHandle& app) {
    const auto& config = app.core->services->autostart;
    if (!config) return base::fail("the start-at-login service is not set up");
    auto program = program_file(config->env);
    if (!program) return base::fail("the program's own path is unknown: " + program.error());
    auto entry = autostart::platform_entry(app.settings(), config->settings, *program, config->env);
    if (!entry) return base::fail("the autostart folder is unknown: " + entry.error());
    return entry;
}

services::Answer enable_command(const services::Call& call) {
    const auto entry = TRY(entry_for(call.invoke.app));
    TRY(autostart::enable(entry));
    return services::null_answer();
}

services::Answer disable_command(const services::Call& call) {
    const auto entry = TRY(entry_for(call.invoke.app));
    TRY(autostart::disable(entry));
    return services::null_answer();
}

services::Answer is_enabled_command(const services::Call& call) {
    const auto entry = TRY(entry_for(call.invoke.app));
    const bool enabled = TRY(autostart::is_enabled(entry));
    return services::json_answer(enabled ? "true" : "false");
}

constexpr services::Binding bindings[] = {
    {"plugin:autostart|disable", services::RunOn::task, disable_command},
    {"plugin:autostart|enable", services::RunOn::task, enable_command},
    {"plugin:autostart|is_enabled", services::RunOn::task, is_enabled_command},
};

} // namespace

std::span<const services::Binding> services::autostart_bindings() { return bindings; }

Service autostart::service(Settings settings, Environment env) {
    std::string text = settings_text(settings);
    return Service{"autostart", std::move(text),
                   [config = ServiceConfig{std::move(settings), std::move(env)}](AppHandle& app) -> base::Result<void> {
                       app.core->services->autostart = config;
                       return {};
                   }};
}

} // namespace shell
