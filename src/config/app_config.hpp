#pragma once
// The deployment configuration record and its file config.json.
#include "base/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
struct AppHandle;
namespace json {
struct Value;
} // namespace json
} // namespace shell

namespace zanfer_hmis_lib::config {

// The maker's fixed API endpoints, on the domain of the built-in settings.
inline constexpr std::string_view production_api_endpoint = "https://api.zanfer.com";
inline constexpr std::string_view staging_api_endpoint = "https://staging-api.zanfer.com";
inline constexpr std::string_view retired_api_endpoint = "https://hmis-api.zanfer.com";
inline constexpr std::string_view client_id_prefix = "desktop-";

enum class DeploymentMode { standalone, lan_client, lan_hub, web_only };

inline constexpr std::array<DeploymentMode, 4> deployment_modes{DeploymentMode::standalone, DeploymentMode::lan_client,
                                                                DeploymentMode::lan_hub, DeploymentMode::web_only};

// Exact, case-sensitive names: "standalone", "lan_client", "lan_hub", "web_only".
std::optional<DeploymentMode> parse_deployment_mode(std::string_view name);
std::string_view deployment_mode_name(DeploymentMode mode);
// A mode as the file and the page give it: its name, or an object with the
// name as its one key and null as its value; the error is the reason.
base::Result<DeploymentMode> read_deployment_mode(const shell::json::Value& value);

using WallClock = std::chrono::system_clock::time_point (*)();
std::chrono::system_clock::time_point system_wall_clock();

// "desktop-{unix millis}-{unix nanos in hex}", from two readings of the clock.
std::string generate_client_id(WallClock now = system_wall_clock);
std::string default_cloud_api_url();

// Trims Unicode white space, drops final slashes; empty or retired gives production.
std::string normalize_api_url(std::string_view url);

struct AppConfig {
    std::string api_url{production_api_endpoint};
    std::string cloud_api_url{staging_api_endpoint};
    DeploymentMode deployment_mode = DeploymentMode::standalone;
    std::string client_id = generate_client_id();
    std::uint64_t sync_interval_secs = 30;
    std::uint64_t backup_interval_mins = 30;
    std::string hub_url;
    std::string facility_id;
    std::string organization_id;
    bool setup_completed = false;

    bool operator==(const AppConfig&) const = default;

    // Creates the application data directory on every call.
    static base::Result<std::filesystem::path> config_path(const shell::AppHandle& app);
    // Never fails and never writes the file: an absent or broken file gives the
    // fresh record. The first load removes stale temporary files beside it.
    static AppConfig load(const shell::AppHandle& app);
    base::Result<void> save(const shell::AppHandle& app) const;
    static bool is_first_run(const shell::AppHandle& app);
};

// The API address the local server is started with.
std::string load_api_url(const shell::AppHandle& app);

// The file's reader and writers; the reader answers nullopt for an unreadable text.
std::optional<AppConfig> read_app_config_json(std::string_view text);
std::string write_app_config_indented(const AppConfig& config);
std::string write_app_config_compact(const AppConfig& config);

} // namespace zanfer_hmis_lib::config
