#pragma once
// The built-in application settings: constants of the program, never read
// from a file.
#include "shell/settings.hpp"

#include <string_view>

namespace manifest {

// The maker's domains, chosen once for the policy, the feed and the endpoints.
inline constexpr std::string_view maker_domain = "zanfer.com";
inline constexpr std::string_view cloud_host_domain = "zanfer.cloud";
inline constexpr std::string_view sync_service_domain = "zanfersync.net";

const shell::AppSettings& builtin_settings();

} // namespace manifest
