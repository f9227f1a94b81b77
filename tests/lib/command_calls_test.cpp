// The commands as the page calls them: a name and a JSON argument object in,
// a JSON answer or an error text out.
#include "config/app_config.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

struct Step {
    const char* name;
    const char* args;
    bool resolved;
    const char* answer; // the JSON answer, or the error text
};

class CommandCalls : public ::testing::Test {
protected:
    TempDir dir;
    shell::AppHandle app = test_app(dir.path);

    void run(std::initializer_list<Step> steps) {
        for (const auto& s : steps) {
            auto out = call_command(app, s.name, s.args);
            EXPECT_EQ(out.resolved, s.resolved) << s.name << " " << s.args << ": " << out.error << out.json;
            EXPECT_EQ(out.resolved ? out.json : out.error, s.answer) << s.name << " " << s.args;
        }
    }
    std::string config_file() { return read_text(dir.path / "data" / "config.json"); }
};

} // namespace

TEST_F(CommandCalls, ConfigurationChecksAndAnswers) {
    run({
        {"set_api_url", R"({"url":"http://"})", true, R"("http:")"},
        {"get_api_url", "{}", true, R"("http:")"},
        {"set_api_url", R"({"url":"https://x.example.org// "})", true, R"("https://x.example.org")"},
        {"set_api_url", R"({"url":" https://x"})", false, "API URL must start with http:// or https://"},
        {"set_api_url", R"({"url":"HTTPS://x"})", false, "API URL must start with http:// or https://"},
        {"set_api_url", "{}", false,
         "invalid args `url` for command `set_api_url`: command set_api_url missing required key url"},
        {"set_api_url", R"({"url":null})", false,
         "invalid args `url` for command `set_api_url`: invalid type: null, expected a string"},
        {"is_first_run", "{}", true, "false"},
        {"set_deployment_mode", R"({"mode":"lan_hub"})", true, R"("\"lan_hub\"")"},
        {"set_deployment_mode", R"({"mode":"LAN_HUB"})", false,
         "invalid args `mode` for command `set_deployment_mode`: unknown variant `LAN_HUB`, expected one of "
         "`standalone`, `lan_client`, `lan_hub`, `web_only`"},
        {"set_sync_interval", R"({"seconds":60,"minutes":5,"app":1})", true, "null"},
        {"set_sync_interval", R"({"seconds":-1})", false,
         "invalid args `seconds` for command `set_sync_interval`: invalid value: integer `-1`, expected u64"},
        {"set_sync_interval", R"({"seconds":-0})", false,
         "invalid args `seconds` for command `set_sync_interval`: invalid value: integer `-0`, expected u64"},
        {"set_backup_interval", R"({"minutes":-0})", false,
         "invalid args `minutes` for command `set_backup_interval`: invalid value: integer `-0`, expected u64"},
        {"set_sync_interval", R"({"seconds":-0.0})", false,
         "invalid args `seconds` for command `set_sync_interval`: invalid type: floating point `-0.0`, expected u64"},
        {"set_sync_interval", R"({"seconds":1.5})", false,
         "invalid args `seconds` for command `set_sync_interval`: invalid type: floating point `1.5`, expected u64"},
        {"set_sync_interval", R"({"seconds":"60"})", false,
         "invalid args `seconds` for command `set_sync_interval`: invalid type: string \"60\", expected u64"},
        {"set_backup_interval", R"({"minutes":18446744073709551615})", true, "null"},
        {"set_hub_url", R"({"url":""})", true, R"("")"},
        {"set_hub_url", R"({"url":"http://hub.local///"})", true, R"("http://hub.local")"},
        {"set_hub_url", R"({"url":"ftp://hub"})", false, "Hub URL must start with http:// or https://"},
        {"set_facility_id", R"({"facilityId":""})", true, "null"},
        {"set_organization_id", R"({"organizationId":"org-1"})", true, "null"},
        {"save_hub_config", "{}", false,
         "invalid args `hubUrl` for command `save_hub_config`: command save_hub_config missing required key hubUrl"},
        {"save_hub_config", R"({"hubUrl":"http://h/","facilityId":"f","organizationId":"o"})", true, "null"},
    });
    auto config = call_command(app, "get_app_config");
    ASSERT_TRUE(config.resolved);
    EXPECT_TRUE(config.json.starts_with(
        R"({"api_url":"https://x.example.org","cloud_api_url":"https://staging-api.zanfer.com",)"
        R"("deployment_mode":"lan_hub","client_id":"desktop-)"))
        << config.json;
    EXPECT_TRUE(config.json.ends_with(R"("sync_interval_secs":60,"backup_interval_mins":18446744073709551615,)"
                                      R"("hub_url":"http://h","facility_id":"f","organization_id":"o",)"
                                      R"("setup_completed":true})"))
        << config.json;
    EXPECT_EQ(config.json.find(' '), std::string::npos);
}

TEST_F(CommandCalls, DeploymentModeInEveryFormTheFileTakes) {
    const std::string refused = "invalid args `mode` for command `set_deployment_mode`: ";
    const std::string known = "expected one of `standalone`, `lan_client`, `lan_hub`, `web_only`";
    const struct {
        const char* args;
        base::Result<std::string> answer;
    } cases[] = {
        {R"({"mode":"web_only"})", R"("\"web_only\"")"},
        {R"({"mode":{"lan_hub":null}})", R"("\"lan_hub\"")"},
        {R"({"mode":{"lan_hub":1}})", base::fail(refused + "invalid type: integer `1`, expected unit")},
        {R"({"mode":{"lan_hub":{}}})", base::fail(refused + "invalid type: map, expected unit")},
        {R"({"mode":{"hub":null}})", base::fail(refused + "unknown variant `hub`, " + known)},
        {R"({"mode":{"hub":1}})", base::fail(refused + "unknown variant `hub`, " + known)},
        {R"({"mode":{}})", base::fail(refused + "invalid value: map, expected map with a single key")},
        {R"({"mode":{"lan_hub":null,"web_only":null}})",
         base::fail(refused + "invalid value: map, expected map with a single key")},
        {R"({"mode":"Lan_hub"})", base::fail(refused + "unknown variant `Lan_hub`, " + known)},
        {R"({"mode":null})", base::fail(refused + "invalid type: null, expected string or map")},
        {R"({"mode":["lan_hub"]})", base::fail(refused + "invalid type: sequence, expected string or map")},
        {R"({"mode":1})", base::fail(refused + "invalid type: integer `1`, expected string or map")},
    };
    for (const auto& c : cases) {
        auto out = call_command(app, "set_deployment_mode", c.args);
        EXPECT_EQ(out.resolved, c.answer.has_value()) << c.args;
        EXPECT_EQ(out.resolved ? out.json : out.error, c.answer ? *c.answer : c.answer.error()) << c.args;
    }
    auto config = call_command(app, "get_app_config");
    EXPECT_NE(config.json.find(R"("deployment_mode":"lan_hub")"), std::string::npos) << config.json;
}

TEST_F(CommandCalls, RejectedArgumentsStoreNothing) {
    run({{"set_sync_interval", R"({"seconds":-1})", false,
          "invalid args `seconds` for command `set_sync_interval`: invalid value: integer `-1`, expected u64"}});
    EXPECT_FALSE(std::filesystem::exists(dir.path / "data" / "config.json"));
    auto bytes = call_command_with_bytes(app, "set_facility_id", {'x'});
    EXPECT_EQ(bytes.error,
              "invalid args `facilityId` for command `set_facility_id`: command set_facility_id expected "
              "a value for key facilityId but the IPC call used a bytes payload");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "data" / "config.json"));
}

TEST_F(CommandCalls, KeyStoreChecksAndAnswers) {
    run({
        {"get_fernet_key", "{}", false, "No Fernet key stored"},
        {"set_fernet_key", R"({"key":"0123456789012345678901234567890123456789012"})", false,
         "Fernet key must be 44 characters (base64-encoded)"},
        {"set_fernet_key", R"({"key":"                                            "})", true, "null"},
        {"get_credentials", "{}", true, R"(["",""])"},
        {"store_credentials", R"({"username":"nurse \"a\"","password":"p\\w"})", true, "null"},
        {"get_credentials", "{}", true, R"(["nurse \"a\"","p\\w"])"},
        {"store_credentials", R"({"username":"x"})", false,
         "invalid args `password` for command `store_credentials`: command store_credentials missing required key "
         "password"},
        {"clear_credentials", "{}", true, "null"},
        {"get_credentials", "{}", true, R"(["",""])"},
        {"store_cloud_config_envelope", R"({"envelope":" \n "})", false,
         "Cloud configuration envelope cannot be empty"},
        {"get_cloud_config_envelope", "{}", true, R"("")"},
    });
    auto key = call_command(app, "get_db_encryption_key");
    ASSERT_TRUE(key.resolved);
    EXPECT_EQ(key.json.size(), 66u);
    EXPECT_EQ(call_command(app, "get_db_encryption_key").json, key.json);
}

TEST_F(CommandCalls, PrintPayloadIsReadBeforeAnythingRuns) {
    run({
        {"print_receipt", "{}", false,
         "invalid args `payload` for command `print_receipt`: command print_receipt missing required key payload"},
        {"print_receipt", R"({"payload":"text"})", false,
         "invalid args `payload` for command `print_receipt`: invalid type: string \"text\", expected struct "
         "PrintReceiptPayload"},
    });
}
