// A later launch and the deep-link handler on their own, without a window:
// what they log and what they send to the pages.
#include "lib/app.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The "deep-link" events the application would send to its pages.
struct SentToPages {
    std::vector<std::string> payloads;
    explicit SentToPages(const shell::AppHandle& app) {
        shell::listen(app, "deep-link", [this](const std::string& p) { payloads.push_back(p); });
    }
};

TEST(DeepLinkHandler, EveryUrlParsedAndWrittenBackOrTheWholePayloadDropped) {
    struct Case {
        std::string payload;
        const char* line; // nullptr: dropped whole, without a word
    };
    const Case cases[] = {
        {R"(["zanfer://open/patient?id=7"])", R"(Deep link opened: ["zanfer://open/patient?id=7"])"},
        {R"(["ZANFER://Open/Patient?ID=7","zanfer:Ä"])",
         R"(Deep link opened: ["zanfer://Open/Patient?ID=7", "zanfer:%C3%84"])"},
        {R"(["zanfer://h/a/../b/./c?q=\"x\"#f"])", R"(Deep link opened: ["zanfer://h/b/c?q=%22x%22#f"])"},
        {R"([])", "Deep link opened: []"},
        // One URL that does not parse spoils the delivery.
        {R"(["zanfer://open/patient?id=7","zanfer://exa mple/"])", nullptr},
        {R"(["zanfer://a:99999/"])", nullptr},
        {R"(["https://desktop.zanfer.com/"])", nullptr}, // a special scheme is no link of ours
        {R"([7])", nullptr},
        {R"(["zanfer://a",null])", nullptr},
        {R"("zanfer://open/patient?id=7")", nullptr},
        {R"({"url":"zanfer://a"})", nullptr},
        {"not json", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto app = test_app(dir.path);
        SentToPages sent(app);
        CapturedLog log;
        zanfer_hmis_lib::handle_deep_link(app, c.payload);
        // Without a window "main" the line is all there is.
        if (c.line) {
            EXPECT_EQ(log.messages(), std::vector<std::string>{c.line}) << c.payload;
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].level, diag::Level::info);
            EXPECT_EQ(log.lines()[0].target, "zanfer_hmis_lib");
        } else {
            EXPECT_TRUE(log.messages().empty()) << c.payload;
        }
        EXPECT_TRUE(sent.payloads.empty()) << c.payload;
    }
}

TEST(SecondInstanceHandler, OnlyTheLineWithoutAWindowAndNothingForThePages) {
    TempDir dir;
    auto app = test_app(dir.path);
    SentToPages sent(app);
    CapturedLog log;
    zanfer_hmis_lib::handle_second_instance(app, {"/usr/bin/zanfer-hmis", "zanfer://open/patient?id=7"}, "/tmp");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Second instance launch intercepted; focusing main window"});
    EXPECT_TRUE(sent.payloads.empty());
}

} // namespace
