#include "lib/sidecar/startup.hpp"

#include <gtest/gtest.h>

using namespace zanfer_hmis_lib;

TEST(StartupTexts, HtmlEscapeInOrder) {
    EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(html_escape("&lt;"), "&amp;lt;") << "the ampersand goes first";
}

TEST(StartupTexts, JsStringInOrder) { EXPECT_EQ(js_string("a\\b\nc\rd\"e'f"), "a\\\\b\\nc\\rd\\\"e\\'f"); }

TEST(StartupTexts, StatusScript) {
    EXPECT_EQ(status_script("Starting server..."),
              "try { document.getElementById('status').textContent = 'Starting server...'; } catch(_) {}");
}

TEST(StartupTexts, LoginAddress) {
    EXPECT_EQ(login_address(50872, "1.0.37"), "http://127.0.0.1:50872/login?desktop=1&v=1.0.37");
    EXPECT_EQ(login_address(41234, "unknown"), "http://127.0.0.1:41234/login?desktop=1&v=unknown");
}

TEST(StartupTexts, ErrorPageTextKeepsEveryCharacter) {
    // The entity's own number sign is encoded too, so the address decodes to "&#39;".
    EXPECT_EQ(error_page_text("it's #1 at 100%\nnext\tline\r\n<b>"),
              "it&%2339;s %231 at 100%25%0Anext%09line%0D%0A&lt;b&gt;");
    EXPECT_EQ(error_page_text("%23"), "%2523") << "percent first, so nothing is encoded twice";
}

TEST(StartupTexts, ANulByteInTheServersOutputDoesNotCutThePageShort) {
    using namespace std::string_literals;
    const std::string output = "Error: bad byte \0 here\0\0, and the rest"s;
    EXPECT_EQ(error_page_text(output), "Error: bad byte %00 here%00%00, and the rest");
    for (auto page : {ErrorPage::start_failure, ErrorPage::not_ready, ErrorPage::server_stopped}) {
        std::string address = error_page_address(page, output);
        EXPECT_EQ(address.find('\0'), std::string::npos);
        // What the web view is given: the address up to its first NUL.
        EXPECT_NE(std::string(address.c_str()).find("and the rest"), std::string::npos);
    }
}

TEST(StartupTexts, ErrorPages) {
    auto failure = error_page_address(ErrorPage::start_failure, "boom");
    EXPECT_TRUE(
        failure.starts_with("data:text/html;charset=utf-8,<html><body style='font-family:sans-serif;padding:40px;"
                            "background:%230f172a;color:%23f8fafc'><h1>Failed to start Zanfer</h1>"));
    EXPECT_TRUE(failure.ends_with("white-space:pre-wrap'>boom</pre></body></html>"));
    EXPECT_NE(error_page_address(ErrorPage::not_ready, "x").find("did not respond in time."), std::string::npos);
    auto stopped = error_page_address(ErrorPage::server_stopped, "ExitStatus(unix_wait_status(256))");
    EXPECT_NE(stopped.find("<p style='color:%23ef4444;font-size:12px'>Status: ExitStatus(unix_wait_status(256))</p>"),
              std::string::npos);
    EXPECT_NE(stopped.find("Check sidecar-stderr.log for details."), std::string::npos);
}

TEST(StartupTexts, WatchdogScriptCarriesTheEscapedRetryAddress) {
    auto script = login_watchdog_script("http://127.0.0.1:5/login?desktop=1&v=it's");
    EXPECT_NE(script.find("window.location.replace('http://127.0.0.1:5/login?desktop=1&v=it\\'s&desktop_retry=1')"),
              std::string::npos);
    EXPECT_NE(script.find("input[name=\"username\"]"), std::string::npos);
}
