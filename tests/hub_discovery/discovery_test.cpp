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

// Generous: only a discovery that overstays its window by far fails.
constexpr auto margin = 1000ms;

DiscoveryTarget loopback(const fake_hub::Hub& hub) { return {"127.0.0.1", hub.port}; }

std::unique_ptr<fake_hub::Hub> start_hub(std::vector<fake_hub::Reply> replies) {
    return std::make_unique<fake_hub::Hub>(fake_hub::bound_udp_socket("127.0.0.1", 0), std::move(replies));
}

struct Timed {
    base::Result<std::vector<DiscoveredHub>> outcome;
    Clock::duration took;
};

Timed timed_discovery(std::chrono::milliseconds listen, const DiscoveryTarget& target) {
    const auto start = Clock::now();
    auto outcome = discover_hubs_blocking(listen, target);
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
    const auto listen = 700ms;
    auto hub = start_hub({
        {fake_hub::reply("http://10.0.0.1", "hub-a")},
        {"not json"},
        {R"({"url":"http://10.0.0.2","facility_id":"f","facility_name":"n","hub_id":"no-version"})"},
        {reply_of_size("too-long", 2049)},
        {reply_of_size("longest", 2048)},
        {fake_hub::reply("http://10.0.0.1", "hub-a", "Second reply")},
        {fake_hub::reply("http://10.0.0.3", "hub-a")},
        {fake_hub::reply("http://10.0.0.1", " hub-a")},
        {fake_hub::reply("http://10.0.0.4", "   ")},
        {fake_hub::reply("HTTPS://10.0.0.5", "caps")},
        {R"(["https://10.0.0.6","fac","Ward","hub-b","1.0"])"},
        {R"({"extra":1,"url":"http://10.0.0.7","facility_id":"","facility_name":"","hub_id":"hub-c","version":""})"},
        {fake_hub::reply("http://10.0.0.8", "late"), listen + 400ms},
    });
    auto [outcome, took] = timed_discovery(listen, loopback(*hub));
    hub->join();

    EXPECT_EQ(hub->probe, "ZANFER_DISCOVER");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_THAT(hub_ids(*outcome), testing::ElementsAre("hub-a @ http://10.0.0.1", "longest @ http://10.0.0.9",
                                                        "hub-a @ http://10.0.0.3", " hub-a @ http://10.0.0.1",
                                                        "hub-b @ https://10.0.0.6", "hub-c @ http://10.0.0.7"));
    EXPECT_EQ((*outcome)[0].facility_name, "Ward") << "the first of two equal replies wins";
    EXPECT_EQ((*outcome)[4], (DiscoveredHub{"https://10.0.0.6", "fac", "Ward", "hub-b", "1.0"}));
    EXPECT_GE(took, listen);
    EXPECT_LT(took, listen + margin);
}

TEST(Discovery, NobodyAnsweringIsAnEmptyList) {
    for (const auto listen : {1ms, 200ms}) {
        auto hub = start_hub({});
        auto [outcome, took] = timed_discovery(listen, loopback(*hub));
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_TRUE(outcome->empty());
        EXPECT_GE(took, listen);
        EXPECT_LT(took, listen + margin);
    }
}

TEST(Discovery, SteadyRepliesDoNotStretchTheWindow) {
    constexpr int count = 100;
    std::vector<fake_hub::Reply> trickle;
    for (int i = 0; i < count; ++i)
        trickle.push_back({fake_hub::reply("http://10.0.0.1", "hub-" + std::to_string(i)), i * 25ms});
    auto hub = start_hub(std::move(trickle));
    auto [outcome, took] = timed_discovery(300ms, loopback(*hub));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->empty());
    EXPECT_LT(outcome->size(), static_cast<std::size_t>(count));
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 300ms + margin) << "the replies went on for 2.5 s";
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
    EXPECT_LT(took, 1500ms + margin);
}

namespace {

// A discovery against a loopback hub whose thread gets `signal` 300 ms in,
// with a handler installed for the time of the call.
auto discovery_hit_by(int signal, int handler_flags, std::chrono::milliseconds listen) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler_flags;
    struct sigaction previous {};
    EXPECT_EQ(::sigaction(signal, &action, &previous), 0);
    auto hub = start_hub({{fake_hub::reply("http://10.0.0.1", "hub-a")}});
    std::promise<pthread_t> self;
    auto running = std::async(std::launch::async, [&] {
        self.set_value(::pthread_self());
        return timed_discovery(listen, loopback(*hub));
    });
    const pthread_t discovery_thread = self.get_future().get();
    std::this_thread::sleep_for(300ms);
    ::pthread_kill(discovery_thread, signal);
    auto outcome = running.get();
    ::sigaction(signal, &previous, nullptr);
    return outcome;
}

} // namespace

TEST(Discovery, InterruptedReceiveFailsAndDropsWhatWasFound) {
    const auto fds_before = open_fd_count();
    auto [outcome, took] = discovery_hit_by(SIGUSR1, 0, 5000ms);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Hub discovery receive failed: Interrupted system call (os error 4)");
    EXPECT_LT(took, 3000ms);
    EXPECT_EQ(open_fd_count(), fds_before) << "the socket is closed on the way out";
}

TEST(Discovery, AChildProcessEndingDoesNotInterruptIt) {
    // The shell's event loop takes SIGCHLD with a handler; one aimed at the
    // discovery's thread waits until the discovery is over.
    auto [outcome, took] = discovery_hit_by(SIGCHLD, SA_RESTART, 800ms);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->size(), 1u);
    EXPECT_EQ((*outcome)[0].hub_id, "hub-a");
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
