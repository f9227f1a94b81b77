#include "hub_discovery/hub_discovery.hpp"

#include "fake_hub.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <pthread.h>

using namespace std::chrono_literals;
using zanfer_hmis_lib::hub_discovery::discover_hubs;
using zanfer_hmis_lib::hub_discovery::discover_hubs_blocking;
using zanfer_hmis_lib::hub_discovery::DiscoveredHub;
using zanfer_hmis_lib::hub_discovery::DiscoveryTarget;
using zanfer_hmis_lib::hub_discovery::listening_time;

namespace {

using Clock = std::chrono::steady_clock;

// A clock for the discovery that moves one step at each reading, that is
// before each receive: a window of n steps lets n - 1 receives in. A step is
// also how long a receive may wait for real, long enough for any reply sent.
struct SteppingClock {
    static constexpr auto step = 60s;
    std::shared_ptr<int> readings = std::make_shared<int>(0);
    Clock::time_point operator()() const { return Clock::time_point{} + (*readings)++ * step; }
    static std::chrono::milliseconds window(int receives) { return (receives + 1) * step; }
};

DiscoveryTarget loopback(const fake_hub::Hub& hub) { return {"127.0.0.1", hub.port}; }

std::unique_ptr<fake_hub::Hub> start_hub(std::vector<fake_hub::Reply> replies) {
    return std::make_unique<fake_hub::Hub>(fake_hub::bound_udp_socket("127.0.0.1", 0), std::move(replies));
}

struct Timed {
    base::Result<std::vector<DiscoveredHub>> outcome;
    Clock::duration took;
};

Timed timed_discovery(std::chrono::milliseconds listen, const DiscoveryTarget& target,
                      const zanfer_hmis_lib::hub_discovery::SteadyNow& now = Clock::now) {
    const auto start = Clock::now();
    auto outcome = discover_hubs_blocking(listen, target, now);
    return {std::move(outcome), Clock::now() - start};
}

std::size_t open_fd_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

std::vector<std::string> hub_ids(const std::vector<DiscoveredHub>& hubs) {
    std::vector<std::string> ids;
    for (const auto& h : hubs) ids.push_back(h.hub_id + " @ " + h.url);
    return ids;
}

// A valid reply padded through its facility name to exactly `size` bytes.
std::string reply_of_size(std::string_view hub_id, std::size_t size) {
    const std::string bare = fake_hub::reply("http://10.0.0.9", hub_id, "");
    return fake_hub::reply("http://10.0.0.9", hub_id, std::string(size - bare.size(), 'x'));
}

} // namespace

TEST(ListeningTime, DefaultAndClamp) {
    const std::pair<std::optional<std::uint64_t>, std::chrono::milliseconds> cases[] = {
        {std::nullopt, 3500ms}, {0, 1ms}, {1, 1ms}, {250, 250ms}, {10000, 10000ms}, {10001, 10000ms},
        {UINT64_MAX, 10000ms},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(listening_time(given), expected);
}

TEST(Discovery, KeepsValidRepliesInArrivalOrderWithoutRepeats) {
    auto hub = start_hub({
        {fake_hub::reply("http://10.0.0.1", "hub-a")},
        {"not json"},
        {R"({"url":"http://10.0.0.2","facility_id":"f","facility_name":"n","hub_id":"no-version"})"},
        {reply_of_size("too-long", 2049)},
        {reply_of_size("valid-start", 2048) + "tail"}, // a reply in its first 2048 bytes, and more
        {reply_of_size("longest", 2048)},
        {fake_hub::reply("http://10.0.0.1", "hub-a", "Second reply")},
        {fake_hub::reply("http://10.0.0.3", "hub-a")},
        {fake_hub::reply("http://10.0.0.1", " hub-a")},
        {fake_hub::reply("http://10.0.0.4", "   ")},
        {fake_hub::reply("HTTPS://10.0.0.5", "caps")},
        {R"(["https://10.0.0.6","fac","Ward","hub-b","1.0"])"},
        {R"({"extra":1,"url":"http://10.0.0.7","facility_id":"","facility_name":"","hub_id":"hub-c","version":""})"},
        {fake_hub::reply("http://10.0.0.8", "late")},
    });
    // The window closes after the thirteenth receive, before the fourteenth reply.
    auto [outcome, took] = timed_discovery(SteppingClock::window(13), loopback(*hub), SteppingClock());
    hub->join();

    EXPECT_EQ(hub->probe, "ZANFER_DISCOVER");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_THAT(hub_ids(*outcome), testing::ElementsAre("hub-a @ http://10.0.0.1", "longest @ http://10.0.0.9",
                                                        "hub-a @ http://10.0.0.3", " hub-a @ http://10.0.0.1",
                                                        "hub-b @ https://10.0.0.6", "hub-c @ http://10.0.0.7"));
    EXPECT_EQ((*outcome)[0].facility_name, "Ward") << "the first of two equal replies wins";
    EXPECT_EQ((*outcome)[4], (DiscoveredHub{"https://10.0.0.6", "fac", "Ward", "hub-b", "1.0"}));
}

TEST(Discovery, NobodyAnsweringIsAnEmptyList) {
    for (const auto listen : {1ms, 200ms}) {
        auto hub = start_hub({});
        auto [outcome, took] = timed_discovery(listen, loopback(*hub));
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_TRUE(outcome->empty());
        // The window ends by the same clock, never by a receive timer that fires early.
        EXPECT_GE(took, listen);
    }
}

TEST(Discovery, SteadyRepliesDoNotStretchTheWindow) {
    constexpr int count = 100;
    std::vector<fake_hub::Reply> trickle;
    for (int i = 0; i < count; ++i)
        trickle.push_back({fake_hub::reply("http://10.0.0.1", "hub-" + std::to_string(i)), i * 25ms});
    auto hub = start_hub(std::move(trickle));
    // A window of ten receives: the replies go on for 2.5 s, but take no more of them.
    SteppingClock clock;
    auto [outcome, took] = timed_discovery(SteppingClock::window(10), loopback(*hub), clock);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*clock.readings, 12) << "the start, ten receives and the end";
    EXPECT_FALSE(outcome->empty());
    EXPECT_LE(outcome->size(), 10u);
}

TEST(Discovery, FloodOfRepliesIsTakenInArrivalOrder) {
    constexpr int count = 10000;
    std::vector<fake_hub::Reply> flood;
    char id[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(id, sizeof id, "hub-%05d", i);
        flood.push_back({fake_hub::reply("http://10.0.0.1", id)});
    }
    auto hub = start_hub(std::move(flood));
    auto [outcome, took] = timed_discovery(1500ms, loopback(*hub));
    hub->join();
    ASSERT_TRUE(outcome) << outcome.error();
    // Loopback may drop some datagrams under such a burst; what arrives keeps its order.
    ASSERT_FALSE(outcome->empty());
    EXPECT_LE(outcome->size(), static_cast<std::size_t>(count));
    for (std::size_t i = 1; i < outcome->size(); ++i)
        ASSERT_LT((*outcome)[i - 1].hub_id, (*outcome)[i].hub_id) << "at " << i;
    EXPECT_GE(took, 1500ms);
}

namespace {

// A discovery of `receives` receives against a loopback hub, whose thread
// gets `signal` again and again until it is over, so that signals find it in
// its receive; with a handler installed for the time of the call.
auto discovery_hit_by(int signal, int handler_flags, int receives, std::vector<fake_hub::Reply> replies) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler_flags;
    struct sigaction previous {};
    EXPECT_EQ(::sigaction(signal, &action, &previous), 0);
    auto hub = start_hub(std::move(replies));
    std::promise<pthread_t> self;
    auto running = std::async(std::launch::async, [&] {
        self.set_value(::pthread_self());
        return timed_discovery(SteppingClock::window(receives), loopback(*hub), SteppingClock());
    });
    const pthread_t discovery_thread = self.get_future().get();
    while (running.wait_for(10ms) != std::future_status::ready) ::pthread_kill(discovery_thread, signal);
    auto outcome = running.get();
    ::sigaction(signal, &previous, nullptr);
    return outcome;
}

} // namespace

TEST(Discovery, InterruptedReceiveFailsAndDropsWhatWasFound) {
    const auto fds_before = open_fd_count();
    // No reply comes: only the signal can end the receive before its minute is up.
    auto [outcome, took] = discovery_hit_by(SIGUSR1, 0, 1, {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Hub discovery receive failed: Interrupted system call (os error 4)");
    EXPECT_EQ(open_fd_count(), fds_before) << "the socket is closed on the way out";
}

TEST(Discovery, AChildProcessEndingDoesNotInterruptIt) {
    // The shell's event loop takes SIGCHLD with a handler; one aimed at the
    // discovery's thread waits until the discovery is over. The second
    // receive waits for its reply while the signals come.
    auto [outcome, took] = discovery_hit_by(
        SIGCHLD, SA_RESTART, 2,
        {{fake_hub::reply("http://10.0.0.1", "hub-a")}, {fake_hub::reply("http://10.0.0.2", "hub-b"), 300ms}});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_THAT(hub_ids(*outcome), testing::ElementsAre("hub-a @ http://10.0.0.1", "hub-b @ http://10.0.0.2"));
}

TEST(Discovery, ProbeThatCannotBeSentIsAnError) {
    const std::pair<DiscoveryTarget, std::string> cases[] = {
        {{"127.0.0.1", 0}, "Could not broadcast hub discovery: Invalid argument (os error 22)"},
        {{"not an address", 19088}, "Could not broadcast hub discovery: invalid socket address"},
    };
    for (const auto& [target, error] : cases) {
        const auto fds_before = open_fd_count();
        auto outcome = discover_hubs_blocking(1000ms, target);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), error);
        EXPECT_EQ(open_fd_count(), fds_before);
    }
}

TEST(Discovery, CommandAnswersFromTheRunTime) {
    auto hub = start_hub({{fake_hub::reply("https://hub.local", "hub-a")}});
    std::promise<std::pair<base::Result<std::vector<DiscoveredHub>>, std::thread::id>> answer;
    discover_hubs(
        300,
        [&](auto outcome) {
            answer.set_value({std::move(outcome), std::this_thread::get_id()});
        },
        loopback(*hub));
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto [outcome, thread] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_THAT(hub_ids(*outcome), testing::ElementsAre("hub-a @ https://hub.local"));
}
