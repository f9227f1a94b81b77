#include "config/config_commands.hpp"

#include "config/record_json.hpp"
#include "config/text.hpp"
#include "shell/json.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <sys/random.h>

namespace zanfer_hmis_lib::config {
namespace {

constexpr std::size_t fernet_key_bytes = 44;
constexpr std::size_t max_envelope_bytes = record_json::max_text_bytes;
constexpr std::size_t db_key_random_bytes = 32;

// Every text a command stores is bounded, so that the files stay small to read.
base::Result<void> check_length(std::string_view field, std::string_view value) {
    if (value.size() <= record_json::max_text_bytes) return {};
    return base::fail(fmt::format("{} is too long (at most {} bytes)", field, record_json::max_text_bytes));
}

// Loads the record, applies the change and saves it whole.
template <class Record, class Change>
base::Result<void> change_record(const shell::AppHandle& app, Change change) {
    Record record = Record::load(app);
    change(record);
    return record.save(app);
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

} // namespace

std::string get_api_url(const shell::AppHandle& app) { return AppConfig::load(app).api_url; }

base::Result<std::string> set_api_url(const shell::AppHandle& app, const std::string& url) {
    if (!has_web_scheme(url)) return base::fail("API URL must start with http:// or https://");
    TRY(check_length("api_url", url));
    std::string stored = normalize_api_url(url);
    TRY(change_record<AppConfig>(app, [&](AppConfig& c) {
        c.api_url = stored;
        c.setup_completed = true;
    }));
    return stored;
}

bool is_first_run(const shell::AppHandle& app) { return AppConfig::is_first_run(app); }

AppConfig get_app_config(const shell::AppHandle& app) { return AppConfig::load(app); }

base::Result<std::string> set_deployment_mode(const shell::AppHandle& app, DeploymentMode mode) {
    TRY(change_record<AppConfig>(app, [&](AppConfig& c) { c.deployment_mode = mode; }));
    return shell::json::quote(deployment_mode_name(mode));
}

base::Result<void> set_sync_interval(const shell::AppHandle& app, std::uint64_t seconds) {
    return change_record<AppConfig>(app, [&](AppConfig& c) { c.sync_interval_secs = seconds; });
}

base::Result<void> set_backup_interval(const shell::AppHandle& app, std::uint64_t minutes) {
    return change_record<AppConfig>(app, [&](AppConfig& c) { c.backup_interval_mins = minutes; });
}

base::Result<std::string> set_hub_url(const shell::AppHandle& app, const std::string& url) {
    if (!url.empty() && !has_web_scheme(url)) return base::fail("Hub URL must start with http:// or https://");
    TRY(check_length("hub_url", url));
    std::string stored(strip_trailing_slashes(url));
    TRY(change_record<AppConfig>(app, [&](AppConfig& c) { c.hub_url = stored; }));
    return stored;
}

base::Result<void> set_facility_id(const shell::AppHandle& app, const std::string& facility_id) {
    TRY(check_length("facility_id", facility_id));
    return change_record<AppConfig>(app, [&](AppConfig& c) { c.facility_id = facility_id; });
}

base::Result<void> set_organization_id(const shell::AppHandle& app, const std::string& organization_id) {
    TRY(check_length("organization_id", organization_id));
    return change_record<AppConfig>(app, [&](AppConfig& c) { c.organization_id = organization_id; });
}

base::Result<void> save_hub_config(const shell::AppHandle& app, const std::string& hub_url,
                                   const std::string& facility_id, const std::string& organization_id) {
    if (!hub_url.empty() && !has_web_scheme(hub_url)) return base::fail("Hub URL must start with http:// or https://");
    TRY(check_length("hub_url", hub_url));
    TRY(check_length("facility_id", facility_id));
    TRY(check_length("organization_id", organization_id));
    return change_record<AppConfig>(app, [&](AppConfig& c) {
        c.hub_url = std::string(strip_trailing_slashes(hub_url));
        c.facility_id = facility_id;
        c.organization_id = organization_id;
        c.setup_completed = true;
        // A LAN client talks to its hub's API; the address is taken as given.
        if (c.deployment_mode == DeploymentMode::lan_client && !c.hub_url.empty()) c.api_url = c.hub_url;
    });
}

std::string get_installation_id(const shell::AppHandle& app) { return AppConfig::load(app).client_id; }

base::Result<void> system_random_fill(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::fail(base::last_os_error());
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

base::Result<std::string> get_db_encryption_key(const shell::AppHandle& app) {
    return get_db_encryption_key(app, system_random_fill);
}

base::Result<std::string> get_db_encryption_key(const shell::AppHandle& app, RandomFill fill) {
    KeyStore store = KeyStore::load(app);
    if (!store.db_encryption_key.empty()) return store.db_encryption_key;
    std::array<std::uint8_t, db_key_random_bytes> random{};
    // Without good randomness no key is better than a weak one that would be kept forever.
    if (auto filled = fill(random); !filled)
        return base::fail(fmt::format("Failed to generate database key: {}", filled.error()));
    store.db_encryption_key = lower_hex(random);
    TRY(store.save(app));
    return store.db_encryption_key;
}

base::Result<void> set_fernet_key(const shell::AppHandle& app, const std::string& key) {
    if (key.size() != fernet_key_bytes) return base::fail("Fernet key must be 44 characters (base64-encoded)");
    return change_record<KeyStore>(app, [&](KeyStore& s) { s.fernet_key = key; });
}

base::Result<std::string> get_fernet_key(const shell::AppHandle& app) {
    KeyStore store = KeyStore::load(app);
    if (store.fernet_key.empty()) return base::fail("No Fernet key stored");
    return store.fernet_key;
}

base::Result<void> store_cloud_config_envelope(const shell::AppHandle& app, const std::string& envelope) {
    if (trim_white_space(envelope).empty()) return base::fail("Cloud configuration envelope cannot be empty");
    if (envelope.size() > max_envelope_bytes) return base::fail("Cloud configuration envelope exceeds 64 KiB");
    return change_record<KeyStore>(app, [&](KeyStore& s) { s.cloud_config_envelope = envelope; });
}

std::string get_cloud_config_envelope(const shell::AppHandle& app) { return KeyStore::load(app).cloud_config_envelope; }

base::Result<void> store_credentials(const shell::AppHandle& app, const std::string& username,
                                     const std::string& password) {
    TRY(check_length("saved_username", username));
    TRY(check_length("saved_password", password));
    return change_record<KeyStore>(app, [&](KeyStore& s) {
        s.saved_username = username;
        s.saved_password = password;
    });
}

std::pair<std::string, std::string> get_credentials(const shell::AppHandle& app) {
    KeyStore store = KeyStore::load(app);
    return {std::move(store.saved_username), std::move(store.saved_password)};
}

base::Result<void> clear_credentials(const shell::AppHandle& app) {
    return change_record<KeyStore>(app, [&](KeyStore& s) {
        s.saved_username.clear();
        s.saved_password.clear();
    });
}

} // namespace zanfer_hmis_lib::config
