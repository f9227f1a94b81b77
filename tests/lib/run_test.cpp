#include "lib/app.hpp"

#include <gtest/gtest.h>

TEST(Builder, RegistersTheTenServicesInOrder) {
    auto builder = zanfer_hmis_lib::make_builder(std::make_shared<zanfer_hmis_lib::SidecarState>());
    std::vector<std::string> names;
    for (auto& s : builder.services) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "shell", "fs", "dialog", "autostart", "process",
                                               "updater", "notification", "window-state", "deep-link"}));
    EXPECT_EQ(builder.services[4].settings, "launcher=LaunchAgent args=[\"--minimized\"]");
    EXPECT_TRUE(builder.invoke_handler);
    EXPECT_TRUE(builder.setup_hook);
    EXPECT_EQ(builder.window_event_handlers.size(), 1u);
}

TEST(Builder, ManagesAnEmptySidecarState) {
    auto state = std::make_shared<zanfer_hmis_lib::SidecarState>();
    auto builder = zanfer_hmis_lib::make_builder(state);
    EXPECT_EQ(builder.state, state);
    EXPECT_EQ(builder.state_type, std::type_index(typeid(zanfer_hmis_lib::SidecarState)));
    EXPECT_EQ(state->port(), 0);
}
