// The update service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> updater_bindings() { return {}; }

} // namespace shell::services
