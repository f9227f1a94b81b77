#include "shell/paths.hpp"

#include "base/file.hpp"

#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace shell {
namespace {

base::Result<fs::path> joined(const base::Result<fs::path>& base, std::string_view leaf) {
    if (!base) return base::fail(base.error());
    return *base / leaf;
}

} // namespace

Environment process_environment() {
    return Environment{
        .variable = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (!value) return std::nullopt;
            return std::string(value);
        },
        .user_home = []() -> std::optional<std::string> {
            const passwd* pw = getpwuid(getuid());
            if (!pw || !pw->pw_dir) return std::nullopt;
            return std::string(pw->pw_dir);
        },
    };
}

base::Result<fs::path> home_dir(const Environment& env) {
    if (auto home = env.variable("HOME"); home && !home->empty()) return fs::path(*home);
    if (auto home = env.user_home(); home && !home->empty()) return fs::path(*home);
    return base::fail("unknown path");
}

base::Result<fs::path> xdg_dir(const Environment& env, const char* variable, std::string_view fallback) {
    if (auto value = env.variable(variable); value && value->starts_with('/')) return fs::path(*value);
    auto home = TRY(home_dir(env));
    return home / fallback;
}

base::Result<fs::path> current_exe() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return base::fail(base::error_code_text(ec));
    return exe;
}

base::Result<fs::path> launch_exe() {
    static const base::Result<fs::path> exe = current_exe();
    return exe;
}

base::Result<std::vector<std::string>> own_args() {
    constexpr std::size_t max_cmdline_bytes = 1 << 20;
    auto cmdline = base::read_file("/proc/self/cmdline", max_cmdline_bytes);
    if (!cmdline) return base::fail("the program's arguments cannot be read: " + base::text(cmdline.error()));
    std::vector<std::string> args;
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        args.emplace_back(rest.substr(0, end)); // a last argument cut off without its end is kept
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return args;
}

std::string current_dir() {
    std::unique_ptr<char, decltype(&std::free)> dir{::getcwd(nullptr, 0), std::free};
    return dir ? dir.get() : "";
}

PathService platform_paths(std::string_view identifier, const Environment& env) {
    PathService p;
#if defined(__APPLE__)
    auto home = home_dir(env);
    auto support = joined(home, "Library/Application Support");
    p.app_data_dir = joined(support, identifier);
    p.app_local_data_dir = p.app_data_dir;
    p.app_config_dir = p.app_data_dir;
    p.app_log_dir = joined(joined(home, "Library/Logs"), identifier);
    p.app_cache_dir = joined(joined(home, "Library/Caches"), identifier);
    auto exe = launch_exe();
    p.resource_dir =
        exe ? base::Result<fs::path>(exe->parent_path().parent_path() / "Resources") : base::fail(exe.error());
#else
    auto data_home = xdg_dir(env, "XDG_DATA_HOME", ".local/share");
    p.app_data_dir = joined(data_home, identifier);
    p.app_local_data_dir = p.app_data_dir;
    p.app_log_dir = joined(p.app_data_dir, "logs");
    p.app_config_dir = joined(xdg_dir(env, "XDG_CONFIG_HOME", ".config"), identifier);
    p.app_cache_dir = joined(xdg_dir(env, "XDG_CACHE_HOME", ".cache"), identifier);
    auto exe = launch_exe();
    p.resource_dir = exe ? base::Result<fs::path>(exe->parent_path()) : base::fail(exe.error());
#endif
    return p;
}

PathService paths_under(const fs::path& root, const fs::path& resource_dir) {
    PathService p;
    p.app_data_dir = root / "data";
    p.app_local_data_dir = root / "data";
    p.app_log_dir = root / "data" / "logs";
    p.app_config_dir = root / "config";
    p.resource_dir = resource_dir;
    p.app_cache_dir = root / "cache";
    return p;
}

} // namespace shell
