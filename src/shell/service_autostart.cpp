// The start-at-login service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> autostart_bindings() { return {}; }

} // namespace shell::services
