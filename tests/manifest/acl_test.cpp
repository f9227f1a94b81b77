#include "manifest/acl.hpp"
#include "manifest/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {
const shell::AccessRecord& record() { return manifest::access_record(); }

const shell::AllowedCommand* key(std::string_view k) {
    for (auto& a : record().allowed)
        if (a.key == k) return &a;
    return nullptr;
}
} // namespace

TEST(AllowedCommandTable, Counts) {
    size_t grants = 0, windows = 0, urls = 0;
    std::map<size_t, int> by_size;
    for (auto& a : record().allowed) {
        grants += a.grants.size();
        by_size[a.grants.size()]++;
        for (auto& g : a.grants) {
            windows += g.windows.size();
            urls += g.context == shell::Grant::Context::remote ? 1 : 0;
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope_id);
        }
    }
    EXPECT_EQ(record().allowed.size(), 168u);
    EXPECT_EQ(grants, 642u);
    EXPECT_EQ(grants / 3, 214u);
    EXPECT_EQ(windows, 642u);
    EXPECT_EQ(urls, 428u);
    EXPECT_EQ(by_size, (std::map<size_t, int>{{3, 123}, {6, 44}, {9, 1}}));
    EXPECT_EQ(key("plugin:dialog|message")->grants.size(), 9u);
    EXPECT_EQ(key("plugin:window|is_maximized")->grants.size(), 6u);
    EXPECT_TRUE(record().denied.empty());
    EXPECT_TRUE(record().has_app_catalogue);
    ASSERT_EQ(record().global_scopes.size(), 1u);
    EXPECT_EQ(record().global_scopes[0].component, "fs");
    EXPECT_TRUE(record().global_scopes[0].allow.empty() && record().global_scopes[0].deny.empty());
}

TEST(AllowedCommandTable, SortedUniqueKeysAndTheTriple) {
    auto& allowed = record().allowed;
    EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end(), [](auto& a, auto& b) { return a.key < b.key; }));
    std::set<std::string_view> keys;
    for (auto& a : allowed) EXPECT_TRUE(keys.insert(a.key).second) << a.key;
    auto* g = key("get_credentials");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->grants.size(), 3u);
    EXPECT_EQ(g->grants[0].context, shell::Grant::Context::local);
    EXPECT_EQ(g->grants[1].url_pattern, "http://127.0.0.1:*");
    EXPECT_EQ(g->grants[2].url_pattern, "http://localhost:*");
    for (auto& gr : g->grants) {
        ASSERT_EQ(gr.windows.size(), 1u);
        EXPECT_EQ(gr.windows[0], "main");
    }
}

TEST(AllowedCommandTable, OwnKeysAreTheDefaultSetButDiscovery) {
    auto* own = manifest::find_catalogue_entry("__app-acl__");
    ASSERT_NE(own, nullptr);
    int own_keys = 0;
    for (auto& a : record().allowed)
        if (!a.key.starts_with("plugin:")) {
            ++own_keys;
            EXPECT_EQ(a.grants.size(), 3u) << a.key;
        }
    EXPECT_EQ(own_keys, 27);
    for (auto member : own->sets[0].permissions) {
        auto* p = manifest::find_permission(*own, member);
        ASSERT_NE(p, nullptr) << member;
        ASSERT_EQ(p->allowed.size(), 1u);
        bool has_key = key(p->allowed[0]) != nullptr;
        EXPECT_EQ(has_key, p->allowed[0] != "discover_hubs") << p->allowed[0];
    }
    for (auto refused : {"discover_hubs", "get_update_status", "install_available_update", "get_cloud_config_envelope",
                         "store_cloud_config_envelope"})
        EXPECT_EQ(key(refused), nullptr) << refused;
}

TEST(AllowedCommandTable, EveryServiceKeyIsListedByItsCatalogue) {
    for (auto& a : record().allowed) {
        if (!a.key.starts_with("plugin:")) continue;
        auto bar = a.key.find('|');
        std::string component(a.key.substr(7, bar - 7));
        std::string_view command = a.key.substr(bar + 1);
        auto* entry = manifest::find_catalogue_entry(component);
        if (!entry) entry = manifest::find_catalogue_entry("core:" + component);
        ASSERT_NE(entry, nullptr) << a.key;
        bool listed = std::any_of(entry->permissions.begin(), entry->permissions.end(), [&](auto& p) {
            return std::find(p.allowed.begin(), p.allowed.end(), command) != p.allowed.end();
        });
        EXPECT_TRUE(listed) << a.key;
    }
}

TEST(PermissionCatalogue, EntriesAndTheOwnEntry) {
    std::vector<std::string_view> keys;
    for (auto& e : manifest::permission_catalogue()) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"__app-acl__",    "autostart",  "core",         "core:app",
                                                   "core:event",     "core:image", "core:menu",    "core:path",
                                                   "core:resources", "core:tray",  "core:webview", "core:window",
                                                   "deep-link",      "dialog",     "fs",           "notification",
                                                   "process",        "shell",      "updater",      "window-state"}));
    auto* own = manifest::find_catalogue_entry("__app-acl__");
    EXPECT_EQ(own->default_set, nullptr);
    EXPECT_EQ(own->permissions.size(), 28u);
    ASSERT_EQ(own->sets.size(), 1u);
    EXPECT_EQ(own->sets[0].identifier, "default");
    EXPECT_EQ(own->sets[0].description, "");
    EXPECT_EQ(own->sets[0].permissions.size(), 28u);
    EXPECT_EQ(own->sets[0].permissions[0], "allow-get-sidecar-port");
    EXPECT_EQ(own->sets[0].permissions[27], "allow-close-window");
    EXPECT_TRUE(std::is_sorted(own->permissions.begin(), own->permissions.end(),
                               [](auto& a, auto& b) { return a.identifier < b.identifier; }));
    for (auto& p : own->permissions) {
        EXPECT_TRUE(p.identifier.starts_with("allow-"));
        EXPECT_TRUE(p.denied.empty());
    }
    EXPECT_NE(manifest::find_permission(*own, "allow-toggle-maximize-window"), nullptr);
    for (auto absent :
         {"allow-toggle_maximize_window", "deny-get-api-url", "allow-get-update-status",
          "allow-install-available-update", "allow-get-cloud-config-envelope", "allow-store-cloud-config-envelope"})
        EXPECT_EQ(manifest::find_permission(*own, absent), nullptr) << absent;
    EXPECT_NE(manifest::find_permission(*own, "allow-discover-hubs"), nullptr);
}
