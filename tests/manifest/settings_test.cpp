#include "manifest/context.hpp"
#include "manifest/settings.hpp"
#include "shell/pages.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

using manifest::builtin_settings;

TEST(Settings, Identity) {
    const auto& s = builtin_settings();
    EXPECT_EQ(s.product_name, "Zanfer HMIS");
    EXPECT_EQ(shell::app_version(s), "1.0.37");
    EXPECT_EQ(s.identifier, "com.zanfer.hmis");
}

TEST(Settings, MainWindow) {
    const auto& s = builtin_settings();
    ASSERT_EQ(s.windows.size(), 1u);
    const auto& w = s.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Zanfer HMIS");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 800));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 600));
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.visible && w.focus && w.create);
}

TEST(Settings, ContentSecurityPolicyText) {
    EXPECT_EQ(shell::csp_text(builtin_settings().csp),
              "default-src 'self'; "
              "connect-src 'self' http://127.0.0.1:* https://*.zanfer.com wss://*.zanfer.com https://*.zanfer.cloud "
              "wss://*.zanfer.cloud https://*.zanfersync.net wss://*.zanfersync.net; "
              "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
              "style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob: https:; "
              "font-src 'self' data:; "
              "worker-src 'self' blob:; "
              "frame-src 'self' https://*.zanfer.com");
}

TEST(Settings, ServicesAndFeed) {
    const auto& s = builtin_settings();
    ASSERT_EQ(s.deep_link_schemes.size(), 1u);
    EXPECT_EQ(s.deep_link_schemes[0], "zanfer");
    ASSERT_EQ(s.update_endpoints.size(), 1u);
    EXPECT_TRUE(s.update_endpoints[0].starts_with("https://"));
    EXPECT_TRUE(s.update_endpoints[0].ends_with(".zanfer.com/updates"));
    EXPECT_TRUE(s.global_page_api);
    std::vector<std::string> services(s.page_api_services.begin(), s.page_api_services.end());
    EXPECT_EQ(services, (std::vector<std::string>{"autostart", "deep-link", "dialog", "fs", "notification", "process",
                                                  "shell", "updater", "window-state"}));
}

TEST(Settings, UpdateKeyIsAMinisignPublicKeyFile) {
    auto b64 = builtin_settings().update_pubkey;
    ASSERT_EQ(b64.size(), 152u);
    std::string decoded(b64.size(), '\0');
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), b64.data(),
                                b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    decoded.resize(len);
    auto nl = decoded.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string comment = decoded.substr(0, nl);
    std::string key = decoded.substr(nl + 1);
    EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key "));
    if (!key.empty() && key.back() == '\n') key.pop_back();
    std::string raw(64, '\0');
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), key.data(), key.size(),
                                nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(len, 42u) << "algorithm (2) + key id (8) + Ed25519 key (32)";
    EXPECT_EQ(raw.substr(0, 2), "Ed");
}

TEST(Settings, DefaultWindowIconIsOpaque32By32) {
    const auto& icon = builtin_settings().default_window_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
}

TEST(Context, Package) {
    auto ctx = manifest::build_context(builtin_settings(), shell::embedded_pages());
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->package.version.major, 1u);
    EXPECT_EQ(ctx->package.version.minor, 0u);
    EXPECT_EQ(ctx->package.version.patch, 37u);
    EXPECT_EQ(ctx->package.description, "Zanfer HMIS Desktop Application");
    EXPECT_EQ(ctx->package.package_name, "zanfer-hmis");
}
