#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "manifest/settings.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <variant>

using namespace testing_support;
using zanfer_hmis_lib::find_command;

TEST(CommandTable, ThirtyTwoNamesInRegistrationOrder) {
    auto table = zanfer_hmis_lib::command_table();
    ASSERT_EQ(table.size(), 32u);
    EXPECT_EQ(table.front().name, "get_sidecar_port");
    EXPECT_EQ(table.back().name, "close_window");
    int async = 0;
    for (auto& e : table) {
        EXPECT_GE(e.name.size(), 11u) << e.name;
        EXPECT_LE(e.name.size(), 27u) << e.name;
        EXPECT_TRUE(std::visit([](auto run) { return run != nullptr; }, e.run)) << e.name;
        if (std::holds_alternative<zanfer_hmis_lib::RunAsTask>(e.run)) ++async;
    }
    EXPECT_EQ(async, 4);
}

TEST(CommandTable, WholeNameExactMatchOnly) {
    for (auto name : {"get_app_version", "close_window", "store_cloud_config_envelope"})
        EXPECT_NE(find_command(name), nullptr) << name;
    for (auto name : {"Get_app_version", "get_app_version ", "get_app_versio", "get_app_version\n", "", "x",
                      "get_sidecar_port_and_more_than_27", "plugin:window|maximize"})
        EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(Dispatcher, UnknownNameIsNotHandled) {
    TempDir dir;
    auto app = test_app(dir.path);
    auto out = call_command(app, "no_such_command");
    EXPECT_FALSE(out.resolved);
    EXPECT_EQ(out.error, "Command no_such_command not found");
}

TEST(Dispatcher, AnswerConvention) {
    TempDir dir;
    auto app = test_app(dir.path);
    auto version = call_command(app, "get_app_version", R"({"app": 1})");
    ASSERT_TRUE(version.resolved);
    EXPECT_EQ(version.json, "\"1.0.37\"");
    auto port = call_command(app, "get_sidecar_port");
    ASSERT_TRUE(port.resolved);
    EXPECT_EQ(port.json, "0") << "no state registered reads as no server";
    auto state = std::make_shared<zanfer_hmis_lib::SidecarState>();
    shell::manage(app, state);
    EXPECT_EQ(call_command(app, "get_sidecar_port").json, "0");
}

TEST(Dispatcher, VersionFallsBackToUnknown) {
    TempDir dir;
    auto settings = manifest::builtin_settings();
    settings.version.reset();
    auto app = shell::make_app(settings, shell::paths_under(dir.path, dir.path));
    EXPECT_EQ(call_command(app, "get_app_version").json, "\"unknown\"");
}

TEST(Dispatcher, WindowCommandsWithoutAWindowFailWithTheShellsText) {
    TempDir dir;
    auto app = test_app(dir.path);
    for (auto name : {"drag_window", "minimize_window", "toggle_maximize_window", "close_window"}) {
        auto out = call_command(app, name);
        EXPECT_FALSE(out.resolved) << name;
        EXPECT_EQ(out.error, "runtime error: failed to send message to the webview") << name;
    }
}

TEST(Dispatcher, OptionalTimeoutAndBytesBody) {
    TempDir dir;
    auto app = test_app(dir.path);
    auto bytes = call_command_with_bytes(app, "discover_hubs", {1, 2, 3});
    EXPECT_FALSE(bytes.resolved);
    EXPECT_EQ(bytes.error,
              "invalid args `timeoutMs` for command `discover_hubs`: command discover_hubs expected a value for key "
              "timeoutMs but the IPC call used a bytes payload");
    auto negative = call_command(app, "discover_hubs", R"({"timeoutMs": -5})");
    EXPECT_EQ(negative.error,
              "invalid args `timeoutMs` for command `discover_hubs`: invalid value: integer `-5`, expected u64");
    // A command without page arguments does not care about a byte body.
    auto version = call_command_with_bytes(app, "get_app_version", {0xff});
    EXPECT_TRUE(version.resolved);
}
