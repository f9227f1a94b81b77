#pragma once
// The page's commands on the deployment configuration and the key store.
// Each works on a freshly loaded record; a changing command checks its
// arguments first (every text it stores at most 65536 bytes, refused with
// "{field} is too long (at most 65536 bytes)"), then loads, changes and saves
// the whole record.
#include "config/app_config.hpp"
#include "config/keystore.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace zanfer_hmis_lib::config {

std::string get_api_url(const shell::AppHandle& app);
base::Result<std::string> set_api_url(const shell::AppHandle& app, const std::string& url);
bool is_first_run(const shell::AppHandle& app);
AppConfig get_app_config(const shell::AppHandle& app);
// Answers the mode's JSON text, quotes included: "\"lan_hub\"".
base::Result<std::string> set_deployment_mode(const shell::AppHandle& app, DeploymentMode mode);
base::Result<void> set_sync_interval(const shell::AppHandle& app, std::uint64_t seconds);
base::Result<void> set_backup_interval(const shell::AppHandle& app, std::uint64_t minutes);
base::Result<std::string> set_hub_url(const shell::AppHandle& app, const std::string& url);
base::Result<void> set_facility_id(const shell::AppHandle& app, const std::string& facility_id);
base::Result<void> set_organization_id(const shell::AppHandle& app, const std::string& organization_id);
base::Result<void> save_hub_config(const shell::AppHandle& app, const std::string& hub_url,
                                   const std::string& facility_id, const std::string& organization_id);
std::string get_installation_id(const shell::AppHandle& app);

base::Result<std::string> get_db_encryption_key(const shell::AppHandle& app);
base::Result<void> set_fernet_key(const shell::AppHandle& app, const std::string& key);
base::Result<std::string> get_fernet_key(const shell::AppHandle& app);
base::Result<void> store_cloud_config_envelope(const shell::AppHandle& app, const std::string& envelope);
std::string get_cloud_config_envelope(const shell::AppHandle& app);
base::Result<void> store_credentials(const shell::AppHandle& app, const std::string& username,
                                     const std::string& password);
std::pair<std::string, std::string> get_credentials(const shell::AppHandle& app);
base::Result<void> clear_credentials(const shell::AppHandle& app);

// Fills the buffer from a random source; the production one is getrandom(2).
using RandomFill = base::Result<void> (*)(std::span<std::uint8_t> out);
base::Result<void> system_random_fill(std::span<std::uint8_t> out);
base::Result<std::string> get_db_encryption_key(const shell::AppHandle& app, RandomFill fill);

} // namespace zanfer_hmis_lib::config
