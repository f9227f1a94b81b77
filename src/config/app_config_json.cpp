// The pure side of config.json: the record's JSON forms, the mode names and
// the installation id. Needs nothing beyond the JSON reader.
#include "config/app_config.hpp"
#include "config/data_file.hpp"
#include "config/record_json.hpp"

#include <fmt/format.h>

namespace zanfer_hmis_lib::config {
namespace {

namespace json = shell::json;
using record_json::Field;

bool read_mode(DeploymentMode& out, const json::Value& v) {
    auto mode = read_deployment_mode(v);
    if (!mode) return false;
    out = *mode;
    return true;
}

constexpr std::array<Field<AppConfig>, 10> fields{{
    record_json::text_field<AppConfig, &AppConfig::api_url>("api_url"),
    record_json::text_field<AppConfig, &AppConfig::cloud_api_url>("cloud_api_url"),
    {"deployment_mode", [](AppConfig& c, const json::Value& v) { return read_mode(c.deployment_mode, v); },
     [](const AppConfig& c, std::string& out) { json::append_quoted(out, deployment_mode_name(c.deployment_mode)); },
     12}, // "standalone", "lan_client"
    record_json::text_field<AppConfig, &AppConfig::client_id>("client_id"),
    record_json::u64_field<AppConfig, &AppConfig::sync_interval_secs>("sync_interval_secs"),
    record_json::u64_field<AppConfig, &AppConfig::backup_interval_mins>("backup_interval_mins"),
    record_json::text_field<AppConfig, &AppConfig::hub_url>("hub_url"),
    record_json::text_field<AppConfig, &AppConfig::facility_id>("facility_id"),
    record_json::text_field<AppConfig, &AppConfig::organization_id>("organization_id"),
    record_json::bool_field<AppConfig, &AppConfig::setup_completed>("setup_completed"),
}};

// Only api_url must be present; the other fields keep the fresh record's values.
constexpr std::size_t required_fields = 1;

// Whatever the commands can store in it, a saved record reads back.
static_assert(record_json::longest_written(fields) <= data_file::size_limit);

template <class Duration>
std::uint64_t since_epoch(std::chrono::system_clock::time_point t) {
    auto count = std::chrono::duration_cast<Duration>(t.time_since_epoch()).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

} // namespace

std::optional<DeploymentMode> parse_deployment_mode(std::string_view name) {
    for (DeploymentMode mode : deployment_modes)
        if (deployment_mode_name(mode) == name) return mode;
    return std::nullopt;
}

// The name is looked at before the value, and the reasons read as the page
// has always had them for a string or a value of another type.
base::Result<DeploymentMode> read_deployment_mode(const json::Value& v) {
    std::string_view name;
    if (v.is_string()) name = v.string;
    else if (!v.is_object())
        return base::fail(fmt::format("invalid type: {}, expected string or map", json::unexpected_text(v)));
    else if (v.object.size() != 1) return base::fail("invalid value: map, expected map with a single key");
    else name = v.object[0].key;
    auto mode = parse_deployment_mode(name);
    if (!mode) {
        std::string names;
        for (auto m : deployment_modes)
            names += fmt::format("{}`{}`", names.empty() ? "" : ", ", deployment_mode_name(m));
        return base::fail(fmt::format("unknown variant `{}`, expected one of {}", name, names));
    }
    if (v.is_object() && !v.object[0].value.is_null())
        return base::fail(fmt::format("invalid type: {}, expected unit", json::unexpected_text(v.object[0].value)));
    return *mode;
}

std::string_view deployment_mode_name(DeploymentMode mode) {
    switch (mode) {
    case DeploymentMode::standalone: return "standalone";
    case DeploymentMode::lan_client: return "lan_client";
    case DeploymentMode::lan_hub: return "lan_hub";
    case DeploymentMode::web_only: return "web_only";
    }
    return "standalone";
}

std::chrono::system_clock::time_point system_wall_clock() { return std::chrono::system_clock::now(); }

std::string generate_client_id(WallClock now) {
    std::uint64_t millis = since_epoch<std::chrono::milliseconds>(now());
    std::uint64_t nanos = since_epoch<std::chrono::nanoseconds>(now());
    return fmt::format("{}{}-{:x}", client_id_prefix, millis, nanos);
}

std::string default_cloud_api_url() { return std::string(staging_api_endpoint); }

std::optional<AppConfig> read_app_config_json(std::string_view text) {
    return record_json::read_record(text, fields, required_fields);
}

std::string write_app_config_indented(const AppConfig& config) {
    return record_json::write_fields(config, fields, true);
}

std::string write_app_config_compact(const AppConfig& config) {
    return record_json::write_fields(config, fields, false);
}

} // namespace zanfer_hmis_lib::config
