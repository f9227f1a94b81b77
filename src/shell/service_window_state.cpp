// The window-state service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> window_state_bindings() { return {}; }

} // namespace shell::services
