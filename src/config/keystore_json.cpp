// The pure side of keystore.json: the record's JSON form.
#include "config/data_file.hpp"
#include "config/keystore.hpp"
#include "config/record_json.hpp"

namespace zanfer_hmis_lib::config {
namespace {

using record_json::Field;

constexpr std::array<Field<KeyStore>, 5> fields{{
    record_json::text_field<KeyStore, &KeyStore::db_encryption_key>("db_encryption_key"),
    record_json::text_field<KeyStore, &KeyStore::fernet_key>("fernet_key"),
    record_json::text_field<KeyStore, &KeyStore::cloud_config_envelope>("cloud_config_envelope"),
    record_json::text_field<KeyStore, &KeyStore::saved_username>("saved_username"),
    record_json::text_field<KeyStore, &KeyStore::saved_password>("saved_password"),
}};

// Every key is optional.
constexpr std::size_t required_fields = 0;

// Whatever the commands can store in it, a saved key store reads back.
static_assert(record_json::longest_written(fields) <= data_file::size_limit);

} // namespace

std::optional<KeyStore> read_keystore_json(std::string_view text) {
    return record_json::read_record(text, fields, required_fields);
}

std::string write_keystore_indented(const KeyStore& store) { return record_json::write_fields(store, fields, true); }

} // namespace zanfer_hmis_lib::config
