// The probe on the real broadcast address, sent only inside a pair of network
// namespaces that this test makes and joins with a veth link.
#include "hub_discovery/hub_discovery.hpp"

#include "fake_hub.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sched.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using zanfer_hmis_lib::hub_discovery::discover_hubs_blocking;
using zanfer_hmis_lib::hub_discovery::DiscoveredHub;

namespace {

bool run_ip(std::vector<std::string> args) { return testing_support::run_quietly("ip", std::move(args)); }

// Two namespaces, "hub" and "client", joined by a veth pair on 10.213.7.0/24.
// The client's default route goes over the link, so a limited broadcast
// leaves through it. Nothing is configured in this process's own namespace.
struct NamespacePair {
    std::string hub, client, hub_link, client_link;
    bool ready = false;

    NamespacePair() {
        const std::string id = std::to_string(::getpid());
        hub = "zanfer-hub-" + id;
        client = "zanfer-client-" + id;
        hub_link = "zh" + id;
        client_link = "zc" + id;
        ready = run_ip({"netns", "add", hub}) && run_ip({"netns", "add", client}) &&
                run_ip({"link", "add", hub_link, "type", "veth", "peer", "name", client_link}) &&
                run_ip({"link", "set", hub_link, "netns", hub}) &&
                run_ip({"link", "set", client_link, "netns", client}) &&
                run_ip({"-n", hub, "addr", "add", "10.213.7.1/24", "dev", hub_link}) &&
                run_ip({"-n", client, "addr", "add", "10.213.7.2/24", "dev", client_link}) &&
                run_ip({"-n", hub, "link", "set", hub_link, "up"}) &&
                run_ip({"-n", client, "link", "set", client_link, "up"}) &&
                run_ip({"-n", client, "route", "add", "default", "dev", client_link});
    }
    ~NamespacePair() {
        run_ip({"netns", "del", hub});
        run_ip({"netns", "del", client});
        run_ip({"link", "del", hub_link}); // only there if the move into the namespace failed
    }
};

// Moves the calling thread into the named network namespace and checks that
// it got there, so that nothing is ever sent from our own namespace.
bool enter_namespace(const std::string& name) {
    const std::string path = "/var/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const int entered = ::setns(fd, CLONE_NEWNET);
    ::close(fd);
    struct stat wanted {
    }, current{};
    return entered == 0 && ::stat(path.c_str(), &wanted) == 0 && ::stat("/proc/thread-self/ns/net", &current) == 0 &&
           wanted.st_dev == current.st_dev && wanted.st_ino == current.st_ino;
}

// Runs `job` on a thread of its own that lives in the namespace.
template <class F>
auto in_namespace(const std::string& name, F job) -> std::optional<decltype(job())> {
    std::promise<std::optional<decltype(job())>> result;
    std::thread([&] {
        if (!enter_namespace(name)) return result.set_value(std::nullopt);
        result.set_value(job());
    }).join();
    return result.get_future().get();
}

} // namespace

TEST(DiscoveryBroadcast, ProbeReachesHubInAnotherNamespaceAndReplyComesBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
    NamespacePair namespaces;
    if (!namespaces.ready)
        GTEST_SKIP() << "network namespaces with a veth link cannot be made here (ip netns add failed)";

    auto hub_socket = in_namespace(namespaces.hub, [] { return fake_hub::bound_udp_socket("0.0.0.0", 19088); });
    ASSERT_TRUE(hub_socket) << "could not enter the hub's namespace";
    const std::string answer = fake_hub::reply("http://10.213.7.1:4000", "hub-ns", "Ward B", "3.1.0");
    fake_hub::Hub hub(*hub_socket, {{answer}});

    auto outcome = in_namespace(namespaces.client, [] { return discover_hubs_blocking(1500ms); });
    hub.join();
    ASSERT_TRUE(outcome) << "could not enter the client's namespace";
    EXPECT_EQ(hub.probe, "ZANFER_DISCOVER");
    EXPECT_EQ(hub.probe_destination, "255.255.255.255");
    ASSERT_TRUE(*outcome) << outcome->error();
    EXPECT_EQ(**outcome, (std::vector<DiscoveredHub>{{"http://10.213.7.1:4000", "fac", "Ward B", "hub-ns", "3.1.0"}}));
}
