// The start-at-login service's commands as a page calls them, on an entry in
// a configuration folder of the test's own.
#include "fake_env.hpp"
#include "service_call.hpp"
#include "shell/autostart.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::answer;
using testing_support::call_service;
using testing_support::refusal;

struct AutostartApp {
    testing_support::TempDir dir;
    testing_support::FakeEnv fake{
        {{"HOME", (dir.path / "home").string()}, {"XDG_CONFIG_HOME", (dir.path / "config").string()}}, std::nullopt};
    shell::AppHandle app = testing_support::test_app(dir.path);
    shell::fs::path entry = dir.path / "config" / "autostart" / "zanfer-hmis.desktop";

    explicit AutostartApp(std::vector<std::string> args = {"--minimized"}) {
        auto service =
            shell::autostart::service({shell::autostart::Launcher::launch_agent, std::move(args)}, fake.env());
        EXPECT_TRUE(service.setup(app));
    }
};

TEST(AutostartService, EnableIsEnabledDisable) {
    AutostartApp a;
    const std::string program = shell::launch_exe().value().string();
    struct Step {
        std::string name;
        testing_support::Expected want;
        bool entry_after;
    };
    const Step steps[] = {
        {"plugin:autostart|is_enabled", answer("false"), false}, {"plugin:autostart|disable", answer("null"), false},
        {"plugin:autostart|enable", answer("null"), true},       {"plugin:autostart|is_enabled", answer("true"), true},
        {"plugin:autostart|enable", answer("null"), true},       {"plugin:autostart|disable", answer("null"), false},
        {"plugin:autostart|is_enabled", answer("false"), false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(call_service(a.app, step.name), step.want) << step.name;
        EXPECT_EQ(shell::fs::exists(a.entry), step.entry_after) << step.name;
        if (step.entry_after) {
            EXPECT_NE(testing_support::read_text(a.entry).find("\nExec=" + program + " --minimized\n"),
                      std::string::npos)
                << testing_support::read_text(a.entry);
        }
    }
}

TEST(AutostartService, TheRegisteredArgumentsAreTheCommands) {
    AutostartApp a({"--minimized", "--profile=ward 7"});
    ASSERT_EQ(call_service(a.app, "plugin:autostart|enable"), answer("null"));
    EXPECT_NE(testing_support::read_text(a.entry).find(" --minimized \"--profile=ward 7\"\n"), std::string::npos)
        << testing_support::read_text(a.entry);
    // The entry of the service with other arguments is not its own.
    AutostartApp other;
    std::filesystem::create_directories(other.entry.parent_path());
    std::filesystem::copy_file(a.entry, other.entry);
    EXPECT_EQ(call_service(other.app, "plugin:autostart|is_enabled"), answer("false"));
}

TEST(AutostartService, Refusals) {
    testing_support::TempDir dir;
    auto bare = testing_support::test_app(dir.path);
    for (std::string name : {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"})
        EXPECT_EQ(call_service(bare, name), refusal("the start-at-login service is not set up")) << name;

    AutostartApp no_home;
    no_home.fake.variables.clear();
    EXPECT_EQ(call_service(no_home.app, "plugin:autostart|enable"),
              refusal("the autostart folder is unknown: unknown path"));

    AutostartApp blocked;
    testing_support::write_text(blocked.dir.path / "config" / "autostart", "a file where the folder goes");
    const auto enabled = call_service(blocked.app, "plugin:autostart|enable");
    EXPECT_FALSE(enabled.resolved);
    EXPECT_TRUE(enabled.error.starts_with("the autostart folder ")) << enabled;
    EXPECT_TRUE(enabled.error.ends_with(" cannot be made: Not a directory (os error 20)")) << enabled;
}

} // namespace
