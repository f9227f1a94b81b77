#pragma once
// Finding the facility hubs on the local network: one UDP broadcast probe,
// then the replies that arrive before a deadline.
#include "hub_discovery/hub_reply.hpp"
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zanfer_hmis_lib::hub_discovery {

inline constexpr std::uint16_t HUB_DISCOVERY_PORT = 19088;
inline constexpr std::string_view DISCOVERY_PROBE = "ZANFER_DISCOVER";

// Where the probe goes; tests aim it at loopback.
struct DiscoveryTarget {
    std::string address = "255.255.255.255";
    std::uint16_t port = HUB_DISCOVERY_PORT;
};

// The page's time-out in milliseconds: 3500 when none is given, kept within 1..10000.
std::chrono::milliseconds listening_time(std::optional<std::uint64_t> timeout_ms);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// Sends the probe once and collects the accepted hubs, in arrival order and
// without repeats, until `listen` has passed since the send. The clock is
// read once before each receive, which waits at most what is left of the
// window; the window ends when the clock says so. A datagram longer than
// MAX_REPLY_BYTES is ignored. Blocks.
base::Result<std::vector<DiscoveredHub>> discover_hubs_blocking(std::chrono::milliseconds listen,
                                                                const DiscoveryTarget& target = {},
                                                                const SteadyNow& now = steady_now);

using DiscoveryDone = std::function<void(base::Result<std::vector<DiscoveredHub>>)>;

// The command: runs the discovery on the blocking pool and calls `done` with
// its outcome from a worker of the async run time.
void discover_hubs(std::optional<std::uint64_t> timeout_ms, DiscoveryDone done, DiscoveryTarget target = {});

} // namespace zanfer_hmis_lib::hub_discovery
