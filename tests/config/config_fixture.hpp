#pragma once
// What the configuration tests share: readable printing of the records and a
// temporary installation with its data directory.
#include "config/app_config.hpp"
#include "config/config_commands.hpp"
#include "config/keystore.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sys/stat.h>

namespace zanfer_hmis_lib::config {
inline void PrintTo(const AppConfig& c, std::ostream* os) { *os << write_app_config_compact(c); }
inline void PrintTo(const KeyStore& s, std::ostream* os) { *os << write_keystore_indented(s); }
} // namespace zanfer_hmis_lib::config

namespace config_fixture {

namespace fs = std::filesystem;

struct Installation {
    testing_support::TempDir dir;
    shell::AppHandle app = testing_support::test_app(dir.path);
    fs::path data = dir.path / "data";
    fs::path config_file = data / "config.json";
    fs::path keystore_file = data / "keystore.json";

    std::string config_text() const { return testing_support::read_text(config_file); }
    std::string keystore_text() const { return testing_support::read_text(keystore_file); }
    void write_config(std::string_view text) const { testing_support::write_text(config_file, text); }
    void write_keystore(std::string_view text) const { testing_support::write_text(keystore_file, text); }

    // The names in the data directory, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(data, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

inline unsigned permission_bits(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// A record with every field set, for tests that compare whole records.
inline zanfer_hmis_lib::config::AppConfig sample_config() {
    zanfer_hmis_lib::config::AppConfig c;
    c.api_url = "https://api.example.org";
    c.cloud_api_url = "https://cloud.example.org";
    c.deployment_mode = zanfer_hmis_lib::config::DeploymentMode::lan_hub;
    c.client_id = "desktop-1-a";
    c.sync_interval_secs = 45;
    c.backup_interval_mins = 90;
    c.hub_url = "http://10.0.0.2:8080";
    c.facility_id = "fac";
    c.organization_id = "org";
    c.setup_completed = true;
    return c;
}

} // namespace config_fixture
