// The deep-link service: links of the application's schemes that the system
// asks the program to open. The launch that became the program keeps its own
// (get_current); a later launch's come through the single-instance hand-over
// and are raised as the event "deep-link://new-url".
#include "shell/deep_link.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"
#include "shell/url.hpp"

namespace shell {
namespace {

// The links that parse, written back as the URL Standard does; null for none.
std::string hrefs_or_null(const std::vector<std::string>& links) {
    std::string out;
    for (const auto& link : links) {
        auto url = parse_url(link);
        if (!url) continue;
        out += out.empty() ? '[' : ',';
        json::append_quoted(out, serialize(*url));
    }
    return out.empty() ? "null" : out + "]";
}

services::Answer get_current_command(const services::Call& call) {
    const auto& links = call.invoke.app.core->services->deep_links;
    return services::json_answer(links ? hrefs_or_null(links->current) : "null");
}

constexpr services::Binding bindings[] = {
    {"plugin:deep-link|get_current", services::RunOn::ui_thread, get_current_command},
};

} // namespace

std::span<const services::Binding> services::deep_link_bindings() { return bindings; }

} // namespace shell
