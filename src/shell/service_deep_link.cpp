// The deep-link service: links of the application's schemes that the system
// asks the program to open. The launch that became the program keeps its own
// (get_current); a later launch's come through the single-instance hand-over
// and are raised as the event "deep-link://new-url".
#include "base/unicode.hpp"
#include "shell/deep_link.hpp"
#include "shell/diag.hpp"
#include "shell/service_commands.hpp"
#include "shell/service_state.hpp"
#include "shell/url.hpp"

namespace shell {
namespace {

// The links among a launch's arguments; the first argument is the program's.
std::vector<std::string> links_of(const DeepLinks& d, const std::vector<std::string>& args) {
    if (args.size() < 2) return {};
    return deep_link_args(std::span(args).subspan(1), d.schemes);
}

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

base::Result<void> deep_link_setup(AppHandle& app) {
    DeepLinks d;
    for (auto scheme : app.settings().deep_link_schemes) d.schemes.emplace_back(scheme);
    if (auto args = own_args()) d.current = links_of(d, *args);
    app.core->services->deep_links = std::move(d);
    return {};
}

void raise_deep_links(const AppHandle& app, const std::vector<std::string>& args) {
    const auto& d = app.core->services->deep_links;
    if (!d) return;
    auto links = links_of(*d, args);
    if (links.empty()) return;
    std::string payload = "[";
    for (const auto& link : links) {
        if (payload.size() > 1) payload += ',';
        // Arguments are bytes; the event carries text.
        json::append_quoted(payload, text::from_utf8_lossy(link));
    }
    payload += ']';
    if (auto raised = emit(app, deep_link_event, std::move(payload)); !raised)
        diag::warn(diag::lib, "Deep links of a later launch were dropped: {}", raised.error());
}

} // namespace shell
