#pragma once
// The path service: the per-user directories of the application and the
// resource directory that ships beside the program. Each answer may be an
// error text (for example when no home directory is known).
#include "base/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

namespace fs = std::filesystem;

struct PathService {
    base::Result<fs::path> app_data_dir;
    base::Result<fs::path> app_local_data_dir;
    base::Result<fs::path> app_log_dir;
    base::Result<fs::path> app_config_dir;
    base::Result<fs::path> resource_dir;
    base::Result<fs::path> app_cache_dir;
};

// The process environment as the directory lookups read it; tests give their own.
struct Environment {
    // A variable's value; nullopt when it is not set.
    std::function<std::optional<std::string>(const char* name)> variable;
    // The home directory of the user database, where HOME is not set.
    std::function<std::optional<std::string>()> user_home;
};
Environment process_environment();

// HOME, else the user database's home; "unknown path" when neither is known.
base::Result<fs::path> home_dir(const Environment& env);
// An XDG base directory: the variable when it holds an absolute path (a
// relative one is ignored, as the base directory rules say), else `fallback`
// under home.
base::Result<fs::path> xdg_dir(const Environment& env, const char* variable, std::string_view fallback);

// The platform's directories for the application identifier.
// Linux: $XDG_DATA_HOME/<id> (default ~/.local/share/<id>) for data and local
// data, "logs" inside it, $XDG_CONFIG_HOME/<id> for configuration,
// $XDG_CACHE_HOME/<id> (default ~/.cache/<id>) for the cache.
// macOS: ~/Library/Application Support/<id>, ~/Library/Logs/<id>,
// ~/Library/Caches/<id>.
// The resource directory is the folder that holds the executable's real
// file: <prefix>/lib/<name>/ beside <prefix>/bin/<name>, a link to that file
// (../Resources in a macOS bundle).
PathService platform_paths(std::string_view identifier, const Environment& env = process_environment());

// Every directory under one root; for tests and tools.
PathService paths_under(const fs::path& root, const fs::path& resource_dir);

// Real path of the running executable.
base::Result<fs::path> current_exe();
// Real path of the executable as it was at the first call, early in the
// process: the installed program, where a restart finds it, even after an
// update has moved the running file aside.
base::Result<fs::path> launch_exe();

// The file a launch of this program names: the AppImage it runs from (whose
// content is mounted only while it runs), else launch_exe().
base::Result<fs::path> program_file(const Environment& env = process_environment());

// How this copy of the program was installed, as the system tells it.
enum class BundleType { deb, rpm, appimage };
std::string_view bundle_type_name(BundleType type); // "deb", "rpm", "appimage"

// Whether a package database lists a file as installed by one of its packages.
struct PackageDatabases {
    std::function<bool(const fs::path&)> dpkg_owns;
    std::function<bool(const fs::path&)> rpm_owns;
};
// The system's: dpkg-query and rpm asked about the file (false where a tool is missing).
PackageDatabases system_package_databases();

// The AppImage `exe` runs from: APPIMAGE, when the AppImage runtime has
// mounted the program at APPDIR and `exe` lies there. A variable inherited
// from another AppImage names none.
std::optional<fs::path> running_appimage(const fs::path& exe, const Environment& env);
// "appimage" when running from one, else the package database that owns
// `exe`; nothing for a copy installed otherwise (a plain prefix, a build tree).
std::optional<BundleType> bundle_type(const fs::path& exe, const Environment& env, const PackageDatabases& databases);

// This process's arguments as the OS gave them (/proc/self/cmdline), the
// program's own name first; at most 1 MiB of them.
base::Result<std::vector<std::string>> own_args();
// The working directory; empty when it cannot be read.
std::string current_dir();

} // namespace shell
