#include "shell/single_instance.hpp"

#include "shell/child.hpp"
#include "support/private_bus.hpp"
#include "support/support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace si = shell::single_instance;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* app_id = "com.zanfer.hmis.test";

// Only a broken run waits this long; nothing passes or fails by it.
constexpr auto hang_guard = 30s;
// For hand-overs that must succeed: far beyond any load.
constexpr auto patient = 20s;

// Reads a child's output line by line.
struct Lines {
    int fd = -1;
    std::string pending;

    // The next line, or nothing at the end of the output (or past the hang guard).
    std::optional<std::string> next() {
        const auto deadline = std::chrono::steady_clock::now() + hang_guard;
        for (;;) {
            if (const auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    }
};

std::string unhex(std::string_view text) {
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); i += 2) // after the leading "x"
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// "hand-over <hex cwd> <hex arg>..." as the probe prints it.
std::optional<si::HandOver> read_hand_over_line(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "hand-over" || !(words >> word)) return std::nullopt;
    si::HandOver h;
    h.cwd = unhex(word);
    while (words >> word) h.args.push_back(unhex(word));
    return h;
}

// Another launch of the program: the probe, on the test's bus.
struct Probe {
    std::shared_ptr<shell::SharedChild> child;
    Lines out;

    Probe(const std::string& bus, std::chrono::milliseconds timeout, bool wait_for_go,
          std::vector<std::string> args = {}, std::optional<fs::path> cwd = {}, std::string id = app_id) {
        shell::Command cmd;
        cmd.program = (testing_support::build_dir() / "tests" / "single_instance_probe").string();
        cmd.args = {id, std::to_string(timeout.count()), wait_for_go ? "1" : "0"};
        cmd.args.insert(cmd.args.end(), args.begin(), args.end());
        cmd.cwd = cwd;
        cmd.env_set = {{"DBUS_SESSION_BUS_ADDRESS", bus}};
        cmd.stdin_ = shell::Stdio::piped();
        cmd.stdout_ = shell::Stdio::piped();
        cmd.die_with_parent = true;
        auto started = shell::spawn(cmd);
        if (!started) throw std::runtime_error("cannot start the probe: " + started.error());
        child = *started;
        out.fd = child->stdout_fd.get();
    }
    ~Probe() {
        child->stdin_fd.reset();
        if (auto running = child->try_wait(); running && !*running) (void)child->kill();
        (void)child->wait();
    }
    void send(std::string_view line) const {
        const std::string text = std::string(line) + "\n";
        ASSERT_EQ(::write(child->stdin_fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string line() { return out.next().value_or("<no line>"); }
    // Closes its input (a primary then quits) and gives its exit status.
    int finish() {
        child->stdin_fd.reset();
        const auto status = child->wait();
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
};

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// A primary in this process whose hand-overs arrive on a context that a
// thread of its own runs, as the program's main loop would.
struct InProcessPrimary {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<si::HandOver> received;
    std::vector<std::thread::id> delivered_on;
    si::Launch launch;

    si::Options options(const std::string& bus) {
        si::Options o;
        o.app_id = app_id;
        o.bus_address = bus;
        o.bus_timeout = patient;
        o.hand_over_timeout = patient;
        o.context = context;
        return o;
    }

    // Claims (or hands over, or runs alone) on `bus`; as primary it starts serving.
    base::Result<si::Role> claim(const si::Options& o, const si::HandOver& own = {}) {
        auto result = si::claim_or_hand_over(o, own, [this](si::HandOver h) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(h));
            delivered_on.push_back(std::this_thread::get_id());
            arrived.notify_all();
        });
        if (!result) return base::fail(result.error());
        launch = std::move(*result);
        if (launch.role == si::Role::primary) run();
        return launch.role;
    }
    void run() {
        thread = std::thread([this] { g_main_loop_run(loop); });
    }
    // Waits for `count` hand-overs in all.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, hang_guard, [&] { return received.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    void stop() {
        if (!thread.joinable()) return;
        GSource* quit = g_idle_source_new(); // runs on the loop even if it has not started yet
        g_source_set_callback(quit, quit_loop, loop, nullptr);
        g_source_attach(quit, context);
        g_source_unref(quit);
        thread.join();
    }
    ~InProcessPrimary() {
        launch.claim.reset();
        stop();
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

class SingleInstance : public ::testing::Test {
protected:
    testing_support::PrivateBus bus;
};

// ---- names and bounds ---------------------------------------------------------------

TEST(SingleInstanceNames, NameAndPathComeFromTheAppId) {
    struct Case {
        const char* app_id;
        const char* name;
        const char* path;
    };
    for (const Case& c :
         {Case{"com.zanfer.hmis", "com.zanfer.hmis.SingleInstance", "/com/zanfer/hmis/SingleInstance"},
          Case{"org.example.my-app", "org.example.my-app.SingleInstance", "/org/example/my_app/SingleInstance"}}) {
        EXPECT_EQ(si::bus_name(c.app_id), c.name);
        EXPECT_EQ(si::object_path(c.app_id), c.path);
    }
}

TEST(SingleInstanceNames, AppIdThatMakesNoBusNameIsAnError) {
    for (const char* bad : {"", "com..zanfer", "com.zanfer/hmis", "9com.zanfer", "com.zanfer.hmis."}) {
        si::Options o;
        o.app_id = bad;
        o.bus_address = "unix:path=/nonexistent/zanfer-bus";
        const auto launch = si::claim_or_hand_over(o, {}, {});
        ASSERT_FALSE(launch) << bad;
        EXPECT_NE(launch.error().find("makes no valid bus name"), std::string::npos) << launch.error();
    }
}

TEST(HandOverLimits, EachBoundIsCheckedInclusively) {
    const si::Limits limits{.max_args = 3, .max_arg_bytes = 10, .max_total_bytes = 25, .max_cwd_bytes = 8};
    struct Case {
        std::vector<std::size_t> args;
        std::size_t cwd;
        const char* error; // nullptr: accepted
    };
    const Case cases[] = {
        {{}, 0, nullptr},
        {{10, 5, 2}, 8, nullptr}, // every bound reached, none passed
        {{1, 1, 1, 1}, 0, "too many arguments (4, at most 3)"},
        {{2, 11}, 0, "argument 2 is too long (11 bytes, at most 10)"},
        {{}, 9, "the working directory is too long (9 bytes, at most 8)"},
        {{10, 10}, 6, "the hand-over is too large (26 bytes, at most 25)"},
    };
    for (const Case& c : cases) {
        const auto checked = si::check_limits(c.args, c.cwd, limits);
        if (!c.error) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.error;
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

// ---- no bus ----------------------------------------------------------------------------

TEST(SingleInstanceWithoutBus, LaunchRunsAlone) {
    testing_support::TempDir dir;
    // A socket that takes the connection and never says a word.
    const fs::path silent = dir.path / "silent";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(silent.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, silent.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> addresses[] = {
        std::nullopt, // from the environment, where there is none
        "",
        "unix:path=" + (dir.path / "nobody-listens").string(),
        "this is no address",
        "unix:path=" + silent.string(),
    };
    for (const auto& address : addresses) {
        si::Options o;
        o.app_id = app_id;
        o.bus_address = address;
        o.bus_timeout = 200ms;
        bool called = false;
        const auto launch = si::claim_or_hand_over(o, {{"a"}, "/"}, [&](si::HandOver) { called = true; });
        ASSERT_TRUE(launch) << launch.error();
        EXPECT_EQ(launch->role, si::Role::alone) << address.value_or("<environment>");
        EXPECT_FALSE(launch->claim);
        EXPECT_FALSE(launch->reason.empty());
        EXPECT_FALSE(called);
    }
    ::close(listener);
}

// ---- on a bus -------------------------------------------------------------------------

TEST_F(SingleInstance, LaterLaunchHandsOverItsArgumentsAndDirectoryExactly) {
    InProcessPrimary primary;
    const auto role = primary.claim(primary.options(bus.address));
    ASSERT_TRUE(role) << role.error();
    ASSERT_EQ(*role, si::Role::primary);

    testing_support::TempDir dir;
    const fs::path cwd = fs::canonical(dir.path) / "a folder with spaces ü"; // as getcwd gives it
    fs::create_directories(cwd);
    const std::vector<std::string> args = {"zanfer://open/patient?id=7", "",        "two  words", "ünïcödé 😀",
                                           "\xff\xfe not UTF-8",         "--flag=x"};
    Probe later(bus.address, patient, false, args, cwd);
    EXPECT_EQ(later.line(), "handed over");
    EXPECT_EQ(later.finish(), 0);

    ASSERT_TRUE(primary.wait_for(1));
    std::lock_guard lock(primary.mutex);
    ASSERT_EQ(primary.received.size(), 1u);
    EXPECT_EQ(primary.received[0].args, args);
    EXPECT_EQ(primary.received[0].cwd, cwd.string());
    EXPECT_EQ(primary.delivered_on[0], primary.thread.get_id()) << "delivered on the primary's own context";
}

TEST_F(SingleInstance, LaunchesStartedAtOnceEndWithOnePrimary) {
    for (int round = 0; round < 5; ++round) {
        const std::string id = std::string(app_id) + ".race" + std::to_string(round);
        Probe first(bus.address, patient, true, {"first"}, std::nullopt, id);
        Probe second(bus.address, patient, true, {"second"}, std::nullopt, id);
        first.send("go");
        second.send("go");
        const std::string roles[] = {first.line(), second.line()};
        const int primary = roles[0] == "primary" ? 0 : roles[1] == "primary" ? 1 : -1;
        ASSERT_NE(primary, -1) << roles[0] << " / " << roles[1];
        EXPECT_EQ(roles[1 - primary], "handed over");
        Probe& winner = primary == 0 ? first : second;
        const auto got = read_hand_over_line(winner.line());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->args, std::vector<std::string>{primary == 0 ? "second" : "first"});
    }
}

TEST_F(SingleInstance, FrozenPrimaryIsPassedOverAfterTheTimeLimit) {
    Probe frozen(bus.address, patient, false);
    ASSERT_EQ(frozen.line(), "primary");
    ASSERT_EQ(::kill(frozen.child->pid, SIGSTOP), 0);

    si::Options o;
    o.app_id = app_id;
    o.bus_address = bus.address;
    o.bus_timeout = patient;
    o.hand_over_timeout = 300ms;
    const auto launch = si::claim_or_hand_over(o, {{"x"}, "/"}, {});
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->role, si::Role::alone);
    EXPECT_NE(launch->reason.find("did not answer within 300 ms"), std::string::npos) << launch->reason;
    ::kill(frozen.child->pid, SIGKILL);
}

TEST_F(SingleInstance, ReleasedNameGoesToTheNextLaunch) {
    {
        InProcessPrimary primary;
        ASSERT_EQ(primary.claim(primary.options(bus.address)).value_or(si::Role::alone), si::Role::primary);
        ASSERT_TRUE(si::release(*primary.launch.claim));
        EXPECT_TRUE(si::release(*primary.launch.claim)) << "a second release is harmless";

        Probe next(bus.address, patient, false, {"after release"});
        EXPECT_EQ(next.line(), "primary");
        next.send("release");
        EXPECT_EQ(next.line(), "released");
        EXPECT_EQ(next.finish(), 0);
        EXPECT_EQ(primary.count(), 0u);
    }
    // A restart in the same process claims again.
    InProcessPrimary restarted;
    EXPECT_EQ(restarted.claim(restarted.options(bus.address)).value_or(si::Role::alone), si::Role::primary);
}

TEST_F(SingleInstance, HandOverArrivingDuringReleaseIsNotDeliveredAndTheLaunchClaims) {
    InProcessPrimary primary;
    si::Options o = primary.options(bus.address);
    auto launch = si::claim_or_hand_over(o, {}, [&](si::HandOver) { primary.received.emplace_back(); });
    ASSERT_TRUE(launch && launch->role == si::Role::primary);

    // The primary's loop does not run: the hand-over waits in its context.
    Probe later(bus.address, patient, false, {"late"});
    const auto deadline = std::chrono::steady_clock::now() + hang_guard;
    while (!g_main_context_pending(primary.context) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(g_main_context_pending(primary.context));

    ASSERT_TRUE(si::release(*launch->claim));
    while (g_main_context_iteration(primary.context, FALSE)) {}
    EXPECT_EQ(later.line(), "primary");
    EXPECT_TRUE(primary.received.empty());
}

TEST_F(SingleInstance, OversizedHandOverIsRefusedAndNeverDelivered) {
    testing_support::TempDir dir;
    const fs::path root = fs::canonical(dir.path); // as getcwd gives it
    InProcessPrimary primary;
    si::Options o = primary.options(bus.address);
    const std::size_t cwd_size = root.string().size();
    o.limits = {.max_args = 2, .max_arg_bytes = 8, .max_total_bytes = cwd_size + 12, .max_cwd_bytes = cwd_size};
    ASSERT_EQ(primary.claim(o).value_or(si::Role::alone), si::Role::primary);

    struct Case {
        std::vector<std::string> args;
        fs::path cwd;
        const char* error;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, root, "too many arguments (3, at most 2)"},
        {{"123456789"}, root, "argument 1 is too long (9 bytes, at most 8)"},
        {{"12345678", "12345"}, root, "the hand-over is too large"},
        {{}, root / "deeper", "the working directory is too long"},
    };
    fs::create_directories(root / "deeper");
    for (const Case& c : cases) {
        Probe later(bus.address, patient, false, c.args, c.cwd);
        const std::string line = later.line();
        EXPECT_TRUE(line.starts_with("error: the running copy refused the hand-over: ")) << line;
        EXPECT_NE(line.find(c.error), std::string::npos) << line;
        EXPECT_NE(later.finish(), 0);
    }
    EXPECT_EQ(primary.count(), 0u);

    // Still serving: a hand-over within the bounds arrives.
    Probe fitting(bus.address, patient, false, {"12345678", "1234"}, root);
    EXPECT_EQ(fitting.line(), "handed over");
    ASSERT_TRUE(primary.wait_for(1));
    std::lock_guard lock(primary.mutex);
    EXPECT_EQ(primary.received[0].args, (std::vector<std::string>{"12345678", "1234"}));
}

TEST_F(SingleInstance, ContextRunningOnAnotherThreadIsAnError) {
    InProcessPrimary busy;
    busy.run();
    const auto deadline = std::chrono::steady_clock::now() + hang_guard;
    while (!g_main_loop_is_running(busy.loop) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const auto launch = si::claim_or_hand_over(busy.options(bus.address), {}, {});
    ASSERT_FALSE(launch);
    EXPECT_NE(launch.error().find("running on another thread"), std::string::npos) << launch.error();
}

} // namespace
