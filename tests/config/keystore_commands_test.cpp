#include "config_fixture.hpp"

#include <cctype>
#include <sys/stat.h>

using namespace zanfer_hmis_lib::config;
using config_fixture::Installation;
using config_fixture::permission_bits;

namespace {

bool is_lower_hex(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

base::Result<void> broken_random(std::span<std::uint8_t>) { return base::fail(base::os_error_text(ENOSYS)); }

// Restores the process's umask when the test ends.
struct ScopedUmask {
    mode_t old;
    explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
    ~ScopedUmask() { ::umask(old); }
};

} // namespace

TEST(KeyStoreCommands, DatabaseKeyIsMadeOnceAndKept) {
    Installation inst;
    auto key = get_db_encryption_key(inst.app);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
    EXPECT_TRUE(is_lower_hex(*key)) << *key;
    EXPECT_EQ(permission_bits(inst.keystore_file), 0600u);
    EXPECT_EQ(get_db_encryption_key(inst.app), key);
    ASSERT_TRUE(store_credentials(inst.app, "u", "p"));
    ASSERT_TRUE(clear_credentials(inst.app));
    EXPECT_EQ(get_db_encryption_key(inst.app), key);

    Installation other;
    EXPECT_NE(get_db_encryption_key(other.app), key);
}

TEST(KeyStoreCommands, BrokenRandomSourceStoresNoKey) {
    Installation inst;
    EXPECT_EQ(get_db_encryption_key(inst.app, broken_random).error(),
              "Failed to generate database key: Function not implemented (os error 38)");
    EXPECT_TRUE(inst.entries().empty());
}

TEST(KeyStoreCommands, FernetKeyIsFortyFourBytes) {
    struct Case {
        const char* name;
        std::string key;
        bool accepted;
    } cases[] = {
        {"44 base64 characters", std::string(43, 'A') + "=", true},
        {"44 characters that are not base64", std::string(40, ' ') + "!@#$", true},
        {"43 characters", std::string(43, 'A'), false},
        {"45 characters", std::string(45, 'A'), false},
        {"44 characters, one of two bytes", std::string(43, 'A') + "\xC3\xA9", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        Installation inst;
        auto set = set_fernet_key(inst.app, c.key);
        EXPECT_EQ(set.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(get_fernet_key(inst.app), c.key) << c.name;
        } else {
            EXPECT_EQ(set.error(), "Fernet key must be 44 characters (base64-encoded)") << c.name;
            EXPECT_EQ(get_fernet_key(inst.app).error(), "No Fernet key stored") << c.name;
            EXPECT_TRUE(inst.entries().empty()) << c.name;
        }
    }
}

TEST(KeyStoreCommands, EnvelopeChecksBlankFirstThenSize) {
    struct Case {
        const char* name;
        std::string envelope;
        base::Result<void> answer;
    } cases[] = {
        {"65536 bytes", std::string(65536, 'e'), {}},
        {"blanks around are kept", " \n e \t", {}},
        {"65537 bytes", std::string(65537, 'e'), base::fail("Cloud configuration envelope exceeds 64 KiB")},
        {"65536 bytes with white space", " " + std::string(65535, 'e') + "\n",
         base::fail("Cloud configuration envelope exceeds 64 KiB")},
        {"empty", "", base::fail("Cloud configuration envelope cannot be empty")},
        {"blanks and line feeds", " \n\n  ", base::fail("Cloud configuration envelope cannot be empty")},
        {"long blank", std::string(70000, ' '), base::fail("Cloud configuration envelope cannot be empty")},
        {"Unicode blanks", "\xE3\x80\x80\xC2\xA0", base::fail("Cloud configuration envelope cannot be empty")},
    };
    for (const auto& c : cases) {
        Installation inst;
        EXPECT_EQ(store_cloud_config_envelope(inst.app, c.envelope), c.answer) << c.name;
        EXPECT_EQ(get_cloud_config_envelope(inst.app), c.answer ? c.envelope : "") << c.name;
        if (!c.answer) {
            EXPECT_TRUE(inst.entries().empty()) << c.name;
        }
    }
}

TEST(KeyStoreCommands, CredentialsStoreAndClear) {
    Installation inst;
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(get_credentials(inst.app), Pair("", ""));
    ASSERT_TRUE(set_fernet_key(inst.app, std::string(44, 'k')));
    ASSERT_TRUE(store_cloud_config_envelope(inst.app, "env"));
    ASSERT_TRUE(store_credentials(inst.app, "nurse \"a\"", ""));
    EXPECT_EQ(get_credentials(inst.app), Pair("nurse \"a\"", ""));
    ASSERT_TRUE(clear_credentials(inst.app));
    EXPECT_EQ(get_credentials(inst.app), Pair("", ""));
    EXPECT_EQ(get_fernet_key(inst.app), std::string(44, 'k'));
    EXPECT_EQ(get_cloud_config_envelope(inst.app), "env");
}

TEST(KeyStoreCommands, BrokenFileReadsEmpty) {
    Installation inst;
    inst.write_keystore("not json");
    EXPECT_EQ(get_fernet_key(inst.app).error(), "No Fernet key stored");
    EXPECT_EQ(get_credentials(inst.app), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(get_cloud_config_envelope(inst.app), "");
}

TEST(KeyStorePermissions, OwnerOnlyAfterEveryWrite) {
    struct Case {
        const char* name;
        mode_t umask;
        mode_t widened; // 0: leave the file as the last write left it
    } cases[] = {
        {"usual umask", 022, 0},
        {"no umask", 0, 0},
        {"umask without owner write", 0277, 0},
        {"widened by hand", 022, 0644},
        {"widened to everything", 0, 0777},
    };
    for (const auto& c : cases) {
        Installation inst;
        ScopedUmask mask(c.umask);
        ASSERT_TRUE(store_credentials(inst.app, "u", "p")) << c.name;
        if (c.widened) {
            ASSERT_EQ(::chmod(inst.keystore_file.c_str(), c.widened), 0);
        }
        ASSERT_TRUE(set_fernet_key(inst.app, std::string(44, 'k'))) << c.name;
        EXPECT_EQ(permission_bits(inst.keystore_file), 0600u) << c.name;
        EXPECT_EQ(inst.entries(), std::vector<std::string>{"keystore.json"}) << c.name;
    }
}

TEST(ConfigPermissions, NewFileTakesTheUmaskAndAnOldFileKeepsItsMode) {
    {
        Installation inst;
        ScopedUmask mask(027);
        ASSERT_TRUE(set_sync_interval(inst.app, 1));
        EXPECT_EQ(permission_bits(inst.config_file), 0640u);
    }
    {
        Installation inst;
        ScopedUmask mask(022);
        ASSERT_TRUE(set_sync_interval(inst.app, 1));
        ASSERT_EQ(::chmod(inst.config_file.c_str(), 0604), 0);
        ASSERT_TRUE(set_sync_interval(inst.app, 2));
        EXPECT_EQ(permission_bits(inst.config_file), 0604u);
        EXPECT_EQ(inst.entries(), std::vector<std::string>{"config.json"});
    }
}
