#pragma once
// The key store record and its file keystore.json (owner read and write only).
#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
struct AppHandle;
} // namespace shell

namespace zanfer_hmis_lib::config {

struct KeyStore {
    std::string db_encryption_key;
    std::string fernet_key;
    std::string cloud_config_envelope;
    std::string saved_username;
    std::string saved_password;

    bool operator==(const KeyStore&) const = default;

    // Creates the application data directory on every call.
    static base::Result<std::filesystem::path> path(const shell::AppHandle& app);
    // Never fails and never writes the file: an absent or broken file gives
    // empty fields. The first load removes stale temporary files beside it.
    static KeyStore load(const shell::AppHandle& app);
    base::Result<void> save(const shell::AppHandle& app) const;
};

// The file's reader and writer; the reader answers nullopt for an unreadable text.
std::optional<KeyStore> read_keystore_json(std::string_view text);
std::string write_keystore_indented(const KeyStore& store);

} // namespace zanfer_hmis_lib::config
