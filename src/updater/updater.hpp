#pragma once
// Self-update as the user and the page meet it: the update query and its
// JSON form, the interactive check with its dialogs, the two page commands
// without dialogs, and the daily background check with its notification.
// Diagnostic lines carry the target diag::updater.
//
// Everything runs as tasks on the async run time: network and disk work and
// every dialog on the blocking pool, the steps between them on the workers,
// so no worker waits on a dialog or a download. Results come to a callback.
#include "base/result.hpp"
#include "shell/gtk_dialog.hpp"
#include "shell/notifications.hpp"
#include "shell/self_update.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zanfer_hmis_lib::updater {

// The outcome of one update query.
struct UpdateInfo {
    bool available = false;
    std::string current_version;
    std::optional<std::string> version; // set exactly when available
    std::optional<std::string> body;    // the release notes as the feed gave them
    bool operator==(const UpdateInfo&) const = default;
};

// Compact JSON, all four keys in this order, a missing text as null.
std::string update_info_json(const UpdateInfo& info);

// What the updater uses of the window shell, and its pauses; the defaults are
// the real ones, tests put stand-ins in. Each runs on the thread that calls it.
struct Service {
    using Updater = shell::self_update::Updater;
    using Update = shell::self_update::Update;
    std::function<base::Result<Updater>(const shell::AppHandle&)> obtain;
    std::function<base::Result<std::optional<Update>>(const Updater&)> check;
    std::function<base::Result<void>(const Updater&, const Update&, const shell::self_update::OnChunk&,
                                     const shell::self_update::OnFinished&)>
        download_and_install;
    // The chosen button, or nothing when the dialog was closed otherwise.
    std::function<base::Result<std::optional<std::string>>(const shell::AppHandle&, shell::dialog::Message)> dialog;
    std::function<base::Result<std::uint32_t>(const shell::notifications::Notification&)> notify;
    std::function<void(const shell::AppHandle&)> stop_server; // SidecarState::kill
    std::function<void(std::chrono::milliseconds)> pause;     // the wait before the restart
    std::function<void(const shell::AppHandle&)> restart;     // does not return for real
    // Sleeps through one period between background checks; false ends them
    // (only stand-ins do).
    std::function<bool(std::chrono::seconds)> wait_period;
};

const Service& real_service();

inline constexpr std::chrono::milliseconds restart_delay{500};
inline constexpr std::chrono::seconds check_period{86'400};

// The texts of the dialogs and notification.
inline constexpr std::string_view install_now = "Install now";
inline constexpr std::string_view later = "Later";
inline constexpr std::string_view no_release_notes = "No release notes provided.";
std::string confirm_update_message(std::string_view current, std::string_view offered, std::string_view notes);
std::string update_notification_body(const std::optional<std::string>& version);

template <class T>
using Done = std::function<void(base::Result<T>)>;

// The update query; writes no line and shows nothing.
void fetch_update_info(const shell::AppHandle& app, Done<UpdateInfo> done, const Service& service = real_service());

// The page commands. The answer is the JSON text that resolves the call, or
// the error text that rejects it; after a successful install none comes.
void get_update_status(const shell::AppHandle& app, Done<std::string> done, const Service& service = real_service());
void install_available_update(const shell::AppHandle& app, Done<std::string> done,
                              const Service& service = real_service());
void check_for_updates(const shell::AppHandle& app, Done<std::string> done, const Service& service = real_service());

// The interactive check (the tray's and check_for_updates'). Every failure
// ends in a line and a dialog; `done` runs at every end but the restart.
void check_and_install(const shell::AppHandle& app, bool quiet, std::function<void()> done = {},
                       const Service& service = real_service());

// Dialogs that nobody waits for: shown from the blocking pool, one OK button.
void show_error(const shell::AppHandle& app, std::string_view title, std::string_view message,
                const Service& service = real_service());
void show_info(const shell::AppHandle& app, std::string_view title, std::string_view message,
               const Service& service = real_service());

// Asks the feed now and then once every period, for the life of the process,
// and shows a notification while a newer version is offered. Returns at once.
void start_background_update_checks(const shell::AppHandle& app, const Service& service = real_service());

} // namespace zanfer_hmis_lib::updater
