// Faults around the two files: a file system that fills up or a size limit
// reached half-way through a write, unreadable files that must not be lost,
// and files that are not what they seem.
#include "config_fixture.hpp"

#include "base/fd.hpp"
#include "config/data_file.hpp"

#include <csignal>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zanfer_hmis_lib::config;
using config_fixture::Installation;
using config_fixture::permission_bits;
namespace fs = std::filesystem;

namespace {

enum class Fault { full_file_system, file_size_limit };

using Step = std::function<base::Result<void>(const shell::AppHandle&)>;

struct FaultCase {
    const char* name;
    const char* file;
    Step prepare; // succeeds before the fault
    Step failing; // must fail half-way through its write
    bool (*readable)(std::string_view);
    const char* error_prefix;
};

template <class T>
base::Result<void> ignore_value(base::Result<T> r) {
    if (!r) return base::fail(r.error());
    return {};
}

bool config_readable(std::string_view t) { return read_app_config_json(t).has_value(); }
bool keystore_readable(std::string_view t) { return read_keystore_json(t).has_value(); }

// Within the bound on a stored text, yet written as six bytes each ("\u0001"):
// larger than what is left on the small file system and than the size limit.
const std::string large(65536, '\x01');

const FaultCase fault_cases[] = {
    {"config change", "config.json", [](auto& app) { return ignore_value(set_api_url(app, "https://before.example")); },
     [](auto& app) { return set_facility_id(app, large); }, config_readable, "Failed to write config: "},
    {"credentials", "keystore.json", [](auto& app) { return store_credentials(app, "u", "p"); },
     [](auto& app) { return store_credentials(app, "u", large); }, keystore_readable, "Failed to write keystore: "},
    {"database key beside a large envelope", "keystore.json",
     [](auto& app) { return store_cloud_config_envelope(app, std::string(65536, 'e')); },
     [](auto& app) -> base::Result<void> {
         auto first = get_db_encryption_key(app);
         if (first) return {};
         // The key that could not be stored is not answered later either.
         if (get_db_encryption_key(app)) return base::fail("a second call answered an unstored key");
         return base::fail(first.error());
     },
     keystore_readable, "Failed to write keystore: "},
};

// What the child saw; `skipped` says why the fault could not be made.
struct Outcome {
    std::string skipped;
    std::string error;
    bool unchanged = false;
    bool readable = false;
    std::string entries;
};

constexpr char separator = '\x1e';

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, separator) : "") + parts[i];
    return out;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back().push_back(c);
    }
    return parts;
}

std::string skip(std::string what) { return join({what + ": " + base::last_os_error(), "", "", "", ""}); }

// The child's side: makes the fault, runs the case and reports in one text.
std::string run_case(Fault fault, const FaultCase& c, const Installation& inst) {
    if (fault == Fault::full_file_system) {
        if (::unshare(CLONE_NEWNS) != 0) return skip("cannot make a mount namespace");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return skip("cannot make mounts private");
        fs::create_directories(inst.data);
        if (::mount("tmpfs", inst.data.c_str(), "tmpfs", 0, "size=100k") != 0) return skip("cannot mount a tmpfs");
    }
    if (auto prepared = c.prepare(inst.app); !prepared) return join({"", "prepare: " + prepared.error(), "", "", ""});
    fs::path file = inst.data / c.file;
    std::string before = testing_support::read_text(file);
    if (fault == Fault::file_size_limit) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return skip("cannot limit the file size");
    }
    auto result = c.failing(inst.app);
    std::string after = testing_support::read_text(file);
    std::string entries;
    for (auto& name : inst.entries()) entries += name + " ";
    return join({"", result ? "succeeded" : result.error(), before == after ? "1" : "0", c.readable(after) ? "1" : "0",
                 entries});
}

Outcome run_in_child(Fault fault, const FaultCase& c, const Installation& inst) {
    auto channel = base::pipe();
    if (!channel) return {"no pipe"};
    pid_t pid = ::fork();
    if (pid == 0) {
        channel->read.reset();
        std::string report = run_case(fault, c, inst);
        ::_exit(base::write_all(channel->write.get(), report) ? 0 : 3);
    }
    channel->write.reset();
    std::string report;
    (void)base::read_all(channel->read.get(), report, 1 << 20);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    auto parts = split(report);
    if (parts.size() != 5) return {"", "bad report: " + report};
    return {parts[0], parts[1], parts[2] == "1", parts[3] == "1", parts[4]};
}

void check_fault(Fault fault, int expected_errno) {
    for (const auto& c : fault_cases) {
        Installation inst;
        Outcome out = run_in_child(fault, c, inst);
        if (!out.skipped.empty()) GTEST_SKIP() << "fault not available (needs root): " << out.skipped;
        EXPECT_EQ(out.error, c.error_prefix + base::os_error_text(expected_errno)) << c.name;
        EXPECT_TRUE(out.unchanged) << c.name << ": the previous file is intact";
        EXPECT_TRUE(out.readable) << c.name;
        EXPECT_EQ(out.entries, std::string(c.file) + " ") << c.name << ": no temporary file is left";
    }
}

} // namespace

TEST(FileFaults, FullFileSystemKeepsThePreviousFile) { check_fault(Fault::full_file_system, ENOSPC); }

TEST(FileFaults, FileSizeLimitKeepsThePreviousFile) { check_fault(Fault::file_size_limit, EFBIG); }

TEST(UnreadableFiles, AreKeptBesideTheNewFileWithoutOverwritingEarlierCopies) {
    struct Case {
        const char* file;
        Step change;
        unsigned want_mode;
    } cases[] = {
        {"config.json", [](auto& app) { return set_sync_interval(app, 5); }, 0644},
        {"keystore.json", [](auto& app) { return store_credentials(app, "u", "p"); }, 0600},
    };
    for (const auto& c : cases) {
        Installation inst;
        fs::path file = inst.data / c.file;
        const std::string broken[] = {"{\"api_url\": null, \"saved_username\": 1", "\xFF\xFE garbage"};
        for (const auto& text : broken) {
            testing_support::write_text(file, text);
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
            ASSERT_TRUE(c.change(inst.app)) << c.file;
        }
        std::vector<std::string> copies;
        for (auto& name : inst.entries()) {
            if (name == c.file) continue;
            EXPECT_TRUE(name.starts_with(std::string(c.file) + ".unreadable-")) << name;
            EXPECT_EQ(permission_bits(inst.data / name), c.want_mode) << name;
            copies.push_back(testing_support::read_text(inst.data / name));
        }
        std::sort(copies.begin(), copies.end());
        std::vector<std::string> want(std::begin(broken), std::end(broken));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(copies, want) << c.file << ": each unreadable version is kept once";
        EXPECT_EQ(permission_bits(file), c.want_mode) << c.file;

        // A readable file is simply replaced.
        ASSERT_TRUE(c.change(inst.app));
        EXPECT_EQ(inst.entries().size(), 3u) << c.file;
    }
}

TEST(UnreadableFiles, KeyStoreCopyKeepsTheOldDatabaseKeyRecoverable) {
    Installation inst;
    auto old_key = get_db_encryption_key(inst.app);
    ASSERT_TRUE(old_key);
    // A crash of some other writer left the file cut short.
    std::string damaged = inst.keystore_text().substr(0, 60);
    inst.write_keystore(damaged);
    auto new_key = get_db_encryption_key(inst.app);
    ASSERT_TRUE(new_key);
    EXPECT_NE(new_key, old_key);
    auto entries = inst.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(testing_support::read_text(inst.data / entries[1]), damaged) << entries[1];
    EXPECT_NE(damaged.find(old_key->substr(0, 20)), std::string::npos);
}

TEST(OddFiles, AFifoDoesNotHangALoadAndIsSetAside) {
    Installation inst;
    fs::create_directories(inst.data);
    ASSERT_EQ(::mkfifo(inst.keystore_file.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(inst.config_file.c_str(), 0600), 0);
    EXPECT_EQ(get_credentials(inst.app), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(get_api_url(inst.app), production_api_endpoint);
    EXPECT_TRUE(is_first_run(inst.app));
    ASSERT_TRUE(store_credentials(inst.app, "u", "p"));
    EXPECT_TRUE(fs::is_regular_file(inst.keystore_file));
    EXPECT_EQ(get_credentials(inst.app), std::make_pair(std::string("u"), std::string("p")));
}

TEST(OddFiles, AFileBeyondTheSizeLimitIsNotReadAndIsSetAside) {
    Installation inst;
    std::string padded =
        R"({"api_url":"https://x.example","facility_id":")" + std::string(data_file::size_limit, 'x') + R"("})";
    inst.write_config(padded);
    EXPECT_EQ(get_api_url(inst.app), production_api_endpoint) << "read as no file";
    ASSERT_TRUE(set_sync_interval(inst.app, 7));
    auto entries = inst.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].starts_with("config.json.unreadable-")) << entries[1];
    EXPECT_EQ(fs::file_size(inst.data / entries[1]), padded.size()) << "kept whole";
}

TEST(OddFiles, ASymbolicLinkIsWrittenThrough) {
    Installation inst;
    fs::path real = inst.dir.path / "elsewhere" / "real-config.json";
    testing_support::write_text(real, R"({"api_url":"https://x.example"})");
    fs::create_directories(inst.data);
    fs::create_symlink(real, inst.config_file);
    ASSERT_TRUE(set_sync_interval(inst.app, 7));
    EXPECT_TRUE(fs::is_symlink(inst.config_file));
    auto saved = read_app_config_json(testing_support::read_text(real));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->sync_interval_secs, 7u);
    EXPECT_EQ(saved->api_url, "https://x.example");
}

TEST(OddFiles, ADirectoryInThePlaceOfTheFileFailsTheWrite) {
    Installation inst;
    fs::create_directories(inst.keystore_file / "inside");
    auto stored = store_credentials(inst.app, "u", "p");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("Failed to write keystore: ")) << stored.error();
    EXPECT_EQ(inst.entries(), std::vector<std::string>{"keystore.json"});
    EXPECT_TRUE(fs::is_directory(inst.keystore_file / "inside"));
}
