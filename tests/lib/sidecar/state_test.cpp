#include "lib/sidecar/state.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using zanfer_hmis_lib::SidecarState;

namespace {

std::shared_ptr<shell::SharedChild> start_shell(const char* script) {
    shell::Command cmd;
    cmd.program = "sh";
    cmd.args = {"-c", script};
    auto child = shell::spawn(cmd);
    EXPECT_TRUE(child);
    return *child;
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Polls exited_status until it answers or the budget is used.
std::optional<std::string> await_exit(SidecarState& state) {
    for (int i = 0; i < 200; ++i) {
        if (auto s = state.exited_status()) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

} // namespace

TEST(SidecarState, EmptyAtStart) {
    SidecarState state;
    EXPECT_EQ(state.port(), 0);
    EXPECT_EQ(state.exited_status(), std::nullopt);
    state.kill();
    state.kill();
    EXPECT_EQ(state.port(), 0);
}

TEST(SidecarState, ReportsAnExitUntilKilled) {
    SidecarState state;
    state.record(start_shell("exit 1"), 50872);
    EXPECT_EQ(await_exit(state), "ExitStatus(unix_wait_status(256))");
    EXPECT_EQ(state.exited_status(), "ExitStatus(unix_wait_status(256))") << "asked again, same answer";
    state.kill();
    EXPECT_EQ(state.exited_status(), std::nullopt);
    EXPECT_EQ(state.port(), 50872) << "the port is kept after a kill";
}

TEST(SidecarState, KillStopsAndReapsARunningServer) {
    SidecarState state;
    auto child = start_shell("exec sleep 30");
    pid_t pid = child->pid;
    state.record(child, 4000);
    EXPECT_EQ(state.exited_status(), std::nullopt);
    state.kill();
    EXPECT_FALSE(process_alive(pid)) << "killed and reaped, so no zombie either";
    EXPECT_EQ(state.exited_status(), std::nullopt) << "a killed server is not an unexpected exit";
    state.kill();
}

TEST(SidecarState, KilledProcessReportsSignalNine) {
    SidecarState state;
    auto child = start_shell("exec sleep 30");
    state.record(child, 1);
    ASSERT_EQ(::kill(child->pid, SIGKILL), 0);
    EXPECT_EQ(await_exit(state), "ExitStatus(unix_wait_status(9))");
}

TEST(SidecarState, ReleaseKillsTheServer) {
    pid_t pid;
    {
        SidecarState state;
        auto child = start_shell("exec sleep 30");
        pid = child->pid;
        state.record(std::move(child), 1);
    }
    EXPECT_FALSE(process_alive(pid));
}

TEST(SidecarState, KillWhileAnotherThreadPolls) {
    SidecarState state;
    state.record(start_shell("exec sleep 30"), 1);
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            auto s = state.exited_status();
            if (s) {
                EXPECT_EQ(*s, "ExitStatus(unix_wait_status(9))");
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.kill();
    stop = true;
    poller.join();
    EXPECT_EQ(state.exited_status(), std::nullopt);
}
