#include "shell/self_update.hpp"

#include "base/fd.hpp"
#include "shell/diag.hpp"
#include "shell/paths.hpp"
#include "shell/service_state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace shell::self_update {
namespace {

// The unnamed file the package goes to, on the installation's file system; it
// vanishes with its descriptor, a crash included. Where unnamed files are not
// supported, a named one is unlinked at once (a leftover of a crash in
// between goes with the next start's clean-up of the lib folder's swap name).
base::Result<base::Fd> package_file(const update_install::Layout& layout) {
    auto fd = base::open(layout.lib_dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600);
    if (fd) return std::move(*fd);
    const fs::path named = layout.swap_dir() / ".package.tar.gz";
    auto file = base::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file)
        return base::fail(fmt::format("the update package cannot be stored beside {}: {}",
                                      layout.program_dir().string(), base::text(file.error())));
    ::unlink(named.c_str());
    return std::move(*file);
}

fs::path fd_path(const base::Fd& fd) { return fmt::format("/proc/self/fd/{}", fd.get()); }

// The verifier's texts, said as what they mean for the package.
std::string verification_failure(const std::string& reason) {
    if (reason.find("does not verify") != std::string::npos)
        return "the update package's signature does not verify: it is not the package that was signed (altered "
               "or cut short)";
    if (reason.find("trusted comment") != std::string::npos) return "the update package's trusted comment was altered";
    return "the update package cannot be verified: " + reason;
}

struct Download {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

base::Result<void> fetch_package(const Updater& u, const Update& update, const base::Fd& file,
                                 minisign::Verifier& verifier, const OnChunk& on_chunk, Download& d) {
    auto status = http::get(
        update.url,
        [&](std::string_view piece, std::optional<std::uint64_t> total) -> base::Result<void> {
            if (auto w = base::write_all(file.get(), piece); !w)
                return base::fail("the update package cannot be stored: " + base::text(w.error()));
            minisign::feed(verifier, piece);
            d.received += piece.size();
            d.total = total;
            if (on_chunk) on_chunk(piece.size(), total);
            return {};
        },
        u.config.package_http);
    if (!status) {
        if (d.total && d.received < *d.total)
            return base::fail(fmt::format("the update package was cut short: {} of {} bytes arrived ({})", d.received,
                                          *d.total, status.error()));
        return base::fail(status.error());
    }
    if (*status < 200 || *status > 299)
        return base::fail(fmt::format("Download request failed with status: {}", *status));
    if (d.total && d.received != *d.total)
        return base::fail(
            fmt::format("the update package was cut short: {} of {} bytes arrived", d.received, *d.total));
    return {};
}

} // namespace

http::Options feed_http_options() {
    return {.connect_timeout = std::chrono::seconds(30),
            .total_timeout = std::chrono::seconds(60),
            .low_speed_bytes = 64,
            .low_speed_time = std::chrono::seconds(20),
            .max_body_bytes = update_feed::MAX_BODY_BYTES};
}

http::Options package_http_options() {
    return {.connect_timeout = std::chrono::seconds(30),
            .total_timeout = std::chrono::minutes(30),
            .low_speed_bytes = 1024,
            .low_speed_time = std::chrono::seconds(60),
            .max_body_bytes = minisign::MAX_LEGACY_PACKAGE_BYTES};
}

base::Result<Updater> make_updater(Config config) {
    if (config.endpoints.empty()) return base::fail("no update feed address is configured");
    auto key = minisign::read_public_key(config.public_key);
    if (!key) return base::fail("the update public key cannot be used: " + key.error());
    auto current = semver::parse(config.current_version);
    if (!current) return base::fail("the running version cannot be compared: " + current.error());
    return Updater{std::move(config), *key, std::move(*current)};
}

base::Result<Updater> updater(const AppHandle& app) {
    const AppSettings& s = app.settings();
    Config config;
    config.endpoints.assign(s.update_endpoints.begin(), s.update_endpoints.end());
    config.public_key = s.update_pubkey;
    config.current_version = app_version(s);
    config.name = s.package_name;
    return make_updater(std::move(config));
}

base::Result<std::optional<Update>> check(const Updater& u) {
    std::string last_error;
    for (const auto& endpoint : u.config.endpoints) {
        auto answer = http::get_body(endpoint, u.config.feed_http);
        if (!answer) {
            last_error = answer.error();
            continue;
        }
        return update_feed::read_feed_answer(answer->status, answer->body, u.config.platform, u.current);
    }
    return base::fail(last_error);
}

base::Result<update_install::Layout> installed_layout(std::string_view name) {
    auto exe = launch_exe();
    if (!exe) return base::fail("the running program cannot be found: " + exe.error());
    return update_install::layout_of(*exe, name);
}

namespace {

base::Result<update_install::Layout> layout_of(const Updater& u) {
    if (u.config.layout) return *u.config.layout;
    return installed_layout(u.config.name);
}

// Downloads the package into an unnamed file beside the installation and
// verifies it. Under the update lock: the staging folder takes a named file
// where unnamed ones are not supported.
base::Result<base::Fd> fetch_verified(const Updater& u, const Update& update, const update_install::Layout& layout,
                                      const OnChunk& on_chunk, const OnFinished& on_finished) {
    auto signature = minisign::read_signature(update.signature);
    if (!signature) return base::fail("the update's signature cannot be read: " + signature.error());
    auto verifier = minisign::start(u.key, *signature);
    if (!verifier) return base::fail("the update package was not signed by the built-in key: " + verifier.error());

    base::Fd file = TRY(package_file(layout));
    Download d;
    TRY(fetch_package(u, update, file, *verifier, on_chunk, d));
    if (on_finished) on_finished();
    if (auto verified = minisign::finish(*verifier, fd_path(file)); !verified)
        return base::fail(verification_failure(verified.error()));
    return file;
}

// The verified file, from now on open for reading only and not writable by
// its mode either: nobody can change it before it is installed.
base::Result<base::Fd> sealed(base::Fd file) {
    auto read_only = base::open(fd_path(file).c_str(), O_RDONLY);
    if (!read_only || ::fchmod(read_only->get(), 0400) < 0)
        return base::fail("the verified update package cannot be kept: " +
                          (read_only ? base::last_os_error() : base::text(read_only.error())));
    return std::move(*read_only);
}

} // namespace

base::Result<void> download_and_install(const Updater& u, const Update& update, const OnChunk& on_chunk,
                                        const OnFinished& on_finished) {
    const auto layout = TRY(layout_of(u));
    auto staging = TRY(update_install::begin(layout));
    base::Fd file = TRY(fetch_verified(u, update, layout, on_chunk, on_finished));
    return update_install::install(staging, fd_path(file));
}

base::Result<Package> download(const Updater& u, const Update& update, const OnChunk& on_chunk,
                               const OnFinished& on_finished) {
    const auto layout = TRY(layout_of(u));
    auto staging = TRY(update_install::begin(layout));
    base::Fd file = TRY(fetch_verified(u, update, layout, on_chunk, on_finished));
    return Package{TRY(sealed(std::move(file)))};
}

base::Result<void> install(const Updater& u, const Package& package) {
    const auto layout = TRY(layout_of(u));
    auto staging = TRY(update_install::begin(layout));
    return update_install::install(staging, fd_path(package.file));
}

std::optional<std::uint64_t> pace(ProgressPace& p, std::size_t length, std::chrono::steady_clock::time_point now) {
    p.pending += length;
    if (p.last && now - *p.last < p.every) return std::nullopt;
    p.last = now;
    return std::exchange(p.pending, 0);
}

std::optional<std::uint64_t> rest(ProgressPace& p) {
    if (p.pending == 0) return std::nullopt;
    return std::exchange(p.pending, 0);
}

base::Result<std::vector<std::string>> check_installation_at_start(std::string_view name,
                                                                   const std::function<void()>& before_exec) {
    auto layout = installed_layout(name);
    if (!layout) return std::vector<std::string>{}; // not a layout that updates touch
    auto check = TRY(update_install::check_at_start(*layout));
    if (check.action == update_install::StartAction::run_previous) {
        if (before_exec) before_exec();
        auto started = update_install::exec_with_own_args(layout->executable());
        check.notes.push_back(started.error());
    }
    return check.notes;
}

base::Result<void> setup_at_start(AppHandle& app) {
    auto release_claim = [&app] { app.core->services->claim.reset(); };
    auto notes = check_installation_at_start(app.settings().package_name, release_claim);
    if (!notes) diag::warn(diag::updater, "Update check at start failed: {}", notes.error());
    else
        for (const auto& note : *notes) diag::info(diag::updater, "Update at start: {}", note);
    return {};
}

base::Result<void> confirm_start(const AppHandle& app) {
    auto layout = installed_layout(app.settings().package_name);
    if (!layout) return {};
    return update_install::confirm_start(*layout);
}

} // namespace shell::self_update
