#include "config/keystore.hpp"

#include "base/file.hpp"
#include "config/data_file.hpp"

#include <fmt/format.h>

namespace zanfer_hmis_lib::config {
namespace {

constexpr data_file::Rules file_rules{
    data_file::Access::owner_only,
    [](std::string_view text) { return read_keystore_json(text).has_value(); },
};

} // namespace

base::Result<std::filesystem::path> KeyStore::path(const shell::AppHandle& app) {
    return data_file::path_in_data_dir(app, "keystore.json");
}

KeyStore KeyStore::load(const shell::AppHandle& app) {
    auto file = path(app);
    if (!file) return {};
    data_file::remove_stale_temporaries_once(*file);
    auto text = base::read_file(*file, data_file::size_limit);
    if (!text) return {};
    return read_keystore_json(*text).value_or(KeyStore{});
}

base::Result<void> KeyStore::save(const shell::AppHandle& app) const {
    auto file = TRY(path(app));
    auto written = data_file::replace(file, write_keystore_indented(*this), file_rules);
    if (!written) return base::fail(fmt::format("Failed to write keystore: {}", written.error()));
    return {};
}

} // namespace zanfer_hmis_lib::config
