// The web view service's page commands.
#include "shell/service_commands.hpp"

namespace shell::services {

std::span<const Binding> webview_bindings() { return {}; }

} // namespace shell::services
