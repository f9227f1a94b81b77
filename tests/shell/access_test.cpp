#include "manifest/acl.hpp"
#include "shell/access.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

bool allowed(std::string_view command, std::string_view page, std::string_view window = "main") {
    return shell::is_allowed(manifest::access_record(), command, shell::classify_origin(page), window, window);
}

const char* own_keys[] = {
    "check_for_updates",   "clear_credentials",      "close_window",    "drag_window",           "get_api_url",
    "get_app_config",      "get_app_version",        "get_credentials", "get_db_encryption_key", "get_fernet_key",
    "get_installation_id", "get_sidecar_port",       "is_first_run",    "list_printers",         "minimize_window",
    "print_receipt",       "save_hub_config",        "set_api_url",     "set_backup_interval",   "set_deployment_mode",
    "set_facility_id",     "set_fernet_key",         "set_hub_url",     "set_organization_id",   "set_sync_interval",
    "store_credentials",   "toggle_maximize_window",
};
const char* refused_own[] = {"discover_hubs", "get_update_status", "install_available_update",
                             "get_cloud_config_envelope", "store_cloud_config_envelope"};

} // namespace

TEST(AccessCheck, OwnKeysByOrigin) {
    const char* allowed_pages[] = {
        "zanfer-app://localhost/index.html",
        "zanfer-app://localhost/splash.html",
        "http://127.0.0.1:50872/login?desktop=1&v=1.0.37",
        "http://127.0.0.1:1/",
        "http://127.0.0.1/anything#frag",
        "http://localhost:3000/a/b?c",
        "http://LOCALHOST:8080/",
    };
    const char* refused_pages[] = {
        "https://127.0.0.1:50872/login",
        "https://localhost/",
        "http://192.168.1.20:50872/login",
        "http://127.0.0.2:50872/",
        "http://127.0.0.1.evil.example:80/",
        "http://localhost.evil.example/",
        "http://user@127.0.0.1:50872/",
        "file:///tmp/x.html",
        "data:text/html,hi",
        "about:blank",
        "",
    };
    for (auto cmd : own_keys) {
        for (auto page : allowed_pages) EXPECT_TRUE(allowed(cmd, page)) << cmd << " from " << page;
        for (auto page : refused_pages) EXPECT_FALSE(allowed(cmd, page)) << cmd << " from " << page;
        for (auto window : {"Main", "main2", "", "settings"})
            EXPECT_FALSE(allowed(cmd, "http://127.0.0.1:50872/", window)) << cmd << " in " << window;
    }
    for (auto cmd : refused_own) {
        EXPECT_FALSE(allowed(cmd, "zanfer-app://localhost/index.html")) << cmd;
        EXPECT_FALSE(allowed(cmd, "http://127.0.0.1:50872/login")) << cmd;
    }
}

TEST(AccessCheck, KeysMatchExactly) {
    for (auto cmd : {"Get_app_version", "get_app_version ", " get_app_version", "GET_APP_VERSION", "get_app_versio",
                     "plugin:window|Maximize", "plugin:window|maximize ", "unknown_command"})
        EXPECT_FALSE(allowed(cmd, "http://127.0.0.1:50872/")) << cmd;
}

TEST(AccessCheck, ServiceKeys) {
    EXPECT_TRUE(allowed("plugin:window|maximize", "http://127.0.0.1:50872/login"));
    EXPECT_TRUE(allowed("plugin:dialog|message", "http://localhost:5/"));
    EXPECT_FALSE(allowed("plugin:window|unmaximize", "http://127.0.0.1:50872/login"));
    EXPECT_FALSE(allowed("plugin:window|start_dragging", "http://127.0.0.1:50872/login"));
    EXPECT_FALSE(allowed("plugin:fs|remove", "zanfer-app://localhost/index.html"));
}

TEST(UrlPattern, Forms) {
    struct Case {
        const char* pattern;
        const char* url;
        bool match;
    } cases[] = {
        {"http://127.0.0.1:*", "http://127.0.0.1/", true},
        {"http://127.0.0.1:*", "http://127.0.0.1:65535/x/y?z#w", true},
        {"http://127.0.0.1:*", "https://127.0.0.1/", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/p", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8081/p", false},
        {"http://127.0.0.1", "http://127.0.0.1:8080/", false},
        {"http://127.0.0.1:*/app/*", "http://127.0.0.1:1/app/x", true},
        {"http://127.0.0.1:*/app/*", "http://127.0.0.1:1/other", false},
        {"http://[::1]:*", "http://[::1]:80/", true},
    };
    for (auto& c : cases) EXPECT_EQ(shell::url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
}

TEST(LabelPattern, Globs) {
    EXPECT_TRUE(shell::label_pattern_matches("main", "main"));
    EXPECT_FALSE(shell::label_pattern_matches("main", "main2"));
    EXPECT_TRUE(shell::label_pattern_matches("m*", "main"));
    EXPECT_TRUE(shell::label_pattern_matches("*", ""));
    EXPECT_TRUE(shell::label_pattern_matches("a*b?c", "aXXbYc"));
    EXPECT_FALSE(shell::label_pattern_matches("a*b?c", "aXXbc"));
}

TEST(Origins, OfFrames) {
    EXPECT_EQ(shell::url_origin("http://127.0.0.1:50872/login?x"), "http://127.0.0.1:50872");
    EXPECT_EQ(shell::url_origin("HTTP://LocalHost/x"), "http://localhost");
    EXPECT_EQ(shell::url_origin("about:blank"), "");
}

TEST(AccessDecisions, HoldOnlyTheRecordsOwnKeys) {
    const shell::AccessRecord& record = manifest::access_record();
    std::map<std::string, int> asked;
    shell::AccessCheck check = [&](std::string_view command, std::string_view page, std::string_view window) {
        ++asked[std::string(command)];
        return shell::is_allowed(record, command, shell::classify_origin(page), window, window);
    };
    std::vector<std::string> listed(std::begin(own_keys), std::end(own_keys));
    listed.push_back("plugin:window|maximize");
    std::vector<std::string> unlisted(std::begin(refused_own), std::end(refused_own));
    unlisted.insert(unlisted.end(), {"", "Get_app_version", "get_app_version ", "plugin:window|unmaximize"});
    for (int i = 0; i < 10'000; ++i) unlisted.push_back("made-up-" + std::to_string(i));

    shell::AccessDecisions decisions;
    const std::string page = "http://127.0.0.1:50872/login?desktop=1";
    for (int round = 0; round < 2; ++round) {
        for (auto* names : {&listed, &unlisted})
            for (auto& name : *names)
                EXPECT_EQ(shell::remembered_check(decisions, &record, check, name, page, "main"), allowed(name, page))
                    << name;
    }
    // Every answer is held under the record's own text, once.
    EXPECT_LE(decisions.size(), record.allowed.size());
    for (auto& [key, answer] : decisions) {
        bool own = std::any_of(record.allowed.begin(), record.allowed.end(),
                               [&](const shell::AllowedCommand& a) { return a.key.data() == key.data(); });
        EXPECT_TRUE(own) << key;
    }
    for (auto& name : listed) EXPECT_EQ(asked[name], 1) << name;
    for (auto& name : unlisted) EXPECT_EQ(asked[name], 2) << name;
}
