// Fuzzes the discovery reply reader with arbitrary datagrams. Besides not
// crashing: an accepted reply written back as JSON (object or array form)
// reads back equal, and the lossy UTF-8 decoder used on tool output always
// yields valid UTF-8 and leaves valid text as it is.
#include "fuzz_support.hpp"
#include "hub_discovery/hub_reply.hpp"
#include "shell/json.hpp"
#include "base/unicode.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using zanfer_hmis_lib::hub_discovery::DiscoveredHub;

namespace {

using fuzz::require;

std::string array_form(const DiscoveredHub& h) {
    std::string out = "[";
    for (const std::string* field : {&h.url, &h.facility_id, &h.facility_name, &h.hub_id, &h.version}) {
        if (out.size() > 1) out.push_back(',');
        shell::json::append_quoted(out, *field);
    }
    return out + "]";
}

void check_reply(std::string_view payload) {
    const auto hub = zanfer_hmis_lib::hub_discovery::read_hub_reply(payload);
    if (!hub) return;
    (void)zanfer_hmis_lib::hub_discovery::is_acceptable_hub(*hub);
    const std::string list = zanfer_hmis_lib::hub_discovery::hubs_json({*hub});
    require(list.front() == '[' && list.back() == ']');
    const auto object_again =
        zanfer_hmis_lib::hub_discovery::read_hub_reply(std::string_view(list).substr(1, list.size() - 2));
    require(object_again && *object_again == *hub);
    const auto array_again = zanfer_hmis_lib::hub_discovery::read_hub_reply(array_form(*hub));
    require(array_again && *array_again == *hub);
}

void check_lossy(std::string_view bytes) {
    const std::string text = text::from_utf8_lossy(bytes);
    const auto parsed = shell::json::parse(shell::json::quote(text)); // the reader refuses invalid UTF-8
    require(parsed && parsed->string == text);
    require(text::from_utf8_lossy(text) == text);
    const std::string_view trimmed = text::trim_white_space(text);
    require(text::trim_white_space(trimmed) == trimmed);
    require(text::first_word(text).size() <= trimmed.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_reply(input);
    check_lossy(input);
    return 0;
}
