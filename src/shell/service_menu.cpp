// The menu service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> menu_bindings() { return {}; }

} // namespace shell::services
