// The updater's flows against a stand-in of the window shell's services: what
// it asks, shows, logs and does, in order.
#include "updater/updater.hpp"

#include "support/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace zanfer_hmis_lib::updater;
using shell::dialog::Kind;
using testing::ElementsAre;
using testing_support::CapturedLog;
using testing_support::TempDir;

namespace {

using Update = shell::self_update::Update;

Update offered(std::optional<std::string> notes = "Faster wards.") {
    return Update{"1.0.38", std::move(notes), "2024-05-01T12:00:00Z", "https://example.invalid/p.tar.gz", "sig"};
}

struct ShownDialog {
    std::string title;
    std::string text;
    Kind kind;
    std::vector<std::string> buttons;
};

// Records every use of the services; answers as the test says.
struct Stand {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events; // in order: "check", "dialog <title>", "download", "stop", "pause 500", ...
    std::vector<ShownDialog> dialogs;
    std::vector<shell::notifications::Notification> notifications;

    base::Result<void> obtain_result = {};
    base::Result<std::optional<Update>> check_result = std::optional<Update>();
    base::Result<std::optional<std::string>> answer = std::optional<std::string>(std::string(install_now));
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> pieces{{100, 300}, {200, 300}};
    base::Result<void> install_result = {};
    base::Result<std::uint32_t> notify_result = 1u;
    int periods_allowed = 0; // background rounds after the first
    std::vector<std::chrono::seconds> periods;

    void record(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    bool wait_for(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit,
                                [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    bool wait_count(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= count; });
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return events;
    }

    Service service() {
        Service s;
        s.obtain = [this](const shell::AppHandle&) -> base::Result<Service::Updater> {
            if (!obtain_result) return base::fail(obtain_result.error());
            return Service::Updater{};
        };
        s.check = [this](const Service::Updater&) {
            record("check");
            return check_result;
        };
        s.download_and_install = [this](const Service::Updater&, const Update&,
                                        const shell::self_update::OnChunk& on_chunk,
                                        const shell::self_update::OnFinished& on_finished) -> base::Result<void> {
            record("download");
            for (auto [length, total] : pieces)
                if (on_chunk) on_chunk(length, total);
            if (on_finished) on_finished();
            return install_result;
        };
        s.dialog = [this](const shell::AppHandle&, shell::dialog::Message m) {
            {
                std::lock_guard lock(mutex);
                dialogs.push_back({m.title, m.text, m.kind, m.buttons});
            }
            record("dialog " + m.title);
            return m.buttons.empty() ? std::optional<std::string>("OK") : answer;
        };
        s.notify = [this](const shell::notifications::Notification& n) {
            {
                std::lock_guard lock(mutex);
                notifications.push_back(n);
            }
            record("notify");
            return notify_result;
        };
        s.stop_server = [this](const shell::AppHandle&) { record("stop"); };
        s.pause = [this](std::chrono::milliseconds d) { record("pause " + std::to_string(d.count())); };
        s.restart = [this](const shell::AppHandle&) { record("restart"); };
        s.wait_period = [this](std::chrono::seconds period) {
            std::lock_guard lock(mutex);
            periods.push_back(period);
            events.push_back("period");
            changed.notify_all();
            return periods_allowed-- > 0;
        };
        return s;
    }
};

class Updater : public ::testing::Test {
protected:
    TempDir tmp;
    shell::AppHandle app = testing_support::test_app(tmp.path);
    Stand stand;
    CapturedLog log;

    // The updater's lines, as "LEVEL text".
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& l : log.lines()) {
            EXPECT_EQ(l.target, "zanfer_hmis_lib::updater");
            out.push_back(std::string(diag::level_name(l.level)) + " " + l.message);
        }
        return out;
    }

    // Runs the interactive check; true once it ended, false when it restarted
    // the program instead.
    bool check_and_install_to_end(bool quiet = false) {
        auto ended = std::make_shared<std::promise<void>>();
        auto future = ended->get_future();
        check_and_install(
            app, quiet, [ended] { ended->set_value(); }, stand.service());
        return settles_before_restart(future);
    }

    // Waits until the future is ready or the program restarted; whether it is ready.
    template <class F>
    bool settles_before_restart(F& future) {
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline;) {
            if (future.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return true;
            if (stand.wait_for("restart", std::chrono::milliseconds(0))) break;
        }
        // An answer would have come before the restart.
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // The outcome of a call, or "never settled" when the program restarted instead.
    template <class T>
    base::Result<T> await(std::function<void(Done<T>)> start) {
        auto promise = std::make_shared<std::promise<base::Result<T>>>();
        auto future = promise->get_future();
        start([promise](base::Result<T> r) { promise->set_value(std::move(r)); });
        if (!settles_before_restart(future)) return base::fail("never settled");
        return future.get();
    }
};

} // namespace

TEST(UpdateInfoJson, AllFourKeysInOrderWithNulls) {
    struct Case {
        UpdateInfo info;
        std::string json;
    } cases[] = {
        {{false, "1.0.37", std::nullopt, std::nullopt},
         R"({"available":false,"current_version":"1.0.37","version":null,"body":null})"},
        {{true, "1.0.37", "1.0.38", std::nullopt},
         R"({"available":true,"current_version":"1.0.37","version":"1.0.38","body":null})"},
        {{true, "unknown", "2.0.0", "Line one\n\"quoted\""},
         R"({"available":true,"current_version":"unknown","version":"2.0.0","body":"Line one\n\"quoted\""})"},
        {{true, "1.0.37", "1.0.38", ""},
         R"({"available":true,"current_version":"1.0.37","version":"1.0.38","body":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(update_info_json(c.info), c.json);
}

TEST_F(Updater, FetchUpdateInfoTakesVersionAndNotesAndLogsNothing) {
    struct Case {
        const char* what;
        base::Result<std::optional<Update>> check;
        base::Result<UpdateInfo> info;
    } cases[] = {
        {"no update", std::optional<Update>(), UpdateInfo{false, "1.0.37", std::nullopt, std::nullopt}},
        {"an update with notes", std::optional<Update>(offered()),
         UpdateInfo{true, "1.0.37", "1.0.38", "Faster wards."}},
        {"an update without notes", std::optional<Update>(offered(std::nullopt)),
         UpdateInfo{true, "1.0.37", "1.0.38", std::nullopt}},
        {"a failed check", base::fail("the update feed answered with HTTP status 500"),
         base::fail("the update feed answered with HTTP status 500")},
    };
    for (const auto& c : cases) {
        stand.check_result = c.check;
        auto info = await<UpdateInfo>([&](Done<UpdateInfo> d) { fetch_update_info(app, d, stand.service()); });
        EXPECT_EQ(info, c.info) << c.what;
    }
    stand.obtain_result = base::fail("no update feed address is configured");
    auto unavailable = await<UpdateInfo>([&](Done<UpdateInfo> d) { fetch_update_info(app, d, stand.service()); });
    EXPECT_EQ(unavailable.error(), "Updater unavailable: no update feed address is configured");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(std::count(stand.events.begin(), stand.events.end(), "download"), 0);
}

TEST_F(Updater, WithoutAVersionTheCurrentVersionIsUnknown) {
    shell::AppSettings settings = app.settings();
    settings.version = std::nullopt;
    auto no_version = shell::make_app(settings, app.paths());
    auto info = await<UpdateInfo>([&](Done<UpdateInfo> d) { fetch_update_info(no_version, d, stand.service()); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->current_version, "unknown");
    check_and_install(no_version, false, {}, stand.service());
    ASSERT_TRUE(stand.wait_for("dialog Zanfer HMIS is up to date"));
    std::lock_guard lock(stand.mutex);
    EXPECT_EQ(stand.dialogs.back().text, "You're running the latest version (vunknown).");
}

TEST_F(Updater, GetUpdateStatusAnswersTheJsonOrTheError) {
    stand.check_result = std::optional<Update>(offered(std::nullopt));
    auto status = await<std::string>([&](Done<std::string> d) { get_update_status(app, d, stand.service()); });
    EXPECT_EQ(status, R"({"available":true,"current_version":"1.0.37","version":"1.0.38","body":null})");
    stand.check_result = base::fail("GET https://desktop.zanfer.com/updates failed: Timeout was reached");
    status = await<std::string>([&](Done<std::string> d) { get_update_status(app, d, stand.service()); });
    EXPECT_EQ(status.error(), "GET https://desktop.zanfer.com/updates failed: Timeout was reached");
}

TEST_F(Updater, InstallAvailableUpdateRefusesOrRestartsWithoutDialogsOrLines) {
    struct Case {
        const char* what;
        base::Result<void> obtain;
        base::Result<std::optional<Update>> check;
        base::Result<void> install;
        std::string error;
        std::vector<std::string> events;
    } cases[] = {
        {"no updater",
         base::fail("the update public key cannot be used: x"),
         std::optional<Update>(),
         {},
         "Updater unavailable: the update public key cannot be used: x",
         {}},
        {"a failed check", {}, base::fail("feed down"), {}, "feed down", {"check"}},
        {"no update", {}, std::optional<Update>(), {}, "No update is currently available.", {"check"}},
        {"a refused package",
         {},
         std::optional<Update>(offered()),
         base::fail("Download request failed with status: 404"),
         "Download request failed with status: 404",
         {"check", "download"}},
    };
    for (const auto& c : cases) {
        stand.events.clear();
        stand.obtain_result = c.obtain;
        stand.check_result = c.check;
        stand.install_result = c.install;
        auto answer =
            await<std::string>([&](Done<std::string> d) { install_available_update(app, d, stand.service()); });
        EXPECT_EQ(answer.error(), c.error) << c.what;
        EXPECT_EQ(stand.recorded(), c.events) << c.what << ": the server stays, nothing restarts";
    }
    stand.events.clear();
    stand.install_result = {};
    auto never = await<std::string>([&](Done<std::string> d) { install_available_update(app, d, stand.service()); });
    EXPECT_EQ(never.error(), "never settled");
    EXPECT_THAT(stand.recorded(), ElementsAre("check", "download", "stop", "pause 500", "restart"));
    EXPECT_TRUE(stand.dialogs.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Updater, UpToDateShowsTheInfoDialogUnlessQuiet) {
    ASSERT_TRUE(check_and_install_to_end());
    ASSERT_TRUE(stand.wait_for("dialog Zanfer HMIS is up to date"));
    EXPECT_THAT(lines(), ElementsAre("INFO Manual update check started (current version: 1.0.37)",
                                     "INFO No update available (current: 1.0.37)"));
    {
        std::lock_guard lock(stand.mutex);
        ASSERT_EQ(stand.dialogs.size(), 1u);
        EXPECT_EQ(stand.dialogs[0].text, "You're running the latest version (v1.0.37).");
        EXPECT_EQ(stand.dialogs[0].kind, Kind::info);
        EXPECT_TRUE(stand.dialogs[0].buttons.empty()) << "one OK button";
    }
    ASSERT_TRUE(check_and_install_to_end(true));
    EXPECT_EQ(lines().back(), "INFO No update available (current: 1.0.37)");
    EXPECT_EQ(std::count(stand.events.begin(), stand.events.end(), "dialog Zanfer HMIS is up to date"), 1);
}

TEST_F(Updater, CheckForUpdatesResolvesWithNullWhileTheInfoDialogIsOpen) {
    std::promise<void> dismiss;
    auto dismissed = dismiss.get_future().share();
    Service s = stand.service();
    s.dialog = [dismissed](const shell::AppHandle&, shell::dialog::Message) {
        dismissed.wait(); // the user has not pressed OK yet
        return base::Result<std::optional<std::string>>(std::string("OK"));
    };
    auto answer = await<std::string>([&](Done<std::string> d) { check_for_updates(app, d, s); });
    EXPECT_EQ(answer, "null");
    dismiss.set_value();
}

TEST_F(Updater, FailuresEndInALineAndAnErrorDialog) {
    struct Case {
        const char* what;
        base::Result<void> obtain;
        base::Result<std::optional<Update>> check;
        std::string line;
        std::string dialog;
    } cases[] = {
        {"no updater", base::fail("no update feed address is configured"), std::optional<Update>(),
         "ERROR Updater unavailable: no update feed address is configured",
         "Updater unavailable: no update feed address is configured"},
        {"a failed check",
         {},
         base::fail("the update feed's answer is not valid JSON: x"),
         "ERROR Update check failed: the update feed's answer is not valid JSON: x",
         "Could not check for updates.\n\nthe update feed's answer is not valid JSON: x\n\nMake sure you're connected "
         "to the internet and try again."},
    };
    for (const auto& c : cases) {
        stand.obtain_result = c.obtain;
        stand.check_result = c.check;
        ASSERT_TRUE(check_and_install_to_end()) << c.what;
        ASSERT_TRUE(stand.wait_for("dialog Update check failed")) << c.what;
        EXPECT_EQ(lines().back(), c.line) << c.what;
        std::lock_guard lock(stand.mutex);
        EXPECT_EQ(stand.dialogs.back().text, c.dialog) << c.what;
        EXPECT_EQ(stand.dialogs.back().kind, Kind::error) << c.what;
        stand.events.clear();
    }
}

TEST_F(Updater, ConfirmDialogNamesBothVersionsAndTheNotes) {
    struct Case {
        std::optional<std::string> notes;
        std::string shown;
    } cases[] = {{"Faster wards.", "Faster wards."}, {std::nullopt, "No release notes provided."}, {"", ""}};
    for (const auto& c : cases) {
        stand.check_result = std::optional<Update>(offered(c.notes));
        stand.answer = std::optional<std::string>(std::string(later));
        ASSERT_TRUE(check_and_install_to_end());
        std::lock_guard lock(stand.mutex);
        const auto& d = stand.dialogs.back();
        EXPECT_EQ(d.title, "Update available");
        EXPECT_EQ(d.text,
                  "A new version of Zanfer HMIS is available.\n\nCurrent: v1.0.37\nNew: v1.0.38\n\nRelease "
                  "notes:\n" +
                      c.shown + "\n\nInstall now? The app will restart automatically once the update is applied.");
        EXPECT_EQ(d.kind, Kind::info);
        EXPECT_THAT(d.buttons, ElementsAre("Install now", "Later"));
    }
}

TEST_F(Updater, AnythingButInstallNowDeclinesAndDownloadsNothing) {
    stand.check_result = std::optional<Update>(offered());
    const base::Result<std::optional<std::string>> answers[] = {std::optional<std::string>(std::string(later)),
                                                                std::optional<std::string>(), base::fail("no display")};
    for (const auto& answer : answers) {
        stand.answer = answer;
        ASSERT_TRUE(check_and_install_to_end());
        EXPECT_EQ(lines().back(), "INFO User declined update to 1.0.38");
    }
    EXPECT_EQ(std::count(stand.events.begin(), stand.events.end(), "check"), 3) << "each check offers it again";
    EXPECT_EQ(std::count(stand.events.begin(), stand.events.end(), "download"), 0);
}

TEST_F(Updater, AcceptedUpdateDownloadsInstallsStopsTheServerAndRestarts) {
    stand.check_result = std::optional<Update>(offered());
    EXPECT_FALSE(check_and_install_to_end()) << "a restart never ends the check";
    ASSERT_TRUE(stand.wait_for("restart"));
    EXPECT_THAT(stand.recorded(),
                ElementsAre("check", "dialog Update available", "download", "stop", "pause 500", "restart"));
    EXPECT_THAT(
        lines(),
        ElementsAre("INFO Manual update check started (current version: 1.0.37)",
                    "INFO Update available: 1.0.37 -> 1.0.38", "DEBUG Update download progress: 100 / 300 bytes",
                    "DEBUG Update download progress: 300 / 300 bytes", "INFO Update download complete; installing...",
                    "INFO Update installed; preparing to restart app", "INFO Restarting app"));
}

TEST_F(Updater, WithoutATotalLengthNoProgressIsLogged) {
    stand.check_result = std::optional<Update>(offered());
    stand.pieces = {{100, std::nullopt}, {50, std::nullopt}};
    stand.install_result = base::fail("the update package's signature does not verify");
    ASSERT_TRUE(check_and_install_to_end());
    ASSERT_TRUE(stand.wait_for("dialog Update failed"));
    EXPECT_THAT(lines(),
                ElementsAre("INFO Manual update check started (current version: 1.0.37)",
                            "INFO Update available: 1.0.37 -> 1.0.38", "INFO Update download complete; installing...",
                            "ERROR Update install failed: the update package's signature does not verify"));
    std::lock_guard lock(stand.mutex);
    EXPECT_EQ(stand.dialogs.back().text,
              "The update to v1.0.38 could not be installed.\n\nthe update package's "
              "signature does not verify\n\nThe current version is still running.");
    EXPECT_EQ(stand.dialogs.back().kind, Kind::error);
    EXPECT_EQ(std::count(stand.events.begin(), stand.events.end(), "stop"), 0) << "the server keeps running";
    EXPECT_EQ(std::count(stand.events.begin(), stand.events.end(), "restart"), 0);
}

TEST_F(Updater, ShowErrorAndShowInfoReturnAtOnce) {
    std::promise<void> dismiss;
    auto dismissed = dismiss.get_future().share();
    Service s = stand.service();
    s.dialog = [&, dismissed](const shell::AppHandle&, shell::dialog::Message m) {
        EXPECT_TRUE(m.buttons.empty());
        EXPECT_EQ(m.kind, m.title == "E" ? Kind::error : Kind::info);
        stand.record("shown " + m.text);
        dismissed.wait();
        return base::Result<std::optional<std::string>>(std::string("OK"));
    };
    {
        std::string title = "E", message = "gone before the dialog is shown";
        show_error(app, title, message, s);
    }
    show_info(app, "I", "info", s);
    dismiss.set_value();
    ASSERT_TRUE(stand.wait_count(2));
    EXPECT_THAT(stand.recorded(), testing::UnorderedElementsAre("shown gone before the dialog is shown", "shown info"));
}

TEST_F(Updater, BackgroundChecksNotifyLogAndWaitADayBetweenRounds) {
    struct Round {
        base::Result<std::optional<Update>> check;
        base::Result<std::uint32_t> notify;
        std::vector<std::string> lines;
        std::vector<std::string> events;
    } rounds[] = {
        {base::fail("GET https://desktop.zanfer.com/updates failed: Could not resolve host"),
         1u,
         {"WARN Background update check failed: GET https://desktop.zanfer.com/updates failed: Could not resolve "
          "host"},
         {"check", "period"}},
        {std::optional<Update>(), 1u, {"DEBUG Desktop update check found no newer version"}, {"check", "period"}},
        {std::optional<Update>(offered()), 1u, {}, {"check", "notify", "period"}},
        {std::optional<Update>(offered()),
         base::fail("no notification service runs on the session bus"),
         {"WARN Could not show update notification: no notification service runs on the session bus"},
         {"check", "notify", "period"}},
    };
    for (const auto& r : rounds) {
        Stand round;
        round.check_result = r.check;
        round.notify_result = r.notify;
        CapturedLog captured;
        start_background_update_checks(app, round.service());
        ASSERT_TRUE(round.wait_for("period"));
        std::vector<std::string> got;
        for (const auto& l : captured.lines()) got.push_back(std::string(diag::level_name(l.level)) + " " + l.message);
        EXPECT_EQ(got, r.lines);
        EXPECT_EQ(round.recorded(), r.events);
        EXPECT_THAT(round.periods, ElementsAre(std::chrono::seconds(86'400)));
        if (!round.notifications.empty()) {
            EXPECT_EQ(round.notifications[0].title, "Zanfer update available");
            EXPECT_EQ(round.notifications[0].body,
                      "Version 1.0.38 is ready to install. Open Settings or the tray menu to update.");
            EXPECT_EQ(round.notifications[0].app_name, "Zanfer HMIS");
        }
    }
}

TEST_F(Updater, TheSameOfferIsAnnouncedEveryDay) {
    stand.check_result = std::optional<Update>(offered());
    stand.periods_allowed = 2;
    start_background_update_checks(app, stand.service());
    for (int i = 0; i < 200 && stand.recorded().size() < 9; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_THAT(stand.recorded(),
                ElementsAre("check", "notify", "period", "check", "notify", "period", "check", "notify", "period"));
    EXPECT_EQ(std::count(stand.events.begin(), stand.events.end(), "download"), 0);
}

TEST(UpdateNotification, BodyNamesTheVersionOrANewVersion) {
    EXPECT_EQ(update_notification_body("2.1.0"),
              "Version 2.1.0 is ready to install. Open Settings or the tray menu to update.");
    EXPECT_EQ(update_notification_body(std::nullopt),
              "Version a new version is ready to install. Open Settings or the tray menu to update.");
}
