// Installing an update package in an installation of the test's own: the
// staging folder, the atomic exchange, the trial of the new version and the
// way back, and what is refused.
#include "shell/update_install.hpp"

#include "base/fd.hpp"
#include "support/support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace ui = shell::update_install;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

TEST(UpdateLayout, OnlyAProgramFolderOfItsOwnUnderLib) {
    struct Case {
        const char* exe;
        bool accepted;
    } cases[] = {
        {"/opt/zanfer/lib/zanfer-hmis/zanfer-hmis", true},
        {"/home/nurse/.local/lib/zanfer-hmis/zanfer-hmis", true},
        {"/usr/local/bin/zanfer-hmis", false},            // a shared prefix's bin
        {"/home/nurse/.local/bin/zanfer-hmis", false},    // the same under the home folder
        {"/opt/zanfer-hmis/zanfer-hmis", false},          // not under lib
        {"/usr/lib/other/zanfer-hmis", false},            // a folder of another name
        {"/usr/lib/zanfer-hmis/zanfer-hmis-next", false}, // another binary
        {"/zanfer-hmis", false},
    };
    for (const auto& c : cases) {
        auto layout = ui::layout_of(c.exe, "zanfer-hmis");
        EXPECT_EQ(static_cast<bool>(layout), c.accepted) << c.exe;
        if (layout) {
            EXPECT_EQ(layout->program_dir(), fs::path(c.exe).parent_path());
            EXPECT_EQ(layout->swap_dir(), fs::path(c.exe).parent_path().parent_path() / ".zanfer-hmis.swap");
        } else {
            EXPECT_NE(layout.error().find("<prefix>/lib/zanfer-hmis/zanfer-hmis"), std::string::npos) << layout.error();
        }
    }
}

// An installation under a temporary prefix, and packages made with tar.
class UpdateInstall : public ::testing::Test {
protected:
    TempDir tmp;
    ui::Layout layout{tmp.path / "prefix" / "lib", "zanfer-hmis"};

    void SetUp() override {
        write_program(layout.program_dir(), "old");
        fs::create_directories(tmp.path / "prefix" / "bin");
        fs::create_symlink("../lib/zanfer-hmis/zanfer-hmis", tmp.path / "prefix" / "bin" / "zanfer-hmis");
        // Other programs' files beside ours, which an update must never touch.
        write_text(layout.lib_dir / "libother.so", "other");
    }

    static void write_program(const fs::path& dir, std::string_view version) {
        write_text(dir / "zanfer-hmis", "#!/bin/sh\necho " + std::string(version) + "\n");
        fs::permissions(dir / "zanfer-hmis", fs::perms::owner_all, fs::perm_options::add);
        write_text(dir / "standalone.tar.gz", "bundle of " + std::string(version));
        write_text(dir / "binaries" / "node", "runtime of " + std::string(version));
    }

    // A package of the folder's content, as the build's package target makes it.
    fs::path package(std::string_view version, const std::function<void(const fs::path&)>& change = {}) {
        fs::path dir = tmp.path / ("content-" + std::string(version));
        write_program(dir, version);
        if (change) change(dir);
        fs::path out = tmp.path / ("package-" + std::string(version) + ".tar.gz");
        EXPECT_TRUE(testing_support::run_quietly("tar", {"-czf", out.string(), "-C", dir.string(), "."}));
        return out;
    }

    std::string installed() { return read_text(layout.program_dir() / "standalone.tar.gz"); }

    base::Result<void> install(const fs::path& pkg) {
        auto staging = TRY(ui::begin(layout));
        return ui::install(staging, pkg);
    }

    ui::StartAction start() {
        auto check = ui::check_at_start(layout);
        EXPECT_TRUE(check) << check.error();
        return check ? check->action : ui::StartAction::run;
    }
};

TEST_F(UpdateInstall, SwapsTheNewVersionInAndKeepsThePreviousOnTrial) {
    ASSERT_TRUE(install(package("new")));
    EXPECT_EQ(installed(), "bundle of new");
    EXPECT_EQ(read_text(layout.program_dir() / "binaries" / "node"), "runtime of new");
    EXPECT_EQ(read_text(layout.swap_dir() / "standalone.tar.gz"), "bundle of old");
    EXPECT_EQ(ui::trial_starts(layout).value(), 0);
    EXPECT_EQ(fs::status(layout.program_dir() / "zanfer-hmis").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(read_text(layout.lib_dir / "libother.so"), "other");
    EXPECT_EQ(read_text(tmp.path / "prefix" / "bin" / "zanfer-hmis"), "#!/bin/sh\necho new\n")
        << "the link in bin leads to the new program";
}

TEST_F(UpdateInstall, FailuresBeforeTheSwapLeaveTheInstallationAsItWas) {
    struct Case {
        const char* what;
        std::function<fs::path()> package;
        std::string error;
    } cases[] = {
        {"not a gzip file",
         [&] {
             write_text(tmp.path / "junk.tar.gz", "this is no archive");
             return tmp.path / "junk.tar.gz";
         },
         "the update package cannot be unpacked: "},
        {"no program in it", [&] { return package("a", [](const fs::path& d) { fs::remove(d / "zanfer-hmis"); }); },
         "the update package holds no program zanfer-hmis"},
        {"a program that cannot run",
         [&] {
             return package("b", [](const fs::path& d) {
                 fs::permissions(d / "zanfer-hmis",
                                 fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                                 fs::perm_options::remove);
             });
         },
         "the update package holds no program zanfer-hmis"},
        {"the program as a link out of the folder",
         [&] {
             return package("c", [](const fs::path& d) {
                 fs::remove(d / "zanfer-hmis");
                 fs::create_symlink("/bin/sh", d / "zanfer-hmis");
             });
         },
         "the update package holds no program zanfer-hmis"},
        {"a package cut short",
         [&] {
             fs::path whole = package("d");
             std::string bytes = read_text(whole);
             write_text(tmp.path / "cut.tar.gz", std::string_view(bytes).substr(0, bytes.size() / 2));
             return tmp.path / "cut.tar.gz";
         },
         "the update package cannot be unpacked: "},
    };
    for (const auto& c : cases) {
        auto r = install(c.package());
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
        EXPECT_EQ(installed(), "bundle of old") << c.what;
        EXPECT_FALSE(fs::exists(layout.swap_dir())) << c.what << ": the staging folder goes";
        EXPECT_FALSE(ui::trial_starts(layout).value()) << c.what;
    }
}

TEST_F(UpdateInstall, ANewVersionThatReachesItsLoginPageIsKept) {
    ASSERT_TRUE(install(package("new")));
    EXPECT_EQ(start(), ui::StartAction::run);
    EXPECT_EQ(ui::trial_starts(layout).value(), 1);
    ASSERT_TRUE(ui::confirm_start(layout));
    EXPECT_FALSE(ui::trial_starts(layout).value());
    EXPECT_FALSE(fs::exists(layout.swap_dir())) << "the previous version goes";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(start(), ui::StartAction::run);
    EXPECT_EQ(installed(), "bundle of new");
    ASSERT_TRUE(ui::confirm_start(layout)) << "nothing to do outside a trial";
}

TEST_F(UpdateInstall, TwoFailedStartsInARowBringThePreviousVersionBack) {
    ASSERT_TRUE(install(package("new")));
    EXPECT_EQ(start(), ui::StartAction::run); // the restart after the install
    EXPECT_EQ(start(), ui::StartAction::run); // the user tries again
    EXPECT_EQ(installed(), "bundle of new");
    EXPECT_EQ(start(), ui::StartAction::run_previous);
    EXPECT_EQ(installed(), "bundle of old");
    EXPECT_EQ(read_text(layout.executable()), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(fs::exists(layout.swap_dir())) << "the failed version goes";
    EXPECT_FALSE(ui::trial_starts(layout).value());
    EXPECT_EQ(start(), ui::StartAction::run);
    EXPECT_EQ(installed(), "bundle of old");
}

TEST_F(UpdateInstall, LeftoversAreRemovedAtTheNextStart) {
    struct Case {
        const char* what;
        std::function<void()> leave;
    } cases[] = {
        {"a staging folder of an install that stopped before the swap",
         [&] { write_program(layout.swap_dir(), "half"); }},
        {"a staging folder with its trial marker written",
         [&] {
             write_program(layout.swap_dir(), "half");
             write_text(layout.swap_dir() / ".update-trial", "starts=0\n");
         }},
        {"a confirmed previous version whose removal stopped half-way",
         [&] { write_text(layout.swap_dir() / "binaries" / "node", "runtime of older"); }},
    };
    for (const auto& c : cases) {
        c.leave();
        EXPECT_EQ(start(), ui::StartAction::run) << c.what;
        EXPECT_FALSE(fs::exists(layout.swap_dir())) << c.what;
        EXPECT_EQ(installed(), "bundle of old") << c.what;
    }
}

TEST_F(UpdateInstall, AStartDuringAnInstallLeavesItAlone) {
    auto staging = ui::begin(layout);
    ASSERT_TRUE(staging);
    write_text(layout.swap_dir() / "unpacking", "...");
    EXPECT_EQ(start(), ui::StartAction::run);
    EXPECT_TRUE(fs::exists(layout.swap_dir() / "unpacking"));
    auto second = ui::begin(layout);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another update of " + layout.program_dir().string() + " is under way");
}

TEST_F(UpdateInstall, ANewVersionOnTrialIsNotReplacedByTheNext) {
    ASSERT_TRUE(install(package("new")));
    auto next = install(package("newer"));
    ASSERT_FALSE(next);
    EXPECT_NE(next.error().find("has not reached its login page yet"), std::string::npos) << next.error();
    EXPECT_EQ(read_text(layout.swap_dir() / "standalone.tar.gz"), "bundle of old") << "the way back is kept";
}

// The lib folder made unwritable: read-only for a user; root passes
// permissions, so it gets the immutable attribute instead.
struct Unwritable {
    fs::path dir;
    bool immutable = false;
    bool works = false;
    explicit Unwritable(fs::path d) : dir(std::move(d)) {
        if (::geteuid() != 0) {
            fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
            works = true;
            return;
        }
        immutable = works = set(true);
    }
    ~Unwritable() {
        if (immutable) set(false);
        else fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    }
    bool set(bool on) {
        auto fd = base::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (!fd || ::ioctl(fd->get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd->get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
};

TEST_F(UpdateInstall, AnInstallationItMayNotReplaceIsRefusedBeforeAnythingIsFetched) {
    Unwritable lib(layout.lib_dir);
    if (!lib.works) GTEST_SKIP() << "the file system refuses the immutable attribute here";
    auto staging = ui::begin(layout);
    ASSERT_FALSE(staging);
    EXPECT_TRUE(
        staging.error().starts_with("the installation folder " + layout.program_dir().string() + " is not writable: "))
        << staging.error();
    EXPECT_EQ(installed(), "bundle of old");
}

TEST_F(UpdateInstall, AProgramFolderThatIsALinkIsRefused) {
    fs::rename(layout.program_dir(), tmp.path / "elsewhere");
    fs::create_directory_symlink(tmp.path / "elsewhere", layout.program_dir());
    auto staging = ui::begin(layout);
    ASSERT_FALSE(staging);
    EXPECT_NE(staging.error().find("is not a folder of its own"), std::string::npos) << staging.error();
    EXPECT_FALSE(fs::exists(layout.swap_dir()));
}

} // namespace
