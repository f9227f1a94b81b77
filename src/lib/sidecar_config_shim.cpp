#include "lib/sidecar_config_shim.hpp"

namespace zanfer_hmis_lib::config {

// Stand-in until the configuration module lands: the default address.
std::string load_api_url(const shell::AppHandle&) { return "https://api.zanfer.com"; }

} // namespace zanfer_hmis_lib::config
