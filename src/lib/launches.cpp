// A later launch of the program, and the links of its scheme that the system
// asks it to open: both bring the window forward.
#include "lib/app.hpp"

#include "shell/diag.hpp"
#include "shell/json.hpp"
#include "shell/url.hpp"

namespace zanfer_hmis_lib {
namespace {

// Each link parsed and written back by the URL Standard's rules; nothing
// when the payload is no array of texts or any one of them is no URL.
std::optional<std::vector<std::string>> hrefs_of(const std::string& payload) {
    auto parsed = shell::json::parse(payload);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<std::string> hrefs;
    for (const auto& entry : parsed->array) {
        if (!entry.is_string()) return std::nullopt;
        auto url = shell::parse_url(entry.string);
        if (!url) return std::nullopt;
        hrefs.push_back(shell::serialize(*url));
    }
    return hrefs;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ", ";
        out += shell::json::debug_quote(item);
    }
    return out + "]";
}

std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ',';
        shell::json::append_quoted(out, item);
    }
    return out + "]";
}

} // namespace

void bring_main_forward(const shell::AppHandle& app, bool unminimize) {
    auto main = shell::get_window(app, "main");
    if (!main) return;
    (void)shell::show(*main);
    if (unminimize) (void)shell::unminimize(*main);
    (void)shell::set_focus(*main);
}

void handle_second_instance(const shell::AppHandle& app, std::vector<std::string>, std::string) {
    diag::info(diag::lib, "Second instance launch intercepted; focusing main window");
    bring_main_forward(app, true);
}

void handle_deep_link(const shell::AppHandle& app, const std::string& payload) {
    auto hrefs = hrefs_of(payload);
    if (!hrefs) return;
    diag::info(diag::lib, "Deep link opened: {}", debug_list(*hrefs));
    if (!shell::get_window(app, "main")) return;
    bring_main_forward(app, false);
    (void)shell::emit(app, "deep-link", json_list(*hrefs));
}

} // namespace zanfer_hmis_lib
