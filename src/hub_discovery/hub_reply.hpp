#pragma once
// What a hub says about itself in its discovery reply, and how the shell
// reads it, tests it and writes the list back for the page. Pure: no sockets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfer_hmis_lib::hub_discovery {

// One hub, with its fields exactly as received.
struct DiscoveredHub {
    std::string url;
    std::string facility_id;
    std::string facility_name;
    std::string hub_id;
    std::string version;

    bool operator==(const DiscoveredHub&) const = default;
};

// The largest reply read; a longer datagram is ignored whole.
inline constexpr std::size_t MAX_REPLY_BYTES = 2048;

// Reads one reply: a JSON object with the five keys as strings (each once,
// other keys ignored), or an array of exactly five strings in field order.
// Anything else is not a reply.
std::optional<DiscoveredHub> read_hub_reply(std::string_view payload);

// A hub is kept only with a non-blank `hub_id` and an http(s) `url`.
bool is_acceptable_hub(const DiscoveredHub& hub);

// Compact JSON array of hub objects, keys in field order.
std::string hubs_json(const std::vector<DiscoveredHub>& hubs);

} // namespace zanfer_hmis_lib::hub_discovery
