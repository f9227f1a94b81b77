// The bounds on what is stored: each text a command stores, and the files,
// which must always read back whatever the commands stored in them.
#include "config_fixture.hpp"

#include "config/data_file.hpp"
#include "config/record_json.hpp"

#include <functional>

using namespace zanfer_hmis_lib::config;
using config_fixture::Installation;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t bound = record_json::max_text_bytes;

// A text of `size` bytes, starting as a web address so that the address commands take it.
std::string web_text(std::size_t size) {
    std::string text = "https://x.example/";
    text.resize(size, 'a');
    return text;
}

using Setter = std::function<base::Result<void>(const shell::AppHandle&, const std::string&)>;

template <class T>
base::Result<void> ignore_value(base::Result<T> r) {
    if (!r) return base::fail(r.error());
    return {};
}

} // namespace

TEST(ValueBounds, EveryStoredTextIsAtMost65536Bytes) {
    struct Case {
        const char* field;
        Setter set;
    } cases[] = {
        {"api_url", [](auto& app, auto& t) { return ignore_value(set_api_url(app, t)); }},
        {"hub_url", [](auto& app, auto& t) { return ignore_value(set_hub_url(app, t)); }},
        {"facility_id", [](auto& app, auto& t) { return set_facility_id(app, t); }},
        {"organization_id", [](auto& app, auto& t) { return set_organization_id(app, t); }},
        {"hub_url", [](auto& app, auto& t) { return save_hub_config(app, t, "f", "o"); }},
        {"facility_id", [](auto& app, auto& t) { return save_hub_config(app, "http://hub", t, "o"); }},
        {"organization_id", [](auto& app, auto& t) { return save_hub_config(app, "http://hub", "f", t); }},
        {"saved_username", [](auto& app, auto& t) { return store_credentials(app, t, "p"); }},
        {"saved_password", [](auto& app, auto& t) { return store_credentials(app, "u", t); }},
    };
    for (const auto& c : cases) {
        Installation inst;
        // Both files exist beforehand, so that "nothing changes" means something.
        ASSERT_TRUE(set_api_url(inst.app, "https://before.example"));
        ASSERT_TRUE(store_credentials(inst.app, "before", "before"));
        const std::string config = inst.config_text(), keystore = inst.keystore_text();

        for (std::size_t size : {bound + 1, std::size_t(50) << 20}) {
            EXPECT_EQ(c.set(inst.app, web_text(size)),
                      base::fail(std::string(c.field) + " is too long (at most 65536 bytes)"))
                << c.field << ", " << size << " bytes";
            EXPECT_EQ(inst.config_text(), config) << c.field;
            EXPECT_EQ(inst.keystore_text(), keystore) << c.field;
            EXPECT_EQ(inst.entries(), (std::vector<std::string>{"config.json", "keystore.json"})) << c.field;
        }
        ASSERT_TRUE(c.set(inst.app, web_text(bound))) << c.field << ": a text at the bound is taken";
        EXPECT_TRUE(inst.config_text() != config || inst.keystore_text() != keystore) << c.field;
    }
}

TEST(ValueBounds, TheEnvelopeKeepsItsOwnText) {
    Installation inst;
    EXPECT_EQ(store_cloud_config_envelope(inst.app, std::string(bound + 1, 'e')),
              base::fail("Cloud configuration envelope exceeds 64 KiB"));
    EXPECT_TRUE(inst.entries().empty());
}

namespace {

// Every text field at the bound, in bytes that the writer escapes to six
// ("\u0001"); the other fields as long as they can be written.
AppConfig largest_config() {
    AppConfig c;
    const std::string text(bound, '\x01');
    c.api_url = c.cloud_api_url = c.client_id = c.hub_url = c.facility_id = c.organization_id = text;
    c.deployment_mode = DeploymentMode::standalone;
    c.sync_interval_secs = c.backup_interval_mins = UINT64_MAX;
    c.setup_completed = false;
    return c;
}

KeyStore largest_keystore() {
    const std::string text(bound, '\x01');
    return KeyStore{text, text, text, text, text};
}

// What a record takes in its file: how many texts, what the rest (keys,
// numbers, layout) takes, measured with the texts empty, and the whole file.
struct Sizes {
    std::size_t texts;
    std::size_t rest;
    std::uintmax_t file;
};

// Saves the record and reads it back.
template <class Record>
Sizes save_and_measure(const shell::AppHandle& app, const fs::path& file, const Record& record,
                       std::initializer_list<std::string Record::*> texts, std::string (*write)(const Record&)) {
    Record bare = record;
    for (auto member : texts) (bare.*member).clear();
    EXPECT_TRUE(record.save(app));
    EXPECT_EQ(Record::load(app), record) << file;
    return {texts.size(), write(bare).size(), fs::file_size(file)};
}

} // namespace

TEST(FileBounds, TheLargestRecordsReadBack) {
    Installation inst;
    const std::size_t escaped_text = bound * record_json::max_escaped_bytes; // 393,216 bytes
    const struct {
        const char* name;
        Sizes got;
        Sizes want;
    } cases[] = {
        // Six texts of 393,216 bytes each and 281 more: 2,359,577 bytes, under 16 MiB.
        {"config.json",
         save_and_measure(inst.app, inst.config_file, largest_config(),
                          {&AppConfig::api_url, &AppConfig::cloud_api_url, &AppConfig::client_id, &AppConfig::hub_url,
                           &AppConfig::facility_id, &AppConfig::organization_id},
                          write_app_config_indented),
         {6, 281, 2'359'577}},
        // Five texts of 393,216 bytes each and 128 more: 1,966,208 bytes.
        {"keystore.json",
         save_and_measure(inst.app, inst.keystore_file, largest_keystore(),
                          {&KeyStore::db_encryption_key, &KeyStore::fernet_key, &KeyStore::cloud_config_envelope,
                           &KeyStore::saved_username, &KeyStore::saved_password},
                          write_keystore_indented),
         {5, 128, 1'966'208}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.texts, c.want.texts) << c.name;
        EXPECT_EQ(c.got.rest, c.want.rest) << c.name;
        EXPECT_EQ(c.got.file, c.got.texts * escaped_text + c.got.rest) << c.name;
        EXPECT_EQ(c.got.file, c.want.file) << c.name;
        EXPECT_LE(c.got.file, data_file::size_limit) << c.name;
    }
    EXPECT_EQ(get_db_encryption_key(inst.app), largest_keystore().db_encryption_key) << "the key is kept";
}

TEST(FileBounds, ASaveThatWouldNotReadBackIsRefused) {
    struct Case {
        const char* name;
        std::function<base::Result<void>(const shell::AppHandle&)> save;
        std::string error;
    } cases[] = {
        // Texts beyond the bound that only a file could have held, escaped on the way out.
        {"config.json",
         [](auto& app) {
             AppConfig c;
             c.client_id = "c";
             c.facility_id = std::string(3 << 20, '\x01');
             return c.save(app);
         },
         "Failed to write config: 18874666 bytes are more than the 16777216 that are read back"},
        {"keystore.json",
         [](auto& app) {
             KeyStore s;
             s.saved_password = std::string(3 << 20, '\x01');
             return s.save(app);
         },
         "Failed to write keystore: 18874496 bytes are more than the 16777216 that are read back"},
    };
    for (const auto& c : cases) {
        Installation inst;
        auto key = get_db_encryption_key(inst.app);
        ASSERT_TRUE(key);
        ASSERT_TRUE(set_api_url(inst.app, "https://before.example"));
        const std::string config = inst.config_text(), keystore = inst.keystore_text();
        auto saved = c.save(inst.app);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.name;
        EXPECT_EQ(inst.config_text(), config) << c.name;
        EXPECT_EQ(inst.keystore_text(), keystore) << c.name;
        EXPECT_EQ(get_db_encryption_key(inst.app), key) << c.name;
        EXPECT_EQ(inst.entries(), (std::vector<std::string>{"config.json", "keystore.json"})) << c.name;
    }
}
