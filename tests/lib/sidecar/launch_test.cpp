#include "base/fd.hpp"
#include "lib/sidecar/launch.hpp"
#include "lib/sidecar/probe.hpp"
#include "lib/sidecar/state.hpp"
#include "manifest/settings.hpp"
#include "support/bundle_fixtures.hpp"
#include "support/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <csignal>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <ranges>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
namespace launch = zanfer_hmis_lib::launch;
namespace probe = zanfer_hmis_lib::probe;
using testing::HasSubstr;
using testing_support::CapturedLog;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
using zanfer_hmis_lib::SidecarState;

namespace {

// A stand-in for the JavaScript runtime: records how it was started, writes
// a line to each stream, then waits to be killed.
void write_fake_runtime(const fs::path& where, const fs::path& record, std::string_view label) {
    fs::create_directories(where.parent_path());
    write_text(where, fmt::format(R"SH(#!/bin/sh
rec='{}'
{{ echo "runtime={}"; echo "cwd=$(pwd)"; for a in "$@"; do echo "arg=$a"; done; }} > "$rec/run.txt"
cat /proc/$$/environ > "$rec/environ"
echo "to stdout"
echo "to stderr" >&2
echo $$ > "$rec/pid.tmp" && mv "$rec/pid.tmp" "$rec/pid"
exec sleep 30
)SH",
                                  record.string(), label));
    fs::permissions(where, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                               fs::perms::group_exec | fs::perms::others_exec);
}

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

using testing_support::ScopedEnv;

// A listener on 127.0.0.1 at the port; empty when the port cannot be had.
base::Fd listen_loopback(std::uint16_t port) {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = probe::loopback_address(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd.get(), 1) < 0) return {};
    return fd;
}

std::uint16_t bound_port(const base::Fd& fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A port that nobody listens on right now.
std::uint16_t free_port() { return bound_port(listen_loopback(0)); }

// Resources with the minimal bundle and, where asked, the runtime; an
// application with a managed SidecarState.
struct Launch {
    TempDir tmp;
    fs::path resources = tmp.path / "resources";
    fs::path record = tmp.path / "record";
    fs::path dir = tmp.path / "data" / "standalone";
    fs::path logs = tmp.path / "data" / "logs";
    std::shared_ptr<SidecarState> state = std::make_shared<SidecarState>();
    shell::AppHandle app;

    explicit Launch(const std::function<void(shell::PathService&)>& adjust_paths = {}) {
        auto paths = shell::paths_under(tmp.path, resources);
        if (adjust_paths) adjust_paths(paths);
        app = shell::make_app(manifest::builtin_settings(), paths);
        shell::manage(app, state);
        fs::create_directories(resources);
        fs::create_directories(record);
        testing_support::write_tar_gz(resources / "standalone.tar.gz", testing_support::minimal_bundle());
    }
    fs::path in_binaries() const { return resources / "binaries" / launch::runtime_name; }
    fs::path beside() const { return resources / launch::runtime_name; }

    base::Result<std::uint16_t> start(std::uint16_t preferred = free_port()) {
        launch::LaunchOptions options;
        options.preferred_port = preferred;
        return launch::spawn_sidecar(app, options);
    }
    bool runtime_ready() const {
        return eventually([&] { return fs::exists(record / "pid"); });
    }
    std::string run_record() const { return read_text(record / "run.txt"); }
    std::vector<std::string> child_environ() const {
        std::vector<std::string> vars;
        std::string raw = read_text(record / "environ");
        for (std::size_t at = 0; at < raw.size();) {
            auto end = raw.find('\0', at);
            vars.push_back(raw.substr(at, end - at));
            at = end + 1;
        }
        return vars;
    }
};

// When this test program is started as the helper of DiesWithTheShell, it
// starts the server as the shell does and waits to be killed.
const bool run_as_spawn_helper = [] {
    const char* root = std::getenv("ZANFER_TEST_SPAWN_HELPER");
    if (!root) return false;
    auto app = testing_support::test_app(root, fs::path(root) / "resources");
    auto state = std::make_shared<SidecarState>();
    shell::manage(app, state);
    auto port = launch::spawn_sidecar(app, {free_port(), {}});
    write_text(fs::path(root) / (port ? "spawned" : "failed"), port ? "" : port.error());
    for (;;) ::pause();
}();

} // namespace

TEST(SidecarLaunch, RuntimeCandidatesAreTriedInOrder) {
    struct Case {
        bool in_binaries, beside;
        std::string ran;
        bool warned;
    } cases[] = {
        {true, true, "binaries", false},
        {false, true, "beside", false},
        {false, false, "path", true},
    };
    for (const auto& c : cases) {
        Launch l;
        if (c.in_binaries) write_fake_runtime(l.in_binaries(), l.record, "binaries");
        if (c.beside) write_fake_runtime(l.beside(), l.record, "beside");
        write_fake_runtime(l.tmp.path / "bin" / "node", l.record, "path");
        ScopedEnv env;
        env.set("PATH", (l.tmp.path / "bin").string() + ":" + std::getenv("PATH"));
        CapturedLog log;
        auto port = l.start();
        ASSERT_TRUE(port) << port.error();
        ASSERT_TRUE(l.runtime_ready()) << c.ran;
        EXPECT_THAT(l.run_record(), HasSubstr("runtime=" + c.ran + "\n"));
        std::string warning = fmt::format("Bundled node not found at \"{}\" or \"{}\", falling back to system node",
                                          l.in_binaries().string(), l.beside().string());
        EXPECT_EQ(log.contains(warning), c.warned) << c.ran;
    }
}

TEST(SidecarLaunch, StartsTheEntryScriptWithItsEnvironment) {
    Launch l;
    write_fake_runtime(l.in_binaries(), l.record, "binaries");
    ScopedEnv env;
    env.set("PORT", "1");
    env.set("NODE_PATH", "/elsewhere");
    for (const char* name : {"HOSTNAME", "NEXT_PUBLIC_API_URL", "ZANFER_DESKTOP"}) env.set(name, std::nullopt);
    std::uint16_t preferred = free_port();
    CapturedLog log;
    auto port = l.start(preferred);
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(*port, preferred) << "a free preferred port is used";
    EXPECT_EQ(l.state->port(), preferred);
    EXPECT_FALSE(l.state->exited_status()) << "recorded and running";
    ASSERT_TRUE(l.runtime_ready());
    EXPECT_EQ(l.run_record(),
              fmt::format("runtime=binaries\ncwd={}\narg={}\n", l.dir.string(), (l.dir / "server.js").string()));

    // Our environment, PORT and NODE_PATH replaced where they stand, the others added in order.
    std::vector<std::string> expected;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        if (var.starts_with("PORT=")) var = fmt::format("PORT={}", preferred);
        if (var.starts_with("NODE_PATH=")) var = "NODE_PATH=" + (l.dir / "node_modules").string();
        expected.push_back(var);
    }
    expected.insert(expected.end(),
                    {"HOSTNAME=127.0.0.1", "NEXT_PUBLIC_API_URL=https://api.zanfer.com", "ZANFER_DESKTOP=1"});
    EXPECT_EQ(l.child_environ(), expected);
    for (const auto& m : log.messages()) EXPECT_THAT(m, testing::Not(HasSubstr("Preferred sidecar port")));
}

TEST(SidecarLaunch, OutputGoesToFreshLogFiles) {
    Launch l;
    write_fake_runtime(l.in_binaries(), l.record, "binaries");
    write_text(l.logs / "sidecar-stdout.log", "from the last start\n");
    write_text(l.logs / "sidecar-stderr.log", "from the last start\n");
    CapturedLog log;
    ASSERT_TRUE(l.start());
    ASSERT_TRUE(l.runtime_ready());
    EXPECT_EQ(read_text(l.logs / "sidecar-stdout.log"), "to stdout\n");
    EXPECT_EQ(read_text(l.logs / "sidecar-stderr.log"), "to stderr\n");
    EXPECT_TRUE(
        log.contains(fmt::format("Sidecar stdout -> {} | stderr -> {}", (l.logs / "sidecar-stdout.log").string(),
                                 (l.logs / "sidecar-stderr.log").string())));
}

TEST(SidecarLaunch, LogDirectoryThatCannotBeMadeDiscardsTheOutput) {
    TempDir other;
    write_text(other.path / "blocker", "a file where the log directory should be");
    Launch l([&](shell::PathService& paths) { paths.app_log_dir = other.path / "blocker" / "logs"; });
    write_fake_runtime(l.in_binaries(), l.record, "binaries");
    CapturedLog log;
    auto port = l.start();
    ASSERT_TRUE(port) << port.error();
    ASSERT_TRUE(l.runtime_ready()) << "the start goes on without log files";
    EXPECT_FALSE(fs::exists(other.path / "blocker" / "logs"));
    EXPECT_TRUE(log.contains(fmt::format("Sidecar stdout -> {} | stderr -> {}",
                                         (other.path / "blocker/logs/sidecar-stdout.log").string(),
                                         (other.path / "blocker/logs/sidecar-stderr.log").string())));
}

TEST(SidecarLaunch, LogPathsFallBackToTheDataDirectory) {
    TempDir tmp;
    auto with_log_dir = shell::paths_under(tmp.path, tmp.path);
    with_log_dir.app_log_dir = tmp.path / "elsewhere";
    auto no_log_dir = with_log_dir;
    no_log_dir.app_log_dir = base::fail("unknown path");
    auto neither = no_log_dir;
    neither.app_data_dir = base::fail("unknown path");
    struct Case {
        shell::PathService paths;
        std::optional<fs::path> dir;
    } cases[] = {
        {with_log_dir, tmp.path / "elsewhere"},
        {no_log_dir, tmp.path / "data" / "logs"},
        {neither, std::nullopt},
    };
    for (const auto& c : cases) {
        auto logs = launch::sidecar_log_paths(shell::make_app(manifest::builtin_settings(), c.paths));
        ASSERT_EQ(logs.has_value(), c.dir.has_value());
        if (!c.dir) continue;
        EXPECT_EQ(logs->first, *c.dir / "sidecar-stdout.log");
        EXPECT_EQ(logs->second, *c.dir / "sidecar-stderr.log");
    }
}

TEST(SidecarLaunch, TakenPreferredPortFallsBackToAnAssignedOne) {
    Launch l;
    write_fake_runtime(l.in_binaries(), l.record, "binaries");
    base::Fd taken = listen_loopback(0);
    std::uint16_t preferred = bound_port(taken);
    CapturedLog log;
    auto port = l.start(preferred);
    taken.reset();
    ASSERT_TRUE(port) << port.error();
    EXPECT_NE(*port, preferred);
    EXPECT_TRUE(log.contains(
        fmt::format("Preferred sidecar port {} is unavailable; using fallback port {}", preferred, *port)));
    ASSERT_TRUE(l.runtime_ready());
    auto vars = l.child_environ();
    EXPECT_NE(std::find(vars.begin(), vars.end(), fmt::format("PORT={}", *port)), vars.end());
    EXPECT_EQ(l.state->port(), *port);
}

namespace {

bool bring_loopback_up() {
    base::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s.get(), SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    return ok && ::ioctl(s.get(), SIOCSIFFLAGS, &ifr) == 0;
}

// Runs the port choice twice inside a network namespace of its own, where
// 50872 is free whatever else runs on this machine: once as it is, once
// while another listener holds 50872. Answers "first|warnings|second|warnings".
std::optional<std::string> port_choice_in_private_network() {
    auto out = base::pipe();
    if (!out) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        out->read.reset();
        if (::unshare(CLONE_NEWNET) != 0 || !bring_loopback_up()) ::_exit(77);
        std::string report;
        {
            CapturedLog log;
            auto first = launch::choose_port();
            report +=
                fmt::format("{}|{}|", first ? std::to_string(*first) : first.error(), fmt::join(log.messages(), ";"));
        }
        {
            base::Fd holder = listen_loopback(zanfer_hmis_lib::PREFERRED_SIDECAR_PORT);
            CapturedLog log;
            auto second = launch::choose_port();
            report +=
                fmt::format("{}|{}", second ? std::to_string(*second) : second.error(), fmt::join(log.messages(), ";"));
        }
        (void)base::write_all(out->write.get(), report);
        ::_exit(0);
    }
    out->write.reset();
    std::string report;
    (void)base::read_all(out->read.get(), report, 65536);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return report;
}

} // namespace

TEST(SidecarLaunch, PrefersPort50872) {
    auto report = port_choice_in_private_network();
    if (!report) GTEST_SKIP() << "no private network namespace here (needs CAP_SYS_ADMIN)";
    std::vector<std::string> parts;
    for (auto part : std::views::split(*report, '|')) parts.emplace_back(part.begin(), part.end());
    ASSERT_EQ(parts.size(), 4u) << *report;
    EXPECT_EQ(parts[0], "50872");
    EXPECT_EQ(parts[1], "") << "no warning while 50872 is free";
    EXPECT_NE(parts[2], "50872");
    EXPECT_EQ(parts[3], fmt::format("Preferred sidecar port 50872 is unavailable; using fallback port {}", parts[2]));
}

TEST(SidecarLaunch, DeletedNextModuleIsRestoredBeforeTheStart) {
    Launch first;
    write_fake_runtime(first.in_binaries(), first.record, "binaries");
    ASSERT_TRUE(first.start());
    first.state->kill();
    fs::remove_all(first.dir / "node_modules" / "next");

    auto again = std::make_shared<SidecarState>();
    shell::manage(first.app, again);
    CapturedLog log;
    auto port = first.start();
    ASSERT_TRUE(port) << port.error();
    EXPECT_TRUE(log.contains(fmt::format(
        "Standalone marker matched but extracted bundle is incomplete: Required standalone path missing: {}; "
        "re-extracting",
        (first.dir / "node_modules" / "next").string())));
    EXPECT_TRUE(fs::exists(first.dir / "node_modules" / "next"));
    again->kill();
}

TEST(SidecarLaunch, ServerThatCannotBeRecordedIsStopped) {
    Launch l;
    // No helper processes of its own that could outlive it and hold the environment.
    fs::create_directories(l.in_binaries().parent_path());
    write_text(l.in_binaries(), "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(l.in_binaries(), fs::perms::owner_all);
    l.app.core->state.reset(); // no SidecarState to record the server in
    auto port = l.start();
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), "Failed to record Node sidecar: no SidecarState is managed");
    // The started server carried this test's NODE_PATH; no such process is left.
    std::string marker = "NODE_PATH=" + (l.dir / "node_modules").string();
    for (auto& proc : fs::directory_iterator("/proc")) {
        std::string env = read_text(proc.path() / "environ");
        EXPECT_EQ(env.find(marker), std::string::npos) << proc.path();
    }
}

TEST(SidecarLaunch, ServerEndsWithTheShellEvenWhenTheShellIsKilled) {
    TempDir tmp;
    fs::path record = tmp.path / "record";
    fs::create_directories(record);
    fs::create_directories(tmp.path / "resources");
    testing_support::write_tar_gz(tmp.path / "resources/standalone.tar.gz", testing_support::minimal_bundle());
    write_fake_runtime(tmp.path / "resources/binaries" / launch::runtime_name, record, "binaries");

    shell::Command helper;
    helper.program = fs::read_symlink("/proc/self/exe").string();
    helper.args = {"--gtest_filter=-*"};
    helper.env_set = {{"ZANFER_TEST_SPAWN_HELPER", tmp.path.string()}};
    helper.stdout_ = helper.stderr_ = shell::Stdio::null();
    auto shell_process = shell::spawn(helper);
    ASSERT_TRUE(shell_process) << shell_process.error();
    ASSERT_TRUE(eventually([&] { return fs::exists(record / "pid"); })) << read_text(tmp.path / "failed");
    pid_t server = std::stoi(read_text(record / "pid"));

    ASSERT_EQ(::kill((*shell_process)->pid, SIGKILL), 0);
    ASSERT_TRUE((*shell_process)->wait());
    // Orphaned, the server is reaped by init; a zombie or no process at all means it ended.
    EXPECT_TRUE(eventually([&] {
        std::string stat = read_text(fs::path("/proc") / std::to_string(server) / "stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    })) << "the server outlived the killed shell";
}

TEST(SidecarLaunch, DemoBundleStartsAndAnswersTheHealthProbe) {
    if (!std::filesystem::exists(testing_support::resource_dir() / "standalone.tar.gz"))
        GTEST_SKIP() << "the demo bundle is not built";
    TempDir tmp;
    auto app = testing_support::test_app(tmp.path, testing_support::resource_dir());
    auto state = std::make_shared<SidecarState>();
    shell::manage(app, state);
    launch::LaunchOptions options;
    options.preferred_port = free_port();
    auto port = launch::spawn_sidecar(app, options);
    ASSERT_TRUE(port) << port.error();
    auto logs = launch::sidecar_log_paths(app);
    auto ready = probe::wait_for_ready(*state, std::chrono::seconds(20), logs->second);
    EXPECT_TRUE(ready) << ready.error();
    auto ours = probe::check_server_owns_port(*state, logs->second);
    EXPECT_TRUE(ours) << ours.error();
    state->kill();
}
