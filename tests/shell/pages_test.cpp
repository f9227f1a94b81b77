#include "manifest/settings.hpp"
#include "shell/pages.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

namespace {

const shell::EmbeddedPages& pages() {
    static auto p = shell::embedded_pages();
    return p;
}

std::string sha256_source(const std::string& script) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

std::string inline_script(const std::string& html) {
    auto open = html.find("<script>");
    auto close = html.find("</script>");
    return html.substr(open + 8, close - open - 8);
}

} // namespace

TEST(PageTable, TwoPagesAndOneHash) {
    ASSERT_EQ(pages().pages.size(), 2u);
    EXPECT_EQ(pages().pages[0].path, "/index.html");
    EXPECT_EQ(pages().pages[1].path, "/splash.html");
    ASSERT_EQ(pages().pages[0].script_hashes.size(), 1u);
    EXPECT_EQ(pages().pages[0].script_hashes[0].size(), 53u);
    EXPECT_TRUE(pages().pages[1].script_hashes.empty());
    EXPECT_TRUE(pages().global_script_hashes.empty());
}

TEST(PageTable, HashMatchesTheScriptAsWritten) {
    auto html = shell::brotli_decompress(pages().pages[0].compressed);
    ASSERT_TRUE(html);
    EXPECT_EQ(sha256_source(inline_script(*html)), pages().pages[0].script_hashes[0]);
}

TEST(PageLookup, PathForms) {
    struct Case {
        const char* request;
        const char* page;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/splash", "/splash.html"},
        {"/splash.html", "/splash.html"},
        {"/nope", "/index.html"},
        {"/splash.htm", "/index.html"},
        {"/../etc/passwd", "/index.html"},
    };
    for (auto& c : cases) {
        auto* p = shell::find_page(pages(), c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(p->path, c.page) << c.request;
    }
}

TEST(PageServing, FreshNonceInPageAndPolicyEachServe) {
    std::uint64_t next = 18446744073709551615ull;
    auto random = [&] { return next--; };
    auto a = shell::serve_page(pages(), manifest::builtin_settings().csp, "/index.html", random);
    auto b = shell::serve_page(pages(), manifest::builtin_settings().csp, "/index.html", random);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->html.find("nonce=\"18446744073709551615\""), std::string::npos);
    EXPECT_NE(a->csp.find("'nonce-18446744073709551615'"), std::string::npos);
    EXPECT_NE(b->html.find("nonce=\"18446744073709551614\""), std::string::npos);
    EXPECT_NE(b->csp.find("'nonce-18446744073709551614'"), std::string::npos);
    EXPECT_EQ(a->html.find(shell::style_nonce_placeholder), std::string::npos);
}

TEST(PageServing, PolicyCarriesTheSettingsThenHashAndNonce) {
    auto page = shell::serve_page(pages(), manifest::builtin_settings().csp, "index.html", [] { return 7ull; });
    ASSERT_TRUE(page);
    std::string hash(pages().pages[0].script_hashes[0]);
    EXPECT_NE(page->csp.find("script-src 'self' 'unsafe-inline' 'unsafe-eval' " + hash + "; "), std::string::npos);
    EXPECT_NE(page->csp.find("style-src 'self' 'unsafe-inline' 'nonce-7'; "), std::string::npos);
    EXPECT_TRUE(page->csp.starts_with("default-src 'self'; connect-src 'self' http://127.0.0.1:*"));
    EXPECT_TRUE(page->csp.ends_with("frame-src 'self' https://*.zanfer.com"));
}

TEST(PageServing, SplashHasNoScriptHash) {
    auto page = shell::serve_page(pages(), manifest::builtin_settings().csp, "/splash", [] { return 1ull; });
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, "/splash.html");
    EXPECT_EQ(page->csp.find("sha256"), std::string::npos);
    EXPECT_EQ(page->html.find("<script"), std::string::npos);
}

TEST(PagePolicy, SelfAddedWhereADirectiveReceivesSources) {
    constexpr std::string_view script[] = {"'unsafe-eval'"};
    constexpr std::string_view img[] = {"data:"};
    shell::CspDirective policy[] = {{"script-src", script}, {"img-src", img}};
    std::string_view hashes[] = {"'sha256-x'"};
    std::uint64_t nonces[] = {5};
    EXPECT_EQ(shell::page_csp(policy, hashes, nonces),
              "script-src 'self' 'unsafe-eval' 'sha256-x'; img-src data:; style-src 'self' 'nonce-5'");
}
