// How this copy of the program was installed, and the file a launch names.
#include "shell/paths.hpp"

#include "fake_env.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using testing_support::FakeEnv;

// Package databases that own exactly the files listed.
shell::PackageDatabases owning(std::set<std::string> dpkg, std::set<std::string> rpm) {
    return shell::PackageDatabases{
        .dpkg_owns = [dpkg](const shell::fs::path& p) { return dpkg.contains(p.native()); },
        .rpm_owns = [rpm](const shell::fs::path& p) { return rpm.contains(p.native()); },
    };
}

TEST(BundleType, AppImageRuntimeThenThePackageDatabases) {
    const std::string exe = "/usr/lib/zanfer-hmis/zanfer-hmis";
    const std::string mounted = "/tmp/.mount_ZanferAb12/usr/lib/zanfer-hmis/zanfer-hmis";
    const std::map<std::string, std::string> appimage = {{"APPIMAGE", "/home/u/Zanfer.AppImage"},
                                                         {"APPDIR", "/tmp/.mount_ZanferAb12"}};
    struct Case {
        std::string what;
        std::string exe;
        std::map<std::string, std::string> variables;
        shell::PackageDatabases databases;
        const char* want; // nullptr: none
    };
    const Case cases[] = {
        {"a plain prefix", exe, {}, owning({}, {}), nullptr},
        {"dpkg owns it", exe, {}, owning({exe}, {}), "deb"},
        {"rpm owns it", exe, {}, owning({}, {exe}), "rpm"},
        {"dpkg owns another file", exe, {}, owning({"/usr/bin/zanfer-hmis"}, {}), nullptr},
        {"mounted by the AppImage runtime", mounted, appimage, owning({}, {}), "appimage"},
        {"the AppImage is asked first", mounted, appimage, owning({mounted}, {}), "appimage"},
        // Variables inherited from an AppImage that started this program.
        {"not under APPDIR", exe, appimage, owning({exe}, {}), "deb"},
        {"APPDIR a prefix of the name only", "/tmp/.mount_ZanferAb12x/zanfer-hmis", appimage, owning({}, {}), nullptr},
        {"APPIMAGE alone", mounted, {{"APPIMAGE", "/home/u/Zanfer.AppImage"}}, owning({}, {}), nullptr},
        {"a relative APPIMAGE",
         mounted,
         {{"APPIMAGE", "Zanfer.AppImage"}, {"APPDIR", "/tmp/.mount_ZanferAb12"}},
         owning({}, {}),
         nullptr},
    };
    for (const auto& c : cases) {
        const FakeEnv fake{c.variables, std::nullopt};
        const auto type = shell::bundle_type(c.exe, fake.env(), c.databases);
        EXPECT_EQ(type ? std::string(shell::bundle_type_name(*type)) : "none", c.want ? c.want : "none") << c.what;
    }
}

TEST(BundleType, RunningAppImageIsTheFileToLaunch) {
    const FakeEnv fake{{{"APPIMAGE", "/home/u/Zanfer.AppImage"}, {"APPDIR", "/tmp/.mount_Z"}}, std::nullopt};
    EXPECT_EQ(shell::running_appimage("/tmp/.mount_Z/usr/bin/zanfer-hmis", fake.env()),
              shell::fs::path("/home/u/Zanfer.AppImage"));
    EXPECT_EQ(shell::running_appimage("/opt/zanfer-hmis/zanfer-hmis", fake.env()), std::nullopt);
    // This test runs from the build tree: the program file is itself.
    EXPECT_EQ(shell::program_file(FakeEnv{}.env()).value(), shell::launch_exe().value());
}

// The system's databases, read as they are: dpkg owns its own query tool; a
// file of the test's does not belong to any package, nor does a name that
// would match the tool as a pattern.
TEST(BundleType, SystemPackageDatabases) {
    if (!testing_support::run_quietly("dpkg-query", {"--version"})) GTEST_SKIP() << "no dpkg on this system";
    const auto databases = shell::system_package_databases();
    EXPECT_TRUE(databases.dpkg_owns("/usr/bin/dpkg-query"));
    EXPECT_FALSE(databases.dpkg_owns("/usr/bin/dpkg-quer?"));
    EXPECT_FALSE(databases.dpkg_owns("/usr/bin/dpkg-q*"));
    EXPECT_FALSE(databases.dpkg_owns("/usr/bin/dpkg-quer[xy]"));
    testing_support::TempDir dir;
    testing_support::write_text(dir.path / "program", "x");
    EXPECT_FALSE(databases.dpkg_owns(dir.path / "program"));
    EXPECT_FALSE(databases.rpm_owns(dir.path / "program"));
}

} // namespace
