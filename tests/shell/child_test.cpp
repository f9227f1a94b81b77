#include "shell/child.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace {
std::shared_ptr<shell::SharedChild> start(std::vector<std::string> args) {
    shell::Command cmd;
    cmd.program = "sh";
    cmd.args = std::move(args);
    auto child = shell::spawn(cmd);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return child ? *child : nullptr;
}
} // namespace

TEST(ExitStatus, StandardWording) {
    EXPECT_EQ(shell::exit_status_display(1 << 8), "exit status: 1");
    EXPECT_EQ(shell::exit_status_display(0), "exit status: 0");
    EXPECT_EQ(shell::exit_status_display(SIGKILL), "signal: 9 (SIGKILL)");
    EXPECT_EQ(shell::exit_status_display(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
    EXPECT_EQ(shell::exit_status_debug(256), "ExitStatus(unix_wait_status(256))");
}

TEST(SharedChild, WaitAndTryWaitAgree) {
    auto child = start({"-c", "exit 3"});
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 3);
    auto again = child->try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, *status);
}

TEST(SharedChild, KillWhileAnotherThreadWaits) {
    auto child = start({"-c", "exec sleep 30"});
    ASSERT_TRUE(child);
    std::thread waiter([&] {
        auto s = child->wait();
        ASSERT_TRUE(s);
        EXPECT_EQ(*s, SIGKILL);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    EXPECT_TRUE(child->kill());
    waiter.join();
    EXPECT_TRUE(child->kill()) << "a kill after the reap is harmless";
}

TEST(Spawn, MissingProgramIsAnOsError) {
    shell::Command cmd;
    cmd.program = "zanfer-no-such-program";
    auto child = shell::spawn(cmd);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(Spawn, EnvironmentOverridesInOrderAndWorkingDirectory) {
    ::setenv("ZANFER_CHILD_TEST", "inherited", 1);
    shell::Command cmd;
    cmd.program = "sh";
    cmd.args = {"-c", "printf '%s|%s|%s' \"$ZANFER_CHILD_TEST\" \"$EXTRA\" \"$(pwd)\""};
    cmd.cwd = "/tmp";
    cmd.env_set = {{"ZANFER_CHILD_TEST", "first"}, {"EXTRA", "x"}, {"ZANFER_CHILD_TEST", "second"}};
    cmd.stdout_ = shell::Stdio::piped();
    auto child = shell::spawn(cmd);
    ASSERT_TRUE(child);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read((*child)->stdout_fd.get(), buf, sizeof buf)) > 0) out.append(buf, n);
    ASSERT_TRUE((*child)->wait());
    EXPECT_EQ(out, "second|x|/tmp");
}
