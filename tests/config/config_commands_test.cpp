#include "config_fixture.hpp"

using namespace zanfer_hmis_lib::config;
using config_fixture::Installation;

TEST(ConfigCommands, ReadersWithoutAFile) {
    Installation inst;
    EXPECT_EQ(get_api_url(inst.app), production_api_endpoint);
    EXPECT_TRUE(is_first_run(inst.app));
    EXPECT_NE(get_installation_id(inst.app), get_installation_id(inst.app));
    EXPECT_NE(get_app_config(inst.app).client_id, get_app_config(inst.app).client_id);
    EXPECT_TRUE(inst.entries().empty());
}

TEST(ConfigCommands, FirstChangeFixesTheInstallationId) {
    Installation inst;
    ASSERT_TRUE(set_sync_interval(inst.app, 0));
    std::string id = get_installation_id(inst.app);
    EXPECT_TRUE(id.starts_with("desktop-")) << id;
    EXPECT_EQ(get_installation_id(inst.app), id);
    EXPECT_EQ(get_app_config(inst.app).client_id, id);
    EXPECT_EQ(get_app_config(inst.app).sync_interval_secs, 0u);
    EXPECT_TRUE(is_first_run(inst.app)) << "only set_api_url and save_hub_config complete the set-up";
}

TEST(ConfigCommands, SetApiUrlChecksTheSchemeAndNormalizes) {
    struct Case {
        std::string url;
        base::Result<std::string> answer;
    } cases[] = {
        {"https://x.example", "https://x.example"},
        {"http://", "http:"},
        {"https://x.example// ", "https://x.example"},
        {std::string(retired_api_endpoint), std::string(production_api_endpoint)},
        {"https:// ", "https:"},
        {" https://x.example", base::fail("API URL must start with http:// or https://")},
        {"HTTPS://x.example", base::fail("API URL must start with http:// or https://")},
        {"ftp://x.example", base::fail("API URL must start with http:// or https://")},
        {"https:/x", base::fail("API URL must start with http:// or https://")},
        {"", base::fail("API URL must start with http:// or https://")},
    };
    for (const auto& c : cases) {
        Installation inst;
        EXPECT_EQ(set_api_url(inst.app, c.url), c.answer) << c.url;
        if (c.answer) {
            EXPECT_EQ(get_api_url(inst.app), *c.answer) << c.url;
            EXPECT_FALSE(is_first_run(inst.app)) << c.url;
        } else {
            EXPECT_TRUE(inst.entries().empty()) << "a refused call writes nothing: " << c.url;
        }
    }
}

TEST(ConfigCommands, SetApiUrlReplacesAnUnreadableFileWithAWholeRecord) {
    Installation inst;
    inst.write_config("{\"api_url\": 7}");
    ASSERT_EQ(set_api_url(inst.app, "https://new.example/"), "https://new.example");
    auto saved = read_app_config_json(inst.config_text());
    ASSERT_TRUE(saved);
    AppConfig fresh;
    fresh.client_id = saved->client_id; // new, made by the load
    fresh.api_url = "https://new.example";
    fresh.setup_completed = true;
    EXPECT_EQ(*saved, fresh);
}

TEST(ConfigCommands, SetHubUrl) {
    struct Case {
        std::string url;
        base::Result<std::string> answer;
    } cases[] = {
        {"", ""},
        {"http://hub.local:8080///", "http://hub.local:8080"},
        {"http://hub.local/ ", "http://hub.local/ "},
        {"https://", "https:"},
        {" http://hub.local", base::fail("Hub URL must start with http:// or https://")},
        {"hub.local", base::fail("Hub URL must start with http:// or https://")},
    };
    for (const auto& c : cases) {
        Installation inst;
        ASSERT_TRUE(set_api_url(inst.app, "https://api.example"));
        AppConfig before = get_app_config(inst.app);
        EXPECT_EQ(set_hub_url(inst.app, c.url), c.answer) << c.url;
        AppConfig expected = before;
        if (c.answer) expected.hub_url = *c.answer;
        EXPECT_EQ(get_app_config(inst.app), expected) << c.url;
    }
}

TEST(ConfigCommands, SaveHubConfigCopiesTheHubOnlyForALanClient) {
    struct Case {
        const char* name;
        DeploymentMode mode;
        std::string hub_url;
        std::string want_hub;
        std::string want_api;
    } cases[] = {
        {"LAN client", DeploymentMode::lan_client, "http://hub.local//", "http://hub.local", "http://hub.local"},
        {"LAN client, hub address taken as given", DeploymentMode::lan_client, "http://hub.local/ ",
         "http://hub.local/ ", "http://hub.local/ "},
        {"LAN client, empty hub", DeploymentMode::lan_client, "", "", "https://api.example"},
        {"standalone", DeploymentMode::standalone, "http://hub.local/", "http://hub.local", "https://api.example"},
        {"LAN hub", DeploymentMode::lan_hub, "http://hub.local", "http://hub.local", "https://api.example"},
    };
    for (const auto& c : cases) {
        Installation inst;
        ASSERT_TRUE(set_api_url(inst.app, "https://api.example"));
        ASSERT_TRUE(set_deployment_mode(inst.app, c.mode));
        ASSERT_TRUE(save_hub_config(inst.app, c.hub_url, "fac \"1\"", "")) << c.name;
        // The file, since loading normalizes the API address again.
        auto saved = read_app_config_json(inst.config_text());
        ASSERT_TRUE(saved) << c.name;
        AppConfig got = *saved;
        EXPECT_EQ(got.hub_url, c.want_hub) << c.name;
        EXPECT_EQ(got.api_url, c.want_api) << c.name;
        EXPECT_EQ(got.facility_id, "fac \"1\"") << c.name;
        EXPECT_EQ(got.organization_id, "") << c.name;
        EXPECT_TRUE(got.setup_completed) << c.name;
    }
}

TEST(ConfigCommands, SaveHubConfigRefusesABadHubAndStoresNothing) {
    Installation inst;
    EXPECT_EQ(save_hub_config(inst.app, "hub.local", "f", "o").error(), "Hub URL must start with http:// or https://");
    EXPECT_TRUE(inst.entries().empty());
}

TEST(ConfigCommands, ModeChangeAfterHubConfigDoesNotCopyTheHub) {
    Installation inst;
    ASSERT_TRUE(save_hub_config(inst.app, "http://hub.local", "f", "o"));
    EXPECT_EQ(set_deployment_mode(inst.app, DeploymentMode::lan_client), "\"lan_client\"");
    EXPECT_EQ(get_api_url(inst.app), production_api_endpoint);
    EXPECT_FALSE(is_first_run(inst.app));
}

TEST(ConfigCommands, SimpleSettersStoreExactlyWhatWasSent) {
    Installation inst;
    ASSERT_TRUE(set_api_url(inst.app, "https://api.example"));
    AppConfig expected = get_app_config(inst.app);
    auto lan_hub = set_deployment_mode(inst.app, DeploymentMode::lan_hub);
    ASSERT_TRUE(lan_hub);
    EXPECT_EQ(*lan_hub, "\"lan_hub\"");
    EXPECT_EQ(lan_hub->size(), 9u);
    ASSERT_TRUE(set_sync_interval(inst.app, UINT64_MAX));
    ASSERT_TRUE(set_backup_interval(inst.app, 0));
    ASSERT_TRUE(set_facility_id(inst.app, " f\n"));
    ASSERT_TRUE(set_organization_id(inst.app, ""));
    expected.deployment_mode = DeploymentMode::lan_hub;
    expected.sync_interval_secs = UINT64_MAX;
    expected.backup_interval_mins = 0;
    expected.facility_id = " f\n";
    EXPECT_EQ(get_app_config(inst.app), expected);
    EXPECT_EQ(inst.config_text(), write_app_config_indented(expected));
}

TEST(ConfigCommands, IsFirstRunAgainWhenTheFileBreaks) {
    Installation inst;
    ASSERT_TRUE(set_api_url(inst.app, "https://api.example"));
    EXPECT_FALSE(is_first_run(inst.app));
    inst.write_config("{");
    EXPECT_TRUE(is_first_run(inst.app));
}
