// Temporary files left by a writer killed between creating and renaming them:
// removed at the next start and at every save, while a writer still at work
// keeps its own.
#include "config_fixture.hpp"

#include "base/fd.hpp"
#include "config/data_file.hpp"

#include <fmt/format.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zanfer_hmis_lib::config;
using config_fixture::Installation;
namespace fs = std::filesystem;

namespace {

const std::string secret = R"({"saved_password": "hunter2", "fernet_key": "k"})";

fs::path temporary_of(const fs::path& file, pid_t writer, unsigned counter) {
    return file.parent_path() / fmt::format(".{}.{}-{:x}.tmp", file.filename().string(), writer, counter);
}

// Another process writing beside `file`: it has made its temporary file and
// not yet renamed it. Killed when the test says so, or at the end.
struct Writer {
    pid_t pid = -1;
    fs::path temporary;

    explicit Writer(const fs::path& file) {
        auto made = base::pipe();
        if (!made) return;
        pid = ::fork();
        if (pid == 0) {
            made->read.reset();
            testing_support::write_text(temporary_of(file, ::getpid(), 7), secret);
            made->write.reset();
            for (;;) ::pause();
        }
        made->write.reset();
        std::string nothing;
        (void)base::read_all(made->read.get(), nothing, 1); // the end: the file is there
        temporary = temporary_of(file, pid, 7);
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Writer() { kill(); }
};

// Writers killed before their rename; answers their files.
std::vector<fs::path> killed_writers(const fs::path& file, int count) {
    std::vector<fs::path> left;
    for (int i = 0; i < count; ++i) {
        Writer writer(file);
        writer.kill();
        left.push_back(writer.temporary);
    }
    return left;
}

bool any_holds_the_secret(const Installation& inst) {
    for (const auto& name : inst.entries())
        if (testing_support::read_text(inst.data / name).find("hunter2") != std::string::npos) return true;
    return false;
}

struct FileCase {
    const char* file;
    void (*load)(const shell::AppHandle&);
    bool (*save)(const shell::AppHandle&);
};

const FileCase file_cases[] = {
    {"keystore.json", [](auto& app) { (void)get_credentials(app); },
     [](auto& app) { return clear_credentials(app).has_value(); }},
    {"config.json", [](auto& app) { (void)get_api_url(app); },
     [](auto& app) { return set_sync_interval(app, 5).has_value(); }},
};

} // namespace

TEST(StaleTemporaries, TheFirstLoadRemovesWhatKilledWritersLeft) {
    for (const auto& c : file_cases) {
        Installation inst;
        fs::create_directories(inst.data);
        auto left = killed_writers(inst.data / c.file, 8);
        ASSERT_EQ(inst.entries().size(), 8u) << c.file;
        c.load(inst.app);
        EXPECT_TRUE(inst.entries().empty()) << c.file;
    }
}

TEST(StaleTemporaries, EverySaveRemovesWhatKilledWritersLeft) {
    for (const auto& c : file_cases) {
        Installation inst;
        ASSERT_TRUE(store_credentials(inst.app, "nurse", "hunter2"));
        ASSERT_TRUE(set_api_url(inst.app, "https://x.example"));
        // Killed after this process's first load: only a save finds them.
        killed_writers(inst.data / c.file, 8);
        c.load(inst.app);
        EXPECT_EQ(inst.entries().size(), 10u) << c.file;
        ASSERT_TRUE(c.save(inst.app)) << c.file;
        EXPECT_EQ(inst.entries(), (std::vector<std::string>{"config.json", "keystore.json"})) << c.file;
    }
    Installation inst;
    ASSERT_TRUE(store_credentials(inst.app, "nurse", "hunter2"));
    killed_writers(inst.keystore_file, 8);
    ASSERT_TRUE(clear_credentials(inst.app));
    EXPECT_FALSE(any_holds_the_secret(inst)) << "no copy of the password is left";
}

TEST(StaleTemporaries, AWriterAtWorkKeepsItsFile) {
    for (const auto& c : file_cases) {
        Installation inst;
        fs::create_directories(inst.data);
        Writer other_instance(inst.data / c.file);
        c.load(inst.app);
        ASSERT_TRUE(c.save(inst.app)) << c.file;
        EXPECT_TRUE(fs::exists(other_instance.temporary)) << c.file;
        other_instance.kill();
        ASSERT_TRUE(c.save(inst.app)) << c.file;
        EXPECT_FALSE(fs::exists(other_instance.temporary)) << c.file;
    }
}

TEST(StaleTemporaries, OnlyTheFilesTemporariesOfAWriterGoneOrLongAgo) {
    Installation inst;
    fs::create_directories(inst.data);
    const fs::path file = inst.keystore_file;
    const pid_t gone = [&] {
        Writer writer(file);
        fs::remove(writer.temporary);
        pid_t pid = writer.pid;
        writer.kill();
        return pid;
    }();
    const pid_t running = ::getpid();
    using std::chrono::seconds;
    struct Case {
        std::string name;
        seconds age;
        bool removed;
    } cases[] = {
        {temporary_of(file, gone, 1).filename(), seconds(0), true},
        {temporary_of(file, running, 1).filename(), seconds(0), false},
        {temporary_of(file, running, 2).filename(), seconds(59), false},
        {temporary_of(file, running, 3).filename(), seconds(61), true},
        {temporary_of(file, 1, 0xabcdef).filename(), seconds(3600), true},
        // Not a temporary file of keystore.json: never touched.
        {temporary_of(inst.config_file, gone, 1).filename(), seconds(3600), false},
        {".keystore.json.0-1.tmp", seconds(3600), false},
        {".keystore.json.-1-1.tmp", seconds(3600), false},
        {".keystore.json.x-1.tmp", seconds(3600), false},
        {fmt::format(".keystore.json.{}-.tmp", gone), seconds(3600), false},
        {fmt::format(".keystore.json.{}-1A.tmp", gone), seconds(3600), false},
        {fmt::format(".keystore.json.{}-1.tmp.bak", gone), seconds(3600), false},
        {fmt::format("keystore.json.{}-1.tmp", gone), seconds(3600), false},
        {".keystore.json.tmp", seconds(3600), false},
    };
    const auto now = std::chrono::system_clock::time_point(seconds(1'700'000'000));
    for (const auto& c : cases) {
        fs::path p = inst.data / c.name;
        testing_support::write_text(p, secret);
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>((now - c.age).time_since_epoch() / seconds(1)), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << c.name;
    }
    // A directory and a link by the name of a stale temporary file are not files to remove.
    fs::create_directory(temporary_of(file, gone, 2));
    fs::create_symlink(inst.data / cases[0].name, temporary_of(file, gone, 3));

    static std::chrono::system_clock::time_point fixed;
    fixed = now;
    data_file::remove_stale_temporaries(file, [] { return fixed; });
    for (const auto& c : cases) EXPECT_EQ(fs::exists(inst.data / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(temporary_of(file, gone, 2)));
    EXPECT_TRUE(fs::is_symlink(temporary_of(file, gone, 3)));
}
