#include "manifest/settings.hpp"
#include "shell/page_api.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> services_of(const std::vector<shell::PageApiScript>& scripts) {
    std::vector<std::string> out;
    for (auto& s : scripts) out.emplace_back(s.service);
    return out;
}

} // namespace

TEST(PageApiScripts, EmbeddedByteForByte) {
    auto js = testing_support::source_dir() / "src/shell/js";
    struct Case {
        const char* file;
        std::string_view embedded;
    } cases[] = {{"bridge.js", shell::js::bridge}, {"core.js", shell::js::core}, {"service.js", shell::js::service}};
    for (auto& c : cases) {
        EXPECT_FALSE(c.embedded.empty()) << c.file;
        EXPECT_EQ(c.embedded, testing_support::read_text(js / c.file)) << c.file;
    }
}

TEST(PageApiScripts, CoreThenTheBuiltInServices) {
    auto on = manifest::builtin_settings();
    EXPECT_EQ(services_of(shell::page_api_scripts(on)),
              (std::vector<std::string>{"core", "autostart", "deep-link", "dialog", "fs", "notification", "process",
                                        "shell", "updater", "window-state"}));
    auto off = manifest::builtin_settings();
    off.global_page_api = false;
    EXPECT_TRUE(shell::page_api_scripts(off).empty());
}

TEST(PageApiScripts, ServicesInTheSettingsOrderWithTheirNames) {
    constexpr std::string_view services[] = {"updater", "dialog", "x@NAME@"};
    shell::AppSettings settings{};
    settings.global_page_api = true;
    settings.page_api_services = services;
    auto scripts = shell::page_api_scripts(settings);
    ASSERT_EQ(services_of(scripts), (std::vector<std::string>{"core", "updater", "dialog", "x@NAME@"}));
    EXPECT_EQ(scripts[0].source, shell::js::core);
    for (size_t i = 1; i < scripts.size(); ++i) {
        std::string name(scripts[i].service);
        const auto& source = scripts[i].source;
        EXPECT_NE(source.find("api[\"" + name + "\"]"), std::string::npos) << name;
        EXPECT_NE(source.find("\"plugin:" + name + "|\""), std::string::npos) << name;
        // Every mark is replaced once, and a name is never read as a mark.
        std::string rest = source;
        for (auto pos = rest.find(name); pos != std::string::npos; pos = rest.find(name)) rest.erase(pos, name.size());
        EXPECT_EQ(rest.find("@NAME@"), std::string::npos) << name;
    }
}
