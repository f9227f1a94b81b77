// The notification service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> notification_bindings() { return {}; }

} // namespace shell::services
