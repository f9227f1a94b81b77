#include "shell/page_api.hpp"

namespace shell {

namespace {
constexpr std::string_view name_mark = "@NAME@";
} // namespace

std::vector<PageApiScript> page_api_scripts(const AppSettings& settings) {
    std::vector<PageApiScript> scripts;
    if (!settings.global_page_api) return scripts;
    scripts.push_back({"core", std::string(js::core)});
    for (auto name : settings.page_api_services) {
        std::string source(js::service);
        for (auto pos = source.find(name_mark); pos != std::string::npos; pos = source.find(name_mark, pos)) {
            source.replace(pos, name_mark.size(), name);
            pos += name.size();
        }
        scripts.push_back({name, std::move(source)});
    }
    return scripts;
}

} // namespace shell
