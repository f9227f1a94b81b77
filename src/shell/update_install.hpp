#pragma once
// Installing an update package in place of the running program, and going
// back to the previous version when the new one cannot start.
//
// The unit an update replaces is the program folder <prefix>/lib/<name>/: the
// real binary and every resource, and nothing of another program
// (<prefix>/bin/<name> is a symbolic link into it). A shared prefix such as
// /usr/local is never touched. Beside the program folder, on the same file
// system, lies the swap folder .<name>.swap: the staging folder while a
// package is unpacked and, once the two are exchanged, the previous version.
// Which of the two it is says the trial marker, .update-trial in the program
// folder: it is staged with the new version, so the one atomic exchange makes
// the new version current and its trial pending at once, and it goes when the
// new version has reached its login page.
//
//   no marker in the program folder: the swap folder is a leftover (a staging
//     folder of an install that did not finish, or a confirmed previous
//     version) and the next start removes it;
//   a marker: the swap folder is the previous version, kept for going back.
#include "base/fd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::update_install {

namespace fs = std::filesystem;

inline constexpr std::string_view trial_marker = ".update-trial";
// Starts of a new version that did not reach the login page, after which the
// previous version is swapped back.
inline constexpr int max_failed_starts = 2;

struct Layout {
    fs::path lib_dir; // <prefix>/lib
    std::string name; // the program's name: the folder's and the binary's

    fs::path program_dir() const { return lib_dir / name; }
    fs::path swap_dir() const { return lib_dir / swap_name(); }
    fs::path executable() const { return program_dir() / name; }
    std::string swap_name() const { return "." + name + ".swap"; }
};

// The layout of the program whose real path is `exe`: <prefix>/lib/<name>/<name>.
// Any other place is refused with a text that says where the program must be.
base::Result<Layout> layout_of(const fs::path& exe, std::string_view name);

// An install under way: the update lock on the lib folder and the empty
// staging folder. Dropping it before the swap removes the staging folder.
struct Staging {
    Layout layout;
    base::Fd lib; // the lib folder, locked (flock) while the staging lives
    bool swapped = false;

    Staging() = default;
    Staging(Staging&&) = default;
    Staging& operator=(Staging&&) = default;
    ~Staging();
};

// Checks that the program folder can be replaced and makes an empty staging
// folder beside it: before anything is downloaded, so that a refusal costs
// nothing. Errors say why: another update under way, an update not yet
// started once, or "the installation folder {} is not writable: {}".
base::Result<Staging> begin(const Layout& layout);

// Unpacks the package (a .tar.gz of the program folder's content) into the
// staging folder, checks that it holds the program, stages the trial marker,
// flushes every file and folder to disk, and exchanges the program folder
// with it atomically. Any failure before the exchange leaves the installed
// version as it was.
base::Result<void> install(Staging& staging, const fs::path& package);

// What the start of the program has to do about an update.
enum class StartAction {
    run,          // go on
    run_previous, // the previous version was swapped back: run its program instead
};

struct StartCheck {
    StartAction action = StartAction::run;
    std::vector<std::string> notes; // what was done, for the log
};

// Run first thing at every start. Removes a leftover swap folder; for a new
// version still on trial counts this start, and once it has failed to reach
// the login page `max_failed` times in a row swaps the previous version back.
// Touches nothing while another copy holds the update lock.
base::Result<StartCheck> check_at_start(const Layout& layout, int max_failed = max_failed_starts);

// The new version reached its login page: the trial marker and the previous
// version go. Nothing to do outside a trial.
base::Result<void> confirm_start(const Layout& layout);

// The trial marker's count of starts, when there is a marker.
base::Result<std::optional<int>> trial_starts(const Layout& layout);

// Replaces this process with `program`, given this process's own arguments
// (read from /proc/self/cmdline). Returns only on failure.
base::Result<void> exec_with_own_args(const fs::path& program);

} // namespace shell::update_install
