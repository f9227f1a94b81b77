#pragma once
// Start at login. On Linux an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<package name>.desktop, runs the program with
// the arguments of the service's settings; on macOS a launch agent,
// ~/Library/LaunchAgents/<identifier>.plist, does the same. The entry is
// written whole (beside, then renamed over) and is ours when its command is
// exactly this program with those arguments.
#include "shell/paths.hpp"
#include "shell/settings.hpp"
#include "shell/shell.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::autostart {

namespace fs = std::filesystem;

enum class Kind {
    desktop_entry, // XDG autostart
    launch_agent,  // launchd property list
};

// How macOS starts the program at login (Linux has the one way, the XDG
// autostart entry).
enum class Launcher {
    launch_agent,
};

// The service's settings, as the program registers the service.
struct Settings {
    Launcher launcher = Launcher::launch_agent;
    std::vector<std::string> args; // given to the program after its path
};
// As the service list records them: `launcher=LaunchAgent args=["--minimized"]`.
std::string settings_text(const Settings& settings);

struct Entry {
    Kind kind = Kind::desktop_entry;
    fs::path dir;             // the autostart folder
    std::string file_name;    // "<package name>.desktop" or "<identifier>.plist"
    std::string identifier;   // the launch agent's Label
    std::string display_name; // the desktop entry's Name
    fs::path program;         // absolute
    std::vector<std::string> args;
};

// Larger entries are not read: they are not ours.
inline constexpr std::size_t max_entry_bytes = 64 * 1024;

// The entry of the platform the program is built for, for `program` with the
// service's settings: its folder from the environment (XDG_CONFIG_HOME, or
// HOME on macOS).
base::Result<Entry> platform_entry(const AppSettings& app, const Settings& settings, const fs::path& program,
                                   const Environment& env = process_environment());

// The command the entry runs, as the session will split it.
std::vector<std::string> command(const Entry& entry);
// The entry's text; an error for a program or argument the entry cannot
// name (a relative path, control characters, invalid UTF-8, "=" in a desktop
// entry's program).
base::Result<std::string> entry_text(const Entry& entry);

base::Result<void> enable(const Entry& entry);
// Removes the entry when it is ours; another program's entry of the same
// name stays.
base::Result<void> disable(const Entry& entry);
// Whether our entry is there and not turned off (Hidden=true, or
// X-GNOME-Autostart-enabled=false, in a desktop entry).
base::Result<bool> is_enabled(const Entry& entry);

// What the service keeps for the page's enable, disable and is_enabled
// (service_autostart.cpp): its settings, and the environment it finds the
// autostart folder and the running program's file in.
struct ServiceConfig {
    Settings settings;
    Environment env;
};
// The start-at-login service for the builder. It never switches the entry on
// or off by itself.
Service service(Settings settings, Environment env = process_environment());

// The Exec value for `argv`: an argument with a reserved character quoted by
// the desktop entry rules ("`$\ escaped within double quotes), "%" doubled,
// and the backslashes escaped again as the string type needs.
base::Result<std::string> exec_value(const std::vector<std::string>& argv);
// The arguments of an Exec value as a session splits them; nullopt for a
// value that is not well formed or holds field codes other than "%%".
std::optional<std::vector<std::string>> parse_exec_value(std::string_view value);

// The keys of a desktop entry's [Desktop Entry] group that tell whether it is
// ours and turned on, read as the session's key file reader (GLib's) reads
// them: blanks before a line, around a key and before a value and a CR at
// its end do not count, and the last value of a repeated key holds.
struct DesktopKeys {
    std::optional<std::string> exec;
    std::optional<std::string> hidden;
    std::optional<std::string> gnome_enabled;
};
DesktopKeys read_desktop_keys(std::string_view text);

} // namespace shell::autostart
