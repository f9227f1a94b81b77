#pragma once
// The API address of the deployment configuration, as the local server gets it.
#include "shell/shell.hpp"

#include <string>

namespace zanfer_hmis_lib::config {

// `api_url` of the configuration, loaded afresh.
std::string load_api_url(const shell::AppHandle& app);

} // namespace zanfer_hmis_lib::config
