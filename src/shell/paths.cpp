#include "shell/paths.hpp"

#include "base/file.hpp"
#include "shell/child.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shell {
namespace {

// Whether `program` with `args` ran and exited with status 0; its output is dropped.
bool succeeds(std::string program, std::vector<std::string> args) {
    Command cmd;
    cmd.program = std::move(program);
    cmd.args = std::move(args);
    cmd.stdin_ = Stdio::null();
    cmd.stdout_ = Stdio::null();
    cmd.stderr_ = Stdio::null();
    cmd.die_with_parent = true;
    auto child = spawn(cmd);
    if (!child) return false;
    auto status = (*child)->wait();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// dpkg-query reads a search argument that starts with "/" as a path, and as a
// pattern when it holds one of "*[?\": those are escaped.
std::string dpkg_literal(const fs::path& path) {
    std::string out;
    for (char c : path.native()) {
        if (c == '*' || c == '[' || c == '?' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool is_under(const fs::path& path, const fs::path& dir) {
    auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return d == dir.end() && p != path.end();
}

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

base::Result<fs::path> program_file(const Environment& env) {
    const fs::path exe = TRY(launch_exe());
    if (auto appimage = running_appimage(exe, env)) return *appimage;
    return exe;
}

std::string_view bundle_type_name(BundleType type) {
    switch (type) {
    case BundleType::deb: return "deb";
    case BundleType::rpm: return "rpm";
    case BundleType::appimage: return "appimage";
    }
    return "";
}

PackageDatabases system_package_databases() {
    return PackageDatabases{
        .dpkg_owns =
            [](const fs::path& file) {
                return succeeds("dpkg-query", {"--search", dpkg_literal(file)});
            },
        .rpm_owns =
            [](const fs::path& file) {
                return succeeds("rpm", {"--query", "--file", file.native()});
            },
    };
}

std::optional<fs::path> running_appimage(const fs::path& exe, const Environment& env) {
    auto image = env.variable("APPIMAGE");
    auto dir = env.variable("APPDIR");
    if (!image || !dir || !image->starts_with('/') || !dir->starts_with('/')) return std::nullopt;
    std::error_code ec;
    fs::path mount = fs::weakly_canonical(*dir, ec);
    if (ec) mount = fs::path(*dir).lexically_normal();
    if (!is_under(exe.lexically_normal(), mount)) return std::nullopt;
    return fs::path(*image);
}

std::optional<BundleType> bundle_type(const fs::path& exe, const Environment& env, const PackageDatabases& databases) {
    if (running_appimage(exe, env)) return BundleType::appimage;
    if (databases.dpkg_owns(exe)) return BundleType::deb;
    if (databases.rpm_owns(exe)) return BundleType::rpm;
    return std::nullopt;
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
