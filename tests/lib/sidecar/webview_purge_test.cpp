#include "lib/sidecar/webview_purge.hpp"
#include "manifest/settings.hpp"
#include "support/fs_fixtures.hpp"
#include "support/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace fs = std::filesystem;
namespace purge = zanfer_hmis_lib::purge;
using testing::ElementsAre;
using testing_support::CapturedLog;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// Where the web views keep service workers and cache storage, below the local data directory.
const char* const cache_dirs[] = {
    "EBWebView/Default/Service Worker",
    "EBWebView/Default/CacheStorage",
    "webview/data/serviceworkers",
    "webview/cache/CacheStorage",
};

// What a used profile holds: the four directories with content, and web
// view data that must stay.
void fill_profile(const fs::path& local) {
    for (const char* d : cache_dirs) write_text(local / d / "registration", "data");
    write_text(local / "webview/data/localstorage/http_127.0.0.1_50872.localstorage", "kept");
    write_text(local / "webview/cache/WebKitCache/Version 17/salt", "kept");
}

purge::PurgeOptions fixed_clock(std::vector<std::chrono::milliseconds>* sleeps = nullptr) {
    purge::PurgeOptions options;
    options.now = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                     std::chrono::nanoseconds(123456789));
    };
    options.sleep = [sleeps](std::chrono::milliseconds d) {
        if (sleeps) sleeps->push_back(d);
    };
    return options;
}

} // namespace

TEST(WebviewPurge, FirstStartOfAVersionRemovesTheCachesAndWritesTheMarker) {
    TempDir tmp;
    auto app = testing_support::test_app(tmp.path);
    fs::path local = tmp.path / "data";
    fill_profile(local);
    CapturedLog log;
    purge::purge_webview_data(app, fixed_clock());

    std::vector<std::string> expected_lines;
    for (const char* d : cache_dirs) {
        EXPECT_FALSE(fs::exists(local / d)) << d;
        expected_lines.push_back(fmt::format("Removed WebView cache dir {}", (local / d).string()));
    }
    EXPECT_EQ(log.messages(), expected_lines);
    EXPECT_EQ(read_text(local / "webview/data/localstorage/http_127.0.0.1_50872.localstorage"), "kept");
    EXPECT_EQ(read_text(local / "webview/cache/WebKitCache/Version 17/salt"), "kept");
    EXPECT_EQ(read_text(tmp.path / "data/.webview-data-purged-1.0.37"),
              "version=1.0.37\npurged_at=SystemTime { tv_sec: 1700000000, tv_nsec: 123456789 }\n");
}

TEST(WebviewPurge, SecondStartOfTheSameVersionOnlySaysSo) {
    TempDir tmp;
    auto app = testing_support::test_app(tmp.path);
    purge::purge_webview_data(app);
    EXPECT_THAT(
        read_text(tmp.path / "data/.webview-data-purged-1.0.37"),
        testing::MatchesRegex("version=1\\.0\\.37\npurged_at=SystemTime \\{ tv_sec: [0-9]+, tv_nsec: [0-9]+ \\}\n"));
    fill_profile(tmp.path / "data");
    CapturedLog log;
    purge::purge_webview_data(app);
    EXPECT_THAT(log.messages(), ElementsAre("WebView service worker data already purged for v1.0.37"));
    for (const char* d : cache_dirs) EXPECT_TRUE(fs::exists(tmp.path / "data" / d)) << d;
}

TEST(WebviewPurge, NothingToRemoveStillWritesTheMarker) {
    TempDir tmp;
    auto settings = manifest::builtin_settings();
    settings.version = std::nullopt;
    auto app = shell::make_app(settings, shell::paths_under(tmp.path, tmp.path / "resources"));
    CapturedLog log;
    purge::purge_webview_data(app, fixed_clock());
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(read_text(tmp.path / "data/.webview-data-purged-unknown"),
              "version=unknown\npurged_at=SystemTime { tv_sec: 1700000000, tv_nsec: 123456789 }\n");
}

TEST(WebviewPurge, DirectoryThatResistsIsRetriedThenLeft) {
    TempDir tmp;
    auto app = testing_support::test_app(tmp.path);
    fs::path local = tmp.path / "data";
    fill_profile(local);
    testing_support::Unremovable lock(local / cache_dirs[0] / "registration");
    if (!lock.works()) GTEST_SKIP() << "cannot make a file unremovable here: " << lock.why_not();
    std::vector<std::chrono::milliseconds> sleeps;
    CapturedLog log;
    purge::purge_webview_data(app, fixed_clock(&sleeps));
    using std::chrono::milliseconds;
    EXPECT_EQ(sleeps, (std::vector{milliseconds(150), milliseconds(300), milliseconds(450)}));
    std::string cause = ::geteuid() == 0 ? "Operation not permitted (os error 1)" : "Permission denied (os error 13)";
    auto messages = log.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0],
              fmt::format("Failed to remove WebView cache dir {}: {}", (local / cache_dirs[0]).string(), cause));
    EXPECT_FALSE(fs::exists(local / cache_dirs[1])) << "the others are still removed";
    EXPECT_TRUE(fs::exists(tmp.path / "data/.webview-data-purged-1.0.37")) << "not tried again for this version";
}

TEST(WebviewPurge, UnresolvableOrUnwritablePlacesAreWarnings) {
    TempDir tmp;
    write_text(tmp.path / "blocker", "a file where a directory should be");
    auto base = shell::paths_under(tmp.path, tmp.path / "resources");
    auto no_data = base;
    no_data.app_data_dir = base::fail("unknown path");
    auto no_local = base;
    no_local.app_local_data_dir = base::fail("unknown path");
    auto blocked = base;
    blocked.app_data_dir = tmp.path / "blocker" / "data";
    struct Case {
        const char* what;
        shell::PathService paths;
        std::vector<std::string> lines;
        bool marker;
    } cases[] = {
        {"no data dir", no_data, {"Could not resolve app data dir for WebView purge marker: unknown path"}, false},
        {"no local data dir",
         no_local,
         {"Could not resolve local app data dir for WebView cache purge: unknown path"},
         true},
        {"data dir below a file",
         blocked,
         {"Failed to create WebView purge marker dir: Not a directory (os error 20)"},
         false},
    };
    for (const auto& c : cases) {
        auto app = shell::make_app(manifest::builtin_settings(), c.paths);
        CapturedLog log;
        purge::purge_webview_data(app, fixed_clock());
        EXPECT_EQ(log.messages(), c.lines) << c.what;
        EXPECT_EQ(fs::exists(tmp.path / "data/.webview-data-purged-1.0.37"), c.marker) << c.what;
        fs::remove(tmp.path / "data/.webview-data-purged-1.0.37");
    }
}
