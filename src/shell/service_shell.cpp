// The shell (opening addresses) service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> shell_bindings() { return {}; }

} // namespace shell::services
