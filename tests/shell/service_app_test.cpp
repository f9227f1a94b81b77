// The application service's commands as a page calls them.
#include "service_call.hpp"
#include "shell/service_state.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::answer;
using testing_support::call_service;
using testing_support::refusal;

TEST(AppService, AnswersAndRefusals) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    const std::string version = "\"" + std::string(shell::app_version(app.settings())) + "\"";
    struct Case {
        std::string name;
        std::string args;
        testing_support::Expected want;
    };
    const Case cases[] = {
        {"plugin:app|name", "{}", answer("\"Zanfer HMIS\"")},
        {"plugin:app|version", "{}", answer(version)},
        {"plugin:app|identifier", "{}", answer("\"com.zanfer.hmis\"")},
        // The shell's own version, not the application's.
        {"plugin:app|shell_version", "{}", answer("\"1.0.0\"")},
        {"plugin:app|supports_multiple_windows", "{}", answer("true")},
        // The test program is in a build tree, owned by no package.
        {"plugin:app|bundle_type", "{}", answer("null")},
        {"plugin:app|register_listener", "{}",
         refusal("invalid args `event` for command `plugin:app|register_listener`: command "
                 "plugin:app|register_listener missing required key event")},
        {"plugin:app|register_listener", R"({"event":"back button"})",
         refusal("invalid args `event` for command `plugin:app|register_listener`: the event name may hold only "
                 "letters, digits and \"-\", \"/\", \":\", \"_\"")},
        {"plugin:app|register_listener", R"({"event":")" + std::string(257, 'e') + "\"}",
         refusal("invalid args `event` for command `plugin:app|register_listener`: a text longer than 256 bytes")},
        {"plugin:app|remove_listener", R"({"event":"backButton"})",
         refusal("invalid args `id` for command `plugin:app|remove_listener`: command plugin:app|remove_listener "
                 "missing required key id")},
        {"plugin:app|remove_listener", R"({"event":"backButton","id":987654})", refusal("there is no resource 987654")},
        {"plugin:app|remove_listener", R"({"event":"backButton","id":-1})",
         refusal("invalid args `id` for command `plugin:app|remove_listener`: invalid value: integer `-1`, expected "
                 "u64")},
    };
    for (const auto& c : cases) EXPECT_EQ(call_service(app, c.name, c.args), c.want) << c.name << " " << c.args;
}

TEST(AppService, ListenersAreIdsThatCanBeRemovedOnce) {
    testing_support::TempDir dir;
    auto app = testing_support::test_app(dir.path);
    const auto first = call_service(app, "plugin:app|register_listener", R"({"event":"backButton"})");
    const auto second = call_service(app, "plugin:app|register_listener", R"({"event":"backButton"})");
    ASSERT_TRUE(first.resolved && second.resolved) << first << second;
    EXPECT_NE(first.json, second.json);
    const std::string remove_first = R"({"event":"backButton","id":)" + first.json + "}";
    // Another event's listener is not removed under this id.
    EXPECT_EQ(call_service(app, "plugin:app|remove_listener", R"({"event":"other","id":)" + first.json + "}"),
              refusal("invalid args `event` for command `plugin:app|remove_listener`: listener " + first.json +
                      " listens for \"backButton\""));
    EXPECT_EQ(call_service(app, "plugin:app|remove_listener", remove_first), answer("null"));
    EXPECT_EQ(call_service(app, "plugin:app|remove_listener", remove_first),
              refusal("there is no resource " + first.json));
    // A resource of another kind is not a listener.
    auto& table = app.core->services->resources;
    const auto image = shell::resources::add(table, std::make_shared<int>(7), "image").value();
    EXPECT_EQ(
        call_service(app, "plugin:app|remove_listener", R"({"event":"backButton","id":)" + std::to_string(image) + "}"),
        refusal("resource " + std::to_string(image) + " is of kind image, not app listener"));
    EXPECT_EQ(call_service(app, "plugin:app|remove_listener", R"({"event":"backButton","id":)" + second.json + "}"),
              answer("null"));
}

} // namespace
