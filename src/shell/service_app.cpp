// The application service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> app_bindings() { return {}; }

} // namespace shell::services
