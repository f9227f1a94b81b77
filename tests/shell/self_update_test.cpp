// The self-update service against a loopback HTTPS server with a certificate
// authority of its own (tests/e2e/update_server.py): the feed, hostile
// answers, and packages that verify or do not.
#include "shell/self_update.hpp"

#include "base/fd.hpp"
#include "shell/child.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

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
        shell::Command cmd{
            "python3", {(testing_support::source_dir() / "tests/e2e/update_server.py").string(), dir_->path.string()}};
        cmd.stdin_ = shell::Stdio::piped();
        cmd.stdout_ = shell::Stdio::piped();
        cmd.die_with_parent = true;
        auto child = shell::spawn(cmd);
        ASSERT_TRUE(child) << child.error();
        server_ = new std::shared_ptr<shell::SharedChild>(*child);
        std::string line;
        char c;
        while (base::read_some((*child)->stdout_fd.get(), std::as_writable_bytes(std::span(&c, 1))).value_or(0) == 1 &&
               c != '\n')
            line += c;
        ASSERT_FALSE(line.empty()) << "the update server did not start";
        port_ = std::stoi(line);
    }
    static void TearDownTestSuite() {
        if (server_) {
            (*server_)->stdin_fd.reset();
            (void)(*server_)->wait();
            delete server_;
            server_ = nullptr;
        }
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
    static std::shared_ptr<shell::SharedChild>* server_;
    static int port_;
};

TempDir* SelfUpdate::dir_ = nullptr;
std::shared_ptr<shell::SharedChild>* SelfUpdate::server_ = nullptr;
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

} // namespace
