#include "config/app_config.hpp"

#include "base/file.hpp"
#include "config/data_file.hpp"
#include "config/text.hpp"
#include "manifest/settings.hpp"

#include <fmt/format.h>

namespace zanfer_hmis_lib::config {
namespace {

static_assert(production_api_endpoint.ends_with(manifest::maker_domain) &&
                  staging_api_endpoint.ends_with(manifest::maker_domain) &&
                  retired_api_endpoint.ends_with(manifest::maker_domain),
              "the endpoints live on the maker's domain");

constexpr data_file::Rules file_rules{
    data_file::Access::default_for_new,
    [](std::string_view text) { return read_app_config_json(text).has_value(); },
};

// A record still pointing at the retired endpoint needs its set-up again.
void apply_retired_endpoint_rule(AppConfig& config) {
    if (strip_trailing_slashes(trim_white_space(config.api_url)) == retired_api_endpoint)
        config.setup_completed = false;
}

} // namespace

std::string normalize_api_url(std::string_view url) {
    std::string_view trimmed = strip_trailing_slashes(trim_white_space(url));
    if (trimmed.empty() || trimmed == retired_api_endpoint) return std::string(production_api_endpoint);
    return std::string(trimmed);
}

base::Result<std::filesystem::path> AppConfig::config_path(const shell::AppHandle& app) {
    return data_file::path_in_data_dir(app, "config.json");
}

AppConfig AppConfig::load(const shell::AppHandle& app) {
    AppConfig config;
    auto path = config_path(app);
    if (!path) return config;
    data_file::remove_stale_temporaries_once(*path);
    auto text = base::read_file(*path, data_file::size_limit);
    if (!text) return config;
    if (auto read = read_app_config_json(*text)) config = std::move(*read);
    apply_retired_endpoint_rule(config);
    config.api_url = normalize_api_url(config.api_url);
    config.cloud_api_url = normalize_api_url(config.cloud_api_url);
    return config;
}

base::Result<void> AppConfig::save(const shell::AppHandle& app) const {
    auto path = TRY(config_path(app));
    auto written = data_file::replace(path, write_app_config_indented(*this), file_rules);
    if (!written) return base::fail(fmt::format("Failed to write config: {}", written.error()));
    return {};
}

bool AppConfig::is_first_run(const shell::AppHandle& app) {
    auto path = config_path(app);
    if (!path || !base::exists(*path)) return true;
    return !load(app).setup_completed;
}

std::string load_api_url(const shell::AppHandle& app) { return AppConfig::load(app).api_url; }

} // namespace zanfer_hmis_lib::config
