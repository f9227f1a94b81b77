#include "hub_discovery/hub_reply.hpp"

#include "shell/json.hpp"
#include "base/unicode.hpp"

#include <array>

namespace zanfer_hmis_lib::hub_discovery {
namespace {

struct Field {
    std::string_view key;
    std::string DiscoveredHub::*member;
};

// The reply's keys, in the order of the array form and of the JSON we write.
constexpr std::array<Field, 5> fields{{
    {"url", &DiscoveredHub::url},
    {"facility_id", &DiscoveredHub::facility_id},
    {"facility_name", &DiscoveredHub::facility_name},
    {"hub_id", &DiscoveredHub::hub_id},
    {"version", &DiscoveredHub::version},
}};

std::optional<DiscoveredHub> hub_from_object(const shell::json::Value& object) {
    DiscoveredHub hub;
    std::array<bool, fields.size()> seen{};
    for (const auto& m : object.object) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (m.key != fields[i].key) continue;
            if (seen[i] || !m.value.is_string()) return std::nullopt;
            seen[i] = true;
            hub.*fields[i].member = m.value.string;
        }
    }
    for (bool s : seen)
        if (!s) return std::nullopt;
    return hub;
}

std::optional<DiscoveredHub> hub_from_array(const shell::json::Value& array) {
    if (array.array.size() != fields.size()) return std::nullopt;
    DiscoveredHub hub;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!array.array[i].is_string()) return std::nullopt;
        hub.*fields[i].member = array.array[i].string;
    }
    return hub;
}

} // namespace

std::optional<DiscoveredHub> read_hub_reply(std::string_view payload) {
    auto value = shell::json::parse(payload);
    if (!value) return std::nullopt;
    if (value->is_object()) return hub_from_object(*value);
    if (value->is_array()) return hub_from_array(*value);
    return std::nullopt;
}

bool is_acceptable_hub(const DiscoveredHub& hub) {
    return !text::trim_white_space(hub.hub_id).empty() &&
           (hub.url.starts_with("http://") || hub.url.starts_with("https://"));
}

std::string hubs_json(const std::vector<DiscoveredHub>& hubs) {
    std::string out = "[";
    for (const auto& hub : hubs) {
        if (out.size() > 1) out.push_back(',');
        char sep = '{';
        for (const auto& f : fields) {
            out.push_back(sep);
            sep = ',';
            shell::json::append_quoted(out, f.key);
            out.push_back(':');
            shell::json::append_quoted(out, hub.*f.member);
        }
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

} // namespace zanfer_hmis_lib::hub_discovery
