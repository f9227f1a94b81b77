#pragma once
// The self-update service: asks the update feed for a newer version, and
// downloads, verifies and installs it in place of the running program
// (update_install.hpp). It takes the feed address, the public key, the
// version and the program's name from the application's settings and nothing
// else; its bounds and time-outs are its own.
//
// Downloading hashes the package as it comes and keeps it in an unnamed file
// beside the program folder; nothing is unpacked before the signature and the
// trusted comment verify against the built-in key.
#include "base/fd.hpp"
#include "base/result.hpp"
#include "shell/curl_http.hpp"
#include "shell/minisign.hpp"
#include "shell/semver.hpp"
#include "shell/shell.hpp"
#include "shell/update_feed.hpp"
#include "shell/update_install.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell::self_update {

// Bounds of the feed's answer and of the package, as the service sets them.
http::Options feed_http_options();
http::Options package_http_options();

struct Config {
    std::vector<std::string> endpoints; // tried in order until one answers
    std::string public_key;             // base64 of the minisign public key file
    std::string current_version;
    std::string name; // the program's name (its folder and binary)
    std::string platform = std::string(update_feed::this_platform());
    http::Options feed_http = feed_http_options();
    http::Options package_http = package_http_options();
    // The installation to replace; unset: the one the running program was started from.
    std::optional<update_install::Layout> layout;
};

struct Updater {
    Config config;
    minisign::PublicKey key;
    semver::Version current;
};

using Update = update_feed::Update;

// The service for the application's settings. Fails when they hold no feed
// address, a malformed key or a version that is no semantic version.
base::Result<Updater> updater(const AppHandle& app);
base::Result<Updater> make_updater(Config config);

// Nothing when the feed offers no newer version.
base::Result<std::optional<Update>> check(const Updater& updater);

// Each received piece: its length and the package's length when announced.
using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
using OnFinished = std::function<void()>;

// Checks that the installation can be replaced, downloads the package,
// verifies it and installs it, holding the update lock throughout. Errors:
// "Download request failed with status: {}" for an answer outside 200-299,
// and texts that say which check failed (not signed by the built-in key,
// signature, trusted comment, cut short) or why the installation was refused.
base::Result<void> download_and_install(const Updater& updater, const Update& update, const OnChunk& on_chunk,
                                        const OnFinished& on_finished);

// A package that download verified, kept for install: an unnamed file that
// only this process holds, and from verification on no longer writable, so
// what is installed is what was verified.
struct Package {
    base::Fd file; // read-only
};

// The two halves of download_and_install, each under the update lock, for an
// install that comes later. The installation is checked before anything is
// downloaded, as for an install; the errors are download_and_install's.
base::Result<Package> download(const Updater& updater, const Update& update, const OnChunk& on_chunk,
                               const OnFinished& on_finished);
base::Result<void> install(const Updater& updater, const Package& package);

// ---- the page's updates ------------------------------------------------------------
// What a check offered the page, kept as a resource until the page closes it:
// the update, the updater that found it, and the package once download has
// verified it.
struct Offer {
    Updater updater;
    Update update;
    std::mutex mutex;
    std::shared_ptr<const Package> package; // under the mutex
};

// A download's progress at a bounded rate: the first piece is reported at
// once, then at most one report every `every`, each with the pieces since
// the last one added up.
struct ProgressPace {
    std::chrono::milliseconds every{100};
    std::optional<std::chrono::steady_clock::time_point> last;
    std::uint64_t pending = 0;
};
// Adds a piece; the length to report now, or nothing yet.
std::optional<std::uint64_t> pace(ProgressPace& p, std::size_t length, std::chrono::steady_clock::time_point now);
// What is left to report when the download has ended.
std::optional<std::uint64_t> rest(ProgressPace& p);

// The installation the running program was started from, when it has the
// layout that self-update replaces.
base::Result<update_install::Layout> installed_layout(std::string_view name);

// At start: finishes or undoes what an update left (see
// update_install::check_at_start). When the previous version was swapped
// back, `before_exec` runs and the previous version is started in this
// process; this does not return then. Returns the notes for the log; outside
// the update layout there is nothing to do.
base::Result<std::vector<std::string>> check_installation_at_start(std::string_view name,
                                                                   const std::function<void()>& before_exec = {});

// The self-update service's setup: the check above, with its notes in the
// log. It comes after the single-instance claim, so a later launch that is
// handed over never touches the installation, and it lets go of the claim
// before the previous version starts in its place.
base::Result<void> setup_at_start(AppHandle& app);

// The program reached its login page: an update on trial is kept for good.
base::Result<void> confirm_start(const AppHandle& app);

} // namespace shell::self_update
