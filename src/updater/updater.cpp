#include "updater/updater.hpp"

#include "lib/sidecar/state.hpp"
#include "shell/diag.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

#include <fmt/format.h>

#include <memory>
#include <thread>

namespace zanfer_hmis_lib::updater {
namespace {

using shell::AppHandle;
using shell::dialog::Kind;
using shell::dialog::Message;
using ServicePtr = std::shared_ptr<const Service>;
using Update = Service::Update;
using Updater = Service::Updater;

constexpr std::string_view check_failed_title = "Update check failed";
constexpr std::string_view up_to_date_title = "Zanfer HMIS is up to date";
constexpr std::string_view update_available_title = "Update available";
constexpr std::string_view update_failed_title = "Update failed";
constexpr std::string_view notification_title = "Zanfer update available";

std::string current_version(const AppHandle& app) { return std::string(shell::app_version(app.settings())); }

// Runs `job` on the blocking pool and `then` on a worker with its outcome; a
// job that throws gives the run time's failure text.
template <class T>
void blocking(std::function<base::Result<T>()> job, std::function<void(base::Result<T>)> then) {
    shell::rt::spawn_blocking_then<base::Result<T>>(std::move(job),
                                                    [then = std::move(then)](base::Result<base::Result<T>> outcome) {
                                                        if (!outcome) return then(base::fail(outcome.error()));
                                                        then(std::move(*outcome));
                                                    });
}

void show_dialog(const AppHandle& app, Message message, const ServicePtr& s) {
    shell::rt::spawn_blocking([app, message = std::move(message), s]() mutable { (void)s->dialog(app, message); });
}

void show_error(const AppHandle& app, std::string_view title, std::string_view text, const ServicePtr& s) {
    show_dialog(app, Message{std::string(title), std::string(text), Kind::error, {}}, s);
}

void end(const std::function<void()>& done) {
    if (done) done();
}

// Stops the local server, waits, and starts the installed program.
void restart_program(const AppHandle& app, const ServicePtr& s, bool log) {
    if (log) diag::info(diag::updater, "Update installed; preparing to restart app");
    s->stop_server(app);
    s->pause(restart_delay);
    if (log) diag::info(diag::updater, "Restarting app");
    s->restart(app);
}

void install_accepted(const AppHandle& app, const Updater& updater, const Update& update,
                      const std::function<void()>& done, const ServicePtr& s) {
    blocking<void>(
        [updater, update, s]() -> base::Result<void> {
            std::uint64_t downloaded = 0;
            return s->download_and_install(
                updater, update,
                [&downloaded](std::size_t length, std::optional<std::uint64_t> total) {
                    downloaded += length;
                    if (total)
                        diag::debug(diag::updater, "Update download progress: {} / {} bytes", downloaded, *total);
                },
                [] { diag::info(diag::updater, "Update download complete; installing..."); });
        },
        [app, version = update.version, done, s](base::Result<void> installed) {
            if (!installed) {
                diag::error(diag::updater, "Update install failed: {}", installed.error());
                show_error(app, update_failed_title,
                           fmt::format("The update to v{} could not be installed.\n\n{}\n\nThe current version is "
                                       "still running.",
                                       version, installed.error()),
                           s);
                return end(done);
            }
            restart_program(app, s, true);
        });
}

void offer(const AppHandle& app, const std::string& current, const Updater& updater, const Update& update,
           const std::function<void()>& done, const ServicePtr& s) {
    diag::info(diag::updater, "Update available: {} -> {}", current, update.version);
    Message confirm{
        std::string(update_available_title),
        confirm_update_message(current, update.version, update.notes.value_or(std::string(no_release_notes))),
        Kind::info,
        {std::string(install_now), std::string(later)}};
    blocking<bool>(
        [app, confirm, s]() -> base::Result<bool> {
            auto chosen = TRY(s->dialog(app, confirm));
            return chosen == install_now;
        },
        [app, updater, update, done, s](base::Result<bool> accepted) {
            if (!accepted || !*accepted) {
                diag::info(diag::updater, "User declined update to {}", update.version);
                return end(done);
            }
            install_accepted(app, updater, update, done, s);
        });
}

void check_and_install(const AppHandle& app, bool quiet, std::function<void()> done, const ServicePtr& s) {
    const std::string current = current_version(app);
    auto updater = s->obtain(app);
    if (!updater) {
        diag::error(diag::updater, "Updater unavailable: {}", updater.error());
        show_error(app, check_failed_title, fmt::format("Updater unavailable: {}", updater.error()), s);
        return end(done);
    }
    diag::info(diag::updater, "Manual update check started (current version: {})", current);
    blocking<std::optional<Update>>(
        [u = *updater, s] { return s->check(u); },
        [app, quiet, current, u = *updater, done, s](base::Result<std::optional<Update>> found) {
            if (!found) {
                diag::error(diag::updater, "Update check failed: {}", found.error());
                show_error(app, check_failed_title,
                           fmt::format("Could not check for updates.\n\n{}\n\nMake sure you're connected to the "
                                       "internet and try again.",
                                       found.error()),
                           s);
                return end(done);
            }
            if (!*found) {
                diag::info(diag::updater, "No update available (current: {})", current);
                if (!quiet)
                    show_dialog(app,
                                Message{std::string(up_to_date_title),
                                        fmt::format("You're running the latest version (v{}).", current),
                                        Kind::info,
                                        {}},
                                s);
                return end(done);
            }
            offer(app, current, u, **found, done, s);
        });
}

void fetch_update_info(const AppHandle& app, Done<UpdateInfo> done, const ServicePtr& s) {
    std::string current = current_version(app);
    auto updater = s->obtain(app);
    if (!updater) return done(base::fail(fmt::format("Updater unavailable: {}", updater.error())));
    blocking<std::optional<Update>>([u = *updater, s] { return s->check(u); },
                                    [current, done](base::Result<std::optional<Update>> found) {
                                        if (!found) return done(base::fail(found.error()));
                                        UpdateInfo info{.available = found->has_value(), .current_version = current};
                                        if (*found) {
                                            info.version = (*found)->version;
                                            info.body = (*found)->notes;
                                        }
                                        done(std::move(info));
                                    });
}

void background_round(const AppHandle& app, const ServicePtr& s) {
    fetch_update_info(
        app,
        [app, s](base::Result<UpdateInfo> info) {
            if (!info) diag::warn(diag::updater, "Background update check failed: {}", info.error());
            else if (!info->available) diag::debug(diag::updater, "Desktop update check found no newer version");
            std::optional<std::string> announce;
            if (info && info->available) announce = update_notification_body(info->version);
            // The notification's call and the day's sleep both block: off the workers.
            shell::rt::spawn_blocking([app, s, announce] {
                if (announce) {
                    auto shown = s->notify(shell::notifications::make(app, std::string(notification_title), *announce));
                    if (!shown) diag::warn(diag::updater, "Could not show update notification: {}", shown.error());
                }
                if (s->wait_period(check_period)) shell::rt::spawn([app, s] { background_round(app, s); });
            });
        },
        s);
}

} // namespace

std::string update_info_json(const UpdateInfo& info) {
    namespace json = shell::json;
    auto text_or_null = [](const std::optional<std::string>& s) { return s ? json::quote(*s) : std::string("null"); };
    return fmt::format(R"({{"available":{},"current_version":{},"version":{},"body":{}}})",
                       info.available ? "true" : "false", json::quote(info.current_version), text_or_null(info.version),
                       text_or_null(info.body));
}

std::string confirm_update_message(std::string_view current, std::string_view offered, std::string_view notes) {
    return fmt::format(
        "A new version of Zanfer HMIS is available.\n\nCurrent: v{}\nNew: v{}\n\nRelease "
        "notes:\n{}\n\nInstall now? The app will restart automatically once the update is applied.",
        current, offered, notes);
}

std::string update_notification_body(const std::optional<std::string>& version) {
    return fmt::format("Version {} is ready to install. Open Settings or the tray menu to update.",
                       version.value_or("a new version"));
}

const Service& real_service() {
    static const Service service{
        .obtain = [](const AppHandle& app) { return shell::self_update::updater(app); },
        .check = [](const Updater& u) { return shell::self_update::check(u); },
        .download_and_install =
            [](const Updater& u, const Update& update, const shell::self_update::OnChunk& on_chunk,
               const shell::self_update::OnFinished& on_finished) {
                return shell::self_update::download_and_install(u, update, on_chunk, on_finished);
            },
        .dialog = [](const AppHandle& app, Message m) { return shell::dialog::show_message(app, std::move(m)); },
        .notify = [](const shell::notifications::Notification& n) { return shell::notifications::show(n); },
        .stop_server =
            [](const AppHandle& app) {
                if (auto state = app.state<SidecarState>()) state->kill();
            },
        .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        .restart = [](const AppHandle& app) { shell::restart(app); },
        .wait_period =
            [](std::chrono::seconds d) {
                std::this_thread::sleep_for(d);
                return true;
            },
    };
    return service;
}

void fetch_update_info(const AppHandle& app, Done<UpdateInfo> done, const Service& service) {
    fetch_update_info(app, std::move(done), std::make_shared<const Service>(service));
}

void get_update_status(const AppHandle& app, Done<std::string> done, const Service& service) {
    fetch_update_info(
        app,
        [done](base::Result<UpdateInfo> info) {
            if (!info) return done(base::fail(info.error()));
            done(update_info_json(*info));
        },
        service);
}

void install_available_update(const AppHandle& app, Done<std::string> done, const Service& service) {
    auto s = std::make_shared<const Service>(service);
    auto updater = s->obtain(app);
    if (!updater) return done(base::fail(fmt::format("Updater unavailable: {}", updater.error())));
    blocking<void>(
        [u = *updater, s]() -> base::Result<void> {
            auto found = TRY(s->check(u));
            if (!found) return base::fail("No update is currently available.");
            return s->download_and_install(u, *found, {}, {});
        },
        [app, done, s](base::Result<void> installed) {
            if (!installed) return done(base::fail(installed.error()));
            restart_program(app, s, false);
        });
}

void check_for_updates(const AppHandle& app, Done<std::string> done, const Service& service) {
    check_and_install(
        app, false, [done] { done(std::string("null")); }, service);
}

void check_and_install(const AppHandle& app, bool quiet, std::function<void()> done, const Service& service) {
    check_and_install(app, quiet, std::move(done), std::make_shared<const Service>(service));
}

void show_error(const AppHandle& app, std::string_view title, std::string_view message, const Service& service) {
    show_error(app, title, message, std::make_shared<const Service>(service));
}

void show_info(const AppHandle& app, std::string_view title, std::string_view message, const Service& service) {
    show_dialog(app, Message{std::string(title), std::string(message), Kind::info, {}},
                std::make_shared<const Service>(service));
}

void start_background_update_checks(const AppHandle& app, const Service& service) {
    shell::rt::spawn([app, s = std::make_shared<const Service>(service)] { background_round(app, s); });
}

} // namespace zanfer_hmis_lib::updater
