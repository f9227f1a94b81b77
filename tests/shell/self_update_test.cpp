// The self-update service against a loopback HTTPS server with a certificate
// authority of its own (tests/e2e/update_server.py): the feed, hostile
// answers, and packages that verify or do not.
#include "shell/self_update.hpp"

#include "base/fd.hpp"
#include "service_call.hpp"
#include "shell/child.hpp"
#include "shell/service_state.hpp"
#include "support/support.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <sstream>

namespace fs = std::filesystem;
namespace su = shell::self_update;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

fs::path fixture(std::string_view name) { return testing_support::source_dir() / "tests/e2e/fixtures" / name; }

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the closing NUL
    return out;
}

class SelfUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        server_ = new testing_support::ScriptServer(testing_support::source_dir() / "tests/e2e/update_server.py",
                                                    {dir_->path.string()});
        port_ = server_->port;
        ASSERT_NE(port_, 0) << "the update server did not start: " << server_->error;
    }
    static void TearDownTestSuite() {
        delete server_; // the server ends when its input closes
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    static std::string url(std::string_view path) { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
    static fs::path served(std::string_view name) { return dir_->path / name; }

    TempDir tmp;
    shell::update_install::Layout layout{tmp.path / "lib", "zanfer-hmis"};

    void SetUp() override {
        fs::remove(served("feed.json"));
        fs::remove(served("requests.log"));
        write_program(layout.program_dir(), "1.0.37");
    }

    static void write_program(const fs::path& dir, std::string_view version) {
        write_text(dir / "zanfer-hmis", fmt::format("#!/bin/sh\necho {}\n", version));
        fs::permissions(dir / "zanfer-hmis", fs::perms::owner_all, fs::perm_options::add);
        write_text(dir / "standalone.tar.gz", fmt::format("bundle of {}", version));
    }

    std::string installed() { return read_text(layout.program_dir() / "standalone.tar.gz"); }

    static shell::http::Options quick(shell::http::Options o) {
        o.ca_file = dir_->path / "ca.pem";
        o.proxy = "";
        o.connect_timeout = std::chrono::seconds(20);
        o.total_timeout = std::chrono::seconds(60); // a bound, not a timing: nothing here waits for it
        return o;
    }

    su::Updater updater(std::optional<shell::update_install::Layout> at = std::nullopt) {
        su::Config config;
        config.endpoints = {url("/updates")};
        config.public_key = base64(read_text(fixture("update-test.pub")));
        config.current_version = "1.0.37";
        config.name = "zanfer-hmis";
        config.feed_http = quick(config.feed_http);
        config.package_http = quick(config.package_http);
        config.layout = at ? at : layout;
        auto u = su::make_updater(config);
        EXPECT_TRUE(u) << u.error();
        return *u;
    }

    // A signed package of version `version`, served as NAME; the signature's base64.
    std::string package(std::string_view name, std::string_view version, std::string_view key = "update-test.key") {
        fs::path content = tmp.path / ("content-" + std::string(name));
        write_program(content, version);
        EXPECT_TRUE(testing_support::run_quietly("tar", {"-czf", served(name).string(), "-C", content.string(), "."}));
        fs::path sig = tmp.path / (std::string(name) + ".minisig");
        EXPECT_TRUE(testing_support::run_quietly(
            "minisign", {"-S", "-s", fixture(key).string(), "-m", served(name).string(), "-x", sig.string(), "-t",
                         fmt::format("zanfer-hmis {}", version)}));
        return base64(read_text(sig));
    }

    std::vector<std::string> requests() {
        std::vector<std::string> out;
        std::istringstream in(read_text(served("requests.log")));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    static TempDir* dir_;
    static testing_support::ScriptServer* server_;
    static int port_;
};

TempDir* SelfUpdate::dir_ = nullptr;
testing_support::ScriptServer* SelfUpdate::server_ = nullptr;
int SelfUpdate::port_ = 0;

TEST_F(SelfUpdate, TheUpdaterComesFromTheSettings) {
    su::Config config;
    config.public_key = base64(read_text(fixture("update-test.pub")));
    config.current_version = "1.0.37";
    EXPECT_EQ(su::make_updater(config).error(), "no update feed address is configured");
    config.endpoints = {url("/updates")};
    config.public_key = "bm90IGEga2V5";
    EXPECT_TRUE(su::make_updater(config).error().starts_with("the update public key cannot be used: "));
    config.public_key = base64(read_text(fixture("update-test.pub")));
    config.current_version = "unknown";
    EXPECT_TRUE(su::make_updater(config).error().starts_with("the running version cannot be compared: "));
}

TEST_F(SelfUpdate, ChecksTheFeedAndRefusesHostileAnswers) {
    auto feed = [&](std::string_view version, std::string_view package_url) {
        return fmt::format(R"({{"version":"{}","notes":"Faster wards.","pub_date":"2024-05-01T12:00:00Z",)"
                           R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"c2ln"}}}}}})",
                           version, package_url);
    };
    struct Case {
        const char* what;
        std::optional<std::string> feed; // nothing: no feed file, 204
        std::string endpoint;
        std::string outcome; // the offered version, "none", or the start of the error
    } cases[] = {
        {"no content", std::nullopt, "/updates", "none"},
        {"a newer version", feed("1.0.38", url("/files/p.tar.gz")), "/updates", "1.0.38"},
        {"the same version", feed("1.0.37", url("/files/p.tar.gz")), "/updates", "none"},
        {"an older version", feed("1.0.9", url("/files/p.tar.gz")), "/updates", "none"},
        {"invalid JSON", "{\"version\": \"1.0.38\",", "/updates", "the update feed's answer is not valid JSON: "},
        {"a version past 64 bits", feed("99999999999999999999.0.0", url("/files/p.tar.gz")), "/updates",
         "the update feed's answer has an invalid version: \"99999999999999999999.0.0\" is not a semantic version: "
         "the major number does not fit in 64 bits"},
        {"a package address over http", feed("1.0.38", "http://127.0.0.1/p.tar.gz"), "/updates",
         "the update feed's package address must use https: "},
        {"a package address over ftp", feed("1.0.38", "ftp://127.0.0.1/p.tar.gz"), "/updates",
         "the update feed's package address must use https: "},
        {"a huge body", std::nullopt, "/huge",
         fmt::format("the answer from {} is larger than 1048576 bytes", url("/huge"))},
        {"a slow drip", std::nullopt, "/drip", fmt::format("GET {} failed: Timeout was reached", url("/drip"))},
        {"an error status", std::nullopt, "/status/500", "the update feed answered with HTTP status 500"},
    };
    for (const auto& c : cases) {
        fs::remove(served("feed.json"));
        if (c.feed) write_text(served("feed.json"), *c.feed);
        auto u = updater();
        u.config.endpoints = {url(c.endpoint)};
        if (c.endpoint == "/drip") u.config.feed_http.total_timeout = std::chrono::seconds(2);
        auto found = su::check(u);
        std::string outcome = !found ? found.error() : *found ? (*found)->version : "none";
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.what << ": " << outcome;
    }
}

TEST_F(SelfUpdate, DownloadsVerifiesAndInstallsWithProgress) {
    su::Update update{"1.0.38", std::nullopt, std::nullopt, url("/files/good.tar.gz"),
                      package("good.tar.gz", "1.0.38")};
    const auto size = fs::file_size(served("good.tar.gz"));
    std::uint64_t sum = 0;
    std::optional<std::uint64_t> total;
    int finished = 0;
    auto r = su::download_and_install(
        updater(), update,
        [&](std::size_t length, std::optional<std::uint64_t> t) {
            EXPECT_EQ(finished, 0) << "every piece comes before the end";
            sum += length;
            total = t;
        },
        [&] { ++finished; });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(sum, size);
    EXPECT_EQ(total, size);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(installed(), "bundle of 1.0.38");
    EXPECT_EQ(read_text(layout.swap_dir() / "standalone.tar.gz"), "bundle of 1.0.37");
    EXPECT_EQ(shell::update_install::trial_starts(layout).value(), 0);
}

TEST_F(SelfUpdate, NothingIsInstalledUnlessEveryCheckPasses) {
    const std::string good = package("good.tar.gz", "1.0.38");
    const std::string other_key = package("other.tar.gz", "1.0.38", "update-other.key");
    package("altered.tar.gz", "1.0.39"); // served under the good one's signature
    std::string comment_changed = [&] {
        std::string decoded(good.size(), '\0');
        size_t len = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), good.data(), good.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
        decoded.resize(len);
        auto at = decoded.find("\ntrusted comment: ") + std::string_view("\ntrusted comment: ").size();
        decoded.insert(at, "not ");
        return base64(decoded);
    }();
    struct Case {
        const char* what;
        std::string path;
        std::string signature;
        std::string error; // its start
    } cases[] = {
        {"an answer outside 2xx", "/status/404", good, "Download request failed with status: 404"},
        {"a package signed by another key", "/files/other.tar.gz", other_key,
         "the update package was not signed by the built-in key: signature was made with another key"},
        {"another package than the one signed", "/files/altered.tar.gz", good,
         "the update package's signature does not verify"},
        {"an altered trusted comment", "/files/good.tar.gz", comment_changed,
         "the update package's trusted comment was altered"},
        {"a package cut short", "/cut/good.tar.gz", good, "the update package was cut short: "},
        {"a signature that is no signature", "/files/good.tar.gz",
         "bm9uc2Vuc2U=", "the update's signature cannot be read: "},
    };
    for (const auto& c : cases) {
        su::Update update{"1.0.38", std::nullopt, std::nullopt, url(c.path), c.signature};
        auto r = su::download_and_install(updater(), update, {}, {});
        ASSERT_FALSE(r) << c.what << " was installed";
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
        auto kept = su::download(updater(), update, {}, {});
        ASSERT_FALSE(kept) << c.what << " was kept for an install";
        EXPECT_TRUE(kept.error().starts_with(c.error)) << c.what << ": " << kept.error();
        EXPECT_EQ(installed(), "bundle of 1.0.37") << c.what;
        EXPECT_FALSE(fs::exists(layout.swap_dir())) << c.what;
    }
}

TEST_F(SelfUpdate, AnotherLayoutIsRefusedBeforeTheDownload) {
    su::Update update{"1.0.38", std::nullopt, std::nullopt, url("/files/good.tar.gz"),
                      package("good.tar.gz", "1.0.38")};
    auto u = updater();
    u.config.layout.reset(); // the test program's own: build/tests/shell_tests
    auto r = su::download_and_install(u, update, {}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("self-update replaces only a program installed as <prefix>/lib/zanfer-hmis/"))
        << r.error();
    EXPECT_TRUE(requests().empty()) << "nothing was fetched";
}

TEST_F(SelfUpdate, ADownloadIsKeptVerifiedAndSealedUntilItIsInstalled) {
    su::Update update{"1.0.38", std::nullopt, std::nullopt, url("/files/good.tar.gz"),
                      package("good.tar.gz", "1.0.38")};
    auto kept = su::download(updater(), update, {}, {});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(installed(), "bundle of 1.0.37") << "a download installs nothing";
    EXPECT_FALSE(fs::exists(layout.swap_dir())) << "nor does it leave a staging folder or hold the lock";
    // What install reads is what was verified: no name leads to the file, this
    // process holds it for reading only, and its mode lets nobody write it.
    struct stat st;
    ASSERT_EQ(::fstat(kept->file.get(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), fs::file_size(served("good.tar.gz")));
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(::fcntl(kept->file.get(), F_GETFL) & O_ACCMODE, O_RDONLY);

    // The feed's file changes after the download: the kept package is what is installed.
    package("good.tar.gz", "1.0.39");
    ASSERT_TRUE(su::install(updater(), *kept));
    EXPECT_EQ(installed(), "bundle of 1.0.38");
    EXPECT_EQ(shell::update_install::trial_starts(layout).value(), 0);
    EXPECT_EQ(su::install(updater(), *kept).error(),
              "the update installed before has not reached its login page yet; it must start once before the next "
              "update is installed");
}

TEST_F(SelfUpdate, DownloadAndInstallWaitForNoOtherUpdate) {
    su::Update update{"1.0.38", std::nullopt, std::nullopt, url("/files/good.tar.gz"),
                      package("good.tar.gz", "1.0.38")};
    auto kept = su::download(updater(), update, {}, {});
    ASSERT_TRUE(kept) << kept.error();
    fs::remove(served("requests.log"));
    auto other = shell::update_install::begin(layout); // another install under way
    ASSERT_TRUE(other) << other.error();
    const std::string busy = fmt::format("another update of {} is under way", layout.program_dir().string());
    EXPECT_EQ(su::download(updater(), update, {}, {}).error(), busy);
    EXPECT_EQ(su::install(updater(), *kept).error(), busy);
    EXPECT_EQ(su::download_and_install(updater(), update, {}, {}).error(), busy);
    EXPECT_TRUE(requests().empty()) << "a refusal downloads nothing";
    EXPECT_EQ(installed(), "bundle of 1.0.37");
}

TEST(ProgressPace, TheFirstPieceAtOnceThenAtMostOneReportAPeriod) {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    su::ProgressPace p{.every = 100ms};
    struct Step {
        std::size_t length;
        std::chrono::milliseconds at;
        std::optional<std::uint64_t> reported;
    } steps[] = {
        {10, 0ms, 10},  {5, 20ms, std::nullopt},  {5, 99ms, std::nullopt}, {1, 100ms, 11}, {7, 150ms, std::nullopt},
        {3, 400ms, 10}, {4, 401ms, std::nullopt},
    };
    for (const auto& s : steps) EXPECT_EQ(su::pace(p, s.length, t0 + s.at), s.reported) << s.at.count();
    EXPECT_EQ(su::rest(p), 4u) << "what came after the last report";
    EXPECT_EQ(su::rest(p), std::nullopt);
}

// ---- the page's update commands ------------------------------------------------------------

using service_test::call_service;
using service_test::outcome_text;

class UpdaterService : public SelfUpdate {
protected:
    shell::AppHandle app = testing_support::test_app(tmp.path);
    std::mutex events_mutex;
    std::vector<std::string> events;

    void SetUp() override {
        SelfUpdate::SetUp();
        shell::listen(app, "updater://download", [this](const std::string& payload) {
            std::lock_guard lock(events_mutex);
            events.push_back(payload);
        });
    }

    // An offer of the page's check, found by the test's updater.
    std::pair<shell::resources::Id, std::shared_ptr<su::Offer>> offer(std::string_view path, std::string signature) {
        auto o = std::make_shared<su::Offer>();
        o->updater = updater();
        o->update = su::Update{"1.0.38", "Faster wards.", "2024-05-01T12:00:00Z", url(path), std::move(signature)};
        return {shell::resources::add(app.core->services->resources, o, "update").value(), o};
    }

    std::string updater_call(std::string_view command, std::string_view args) {
        return outcome_text(call_service(app, "plugin:updater|" + std::string(command), args));
    }

    std::vector<std::string> taken_events() {
        std::lock_guard lock(events_mutex);
        return std::exchange(events, {});
    }
};

TEST_F(UpdaterService, DownloadReportsItsProgressAndKeepsOnePackage) {
    const std::string signature = package("good.tar.gz", "1.0.38");
    const auto size = fs::file_size(served("good.tar.gz"));
    auto [rid, o] = offer("/files/good.tar.gz", signature);
    EXPECT_EQ(updater_call("download", fmt::format(R"({{"rid":{}}})", rid)), "ok null");
    ASSERT_TRUE(o->package);
    EXPECT_EQ(installed(), "bundle of 1.0.37");

    auto sent = taken_events();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), fmt::format(R"({{"rid":{},"event":"started","contentLength":{}}})", rid, size));
    EXPECT_EQ(sent.back(), fmt::format(R"({{"rid":{},"event":"finished","downloaded":{}}})", rid, size));
    std::uint64_t sum = 0, downloaded = 0;
    for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
        auto e = shell::json::parse(sent[i]).value();
        ASSERT_EQ(e.object.size(), 5u) << sent[i];
        EXPECT_EQ(e.object[1].value.string, "progress") << sent[i];
        sum += e.object[2].value.unsigned_int;
        EXPECT_GT(e.object[3].value.unsigned_int, downloaded) << "each report counts more";
        downloaded = e.object[3].value.unsigned_int;
        EXPECT_EQ(e.object[4].value.unsigned_int, size);
    }
    EXPECT_EQ(sum, size);
    EXPECT_EQ(downloaded, size);

    // A later download keeps its package in place of the earlier one.
    auto [second_rid, second] = offer("/files/good.tar.gz", signature);
    EXPECT_EQ(updater_call("download", fmt::format(R"({{"rid":{}}})", second_rid)), "ok null");
    EXPECT_TRUE(second->package);
    EXPECT_FALSE(o->package);
    EXPECT_EQ(updater_call("install", fmt::format(R"({{"rid":{}}})", rid)),
              fmt::format("error update {} has no verified package: download it first", rid));
}

TEST_F(UpdaterService, RefusalsComeBeforeAnythingIsInstalled) {
    const std::string good = package("good.tar.gz", "1.0.38");
    const std::string other_key = package("other.tar.gz", "1.0.38", "update-other.key");
    auto [rid, o] = offer("/files/good.tar.gz", good);
    auto [refused_rid, refused] = offer("/files/other.tar.gz", other_key);
    auto image = shell::resources::add(app.core->services->resources, std::make_shared<int>(7), "image").value();
    auto busy = [&] {
        auto other = shell::update_install::begin(layout);
        EXPECT_TRUE(other) << other.error();
        return std::move(*other);
    };
    const std::string under_way = fmt::format("error another update of {} is under way", layout.program_dir().string());
    struct Case {
        std::string command;
        std::string args;
        std::string outcome; // its start
        bool locked = false; // while another install holds the lock
    } cases[] = {
        {"download", "{}",
         "error invalid args `rid` for command `plugin:updater|download`: command "
         "plugin:updater|download missing required key rid"},
        {"install", R"({"rid":"1"})",
         "error invalid args `rid` for command `plugin:updater|install`: invalid type: "
         "string \"1\", expected u64"},
        {"download_and_install", R"({"rid":-3})",
         "error invalid args `rid` for command "
         "`plugin:updater|download_and_install`: invalid value: integer `-3`, "
         "expected u64"},
        {"download", R"({"rid":999999})", "error there is no resource 999999"},
        {"install", fmt::format(R"({{"rid":{}}})", image),
         fmt::format("error resource {} is of kind image, not update", image)},
        {"install", fmt::format(R"({{"rid":{}}})", rid), fmt::format("error update {} has no verified package", rid)},
        {"download", fmt::format(R"({{"rid":{}}})", refused_rid),
         "error the update package was not signed by the built-in key: signature was made with another key"},
        {"download_and_install", fmt::format(R"({{"rid":{}}})", refused_rid),
         "error the update package was not signed by the built-in key: signature was made with another key"},
        {"download", fmt::format(R"({{"rid":{}}})", rid), under_way, true},
        {"download_and_install", fmt::format(R"({{"rid":{}}})", rid), under_way, true},
    };
    for (const auto& c : cases) {
        std::optional<shell::update_install::Staging> lock;
        if (c.locked) lock = busy();
        const std::string outcome = updater_call(c.command, c.args);
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.command << " " << c.args << ": " << outcome;
    }
    // Downloaded, but another install is under way.
    ASSERT_EQ(updater_call("download", fmt::format(R"({{"rid":{}}})", rid)), "ok null");
    {
        auto lock = busy();
        EXPECT_EQ(updater_call("install", fmt::format(R"({{"rid":{}}})", rid)), under_way);
    }
    EXPECT_EQ(installed(), "bundle of 1.0.37");
}

TEST_F(UpdaterService, CheckSaysWhyTheFeedCannotBeAsked) {
    app.core->settings.update_endpoints = {};
    EXPECT_EQ(updater_call("check", "{}"), "error Updater unavailable: no update feed address is configured");
    // The feed's certificate is the test's own, which the service does not trust.
    static const std::string endpoint = url("/updates");
    static const std::string_view endpoints[] = {endpoint};
    app.core->settings.update_endpoints = endpoints;
    const std::string outcome = updater_call("check", "{}");
    EXPECT_TRUE(outcome.starts_with(fmt::format("error GET {} failed: ", endpoint))) << outcome;
    EXPECT_TRUE(requests().empty()) << "nothing was asked of a server the service does not trust";
}

} // namespace
