#include "config_fixture.hpp"

using namespace zanfer_hmis_lib::config;
using config_fixture::Installation;

namespace {
KeyStore filled() { return KeyStore{"0123abcd", "fernet", "envelope", "user", "pass"}; }
} // namespace

TEST(KeyStoreReader, ReadableAndUnreadableTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<KeyStore> expected;
    } cases[] = {
        {"every field",
         R"({"db_encryption_key":"0123abcd","fernet_key":"fernet","cloud_config_envelope":"envelope",)"
         R"("saved_username":"user","saved_password":"pass"})",
         filled()},
        {"empty object", " {} ", KeyStore{}},
        {"unknown keys skipped", R"({"x":[null,{}],"fernet_key":"f","y":null,"x":2})", KeyStore{"", "f"}},
        {"array in field order", R"(["k","f"])", KeyStore{"k", "f"}},
        {"empty array", "[]", KeyStore{}},
        {"six values", R"(["","","","","",""])", std::nullopt},
        {"null value", R"({"saved_username":null})", std::nullopt},
        {"number value", R"({"fernet_key":44})", std::nullopt},
        {"repeated key", R"({"saved_password":"a","saved_password":"a"})", std::nullopt},
        {"key in another case", R"({"Fernet_key":"f"})", KeyStore{}},
        {"not JSON", "db_encryption_key=1", std::nullopt},
        {"empty file", "", std::nullopt},
        {"text after the brace", "{} {}", std::nullopt},
        {"invalid UTF-8", "{\"saved_username\":\"\xE2\x28\xA1\"}", std::nullopt},
        {"a string", R"("k")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_keystore_json(c.text), c.expected) << c.name;
}

TEST(KeyStoreFile, SavesTheIndentedFormAndReadsItBack) {
    Installation inst;
    KeyStore s{"ab01", "k\"/\\", std::string("e\0\n\x1f", 4),
               "\xC3\xBC"
               "ser",
               " p "};
    ASSERT_TRUE(s.save(inst.app));
    EXPECT_EQ(inst.keystore_text(),
              "{\n"
              "  \"db_encryption_key\": \"ab01\",\n"
              "  \"fernet_key\": \"k\\\"/\\\\\",\n"
              "  \"cloud_config_envelope\": \"e\\u0000\\n\\u001f\",\n"
              "  \"saved_username\": \"\xC3\xBCser\",\n"
              "  \"saved_password\": \" p \"\n"
              "}");
    EXPECT_EQ(KeyStore::load(inst.app), s);
    EXPECT_EQ(config_fixture::permission_bits(inst.keystore_file), 0600u);
}

TEST(KeyStoreFile, AbsentOrBrokenFileReadsEmpty) {
    Installation inst;
    EXPECT_EQ(KeyStore::load(inst.app), KeyStore{});
    EXPECT_TRUE(inst.entries().empty()) << "loading never writes";
    inst.write_keystore("{\"fernet_key\":");
    EXPECT_EQ(KeyStore::load(inst.app), KeyStore{});
}
