// The process service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> process_bindings() { return {}; }

} // namespace shell::services
