// The resources service: the page lets go of an image, a menu or a tray it
// made, by id.
#include "shell/resources.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"

namespace shell::services {
namespace {

Answer close_resource(const Call& call) {
    auto id = TRY(arg_u64(call.invoke, "rid"));
    TRY(resources::close(call.invoke.app.core->services->resources, id));
    return null_answer();
}

constexpr Binding bindings[] = {
    {"plugin:resources|close", RunOn::ui_thread, close_resource},
};

} // namespace

std::span<const Binding> resources_bindings() { return bindings; }

} // namespace shell::services
