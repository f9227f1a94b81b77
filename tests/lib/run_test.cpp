#include "lib/app.hpp"
#include "support/support.hpp"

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

#include "shell/child.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

TEST(Run, FailureToRunEndsWithStatus101AndTheMessage) {
    shell::Command cmd;
    cmd.program = (testing_support::build_dir() / "bin" / "zanfer-hmis").string();
    // No bus either: the launch runs alone, and never on the machine's own bus.
    cmd.env_set = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", ""}, {"HOME", ::testing::TempDir()}};
    cmd.stderr_ = shell::Stdio::piped();
    auto child = shell::spawn(cmd);
    ASSERT_TRUE(child) << child.error();
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = ::read((*child)->stderr_fd.get(), buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    auto status = (*child)->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(shell::exit_status_display(*status), "exit status: 101");
    EXPECT_NE(err.find("Error while running Zanfer HMIS: "), std::string::npos) << err;
}
