#include "shell/path_ops.hpp"

#include "fake_env.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace path_ops = shell::path_ops;
using testing_support::TempDir;
using testing_support::write_text;

// The expected values below are what Node 20's `require("path").posix` gives
// for the same arguments (resolve: `posix.resolve(cwd, ...parts)`).

TEST(PathOps, JoinAsNode) {
    struct Case {
        std::vector<std::string> parts;
        const char* joined;
    };
    const Case cases[] = {
        {{}, "."},
        {{""}, "."},
        {{"", ""}, "."},
        {{"."}, "."},
        {{"a"}, "a"},
        {{"/a"}, "/a"},
        {{"a", "b"}, "a/b"},
        {{"/a", "b"}, "/a/b"},
        {{"a/", "b"}, "a/b"},
        {{"a", "/b"}, "a/b"},
        {{"a//", "//b"}, "a/b"},
        {{"a", ".."}, "."},
        {{"a", "..", ".."}, ".."},
        {{"/a", "..", ".."}, "/"},
        {{"", "a"}, "a"},
        {{"a", ""}, "a"},
        {{"a/", ""}, "a/"},
        {{"", "/"}, "/"},
        {{"", "", "/a"}, "/a"},
        {{"./", "a"}, "a"},
        {{"a", "./"}, "a/"},
        {{"a", "b", "../c"}, "a/c"},
        {{"../a", "../b"}, "../b"},
        {{"/", "..", "a"}, "/a"},
        {{"a", "...", "b"}, "a/.../b"},
        {{"a/..", "."}, "."},
        {{"a/b/", "../"}, "a/"},
        {{"//a", "b"}, "/a/b"},
        {{"ä/ö", "ü"}, "ä/ö/ü"},
        {{"a", "b/./c/"}, "a/b/c/"},
    };
    for (const auto& c : cases) {
        auto joined = path_ops::join(c.parts);
        ASSERT_TRUE(joined) << joined.error();
        EXPECT_EQ(*joined, c.joined) << testing::PrintToString(c.parts);
    }
}

TEST(PathOps, NormalizeAsNode) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {".", "."},
        {"./", "./"},
        {"..", ".."},
        {"../", "../"},
        {"/", "/"},
        {"//", "/"},
        {"///", "/"},
        {"/..", "/"},
        {"/../..", "/"},
        {"a", "a"},
        {"a/", "a/"},
        {"a//", "a/"},
        {"./a", "a"},
        {"a/.", "a"},
        {"a/./b", "a/b"},
        {"a/../b", "b"},
        {"a/b/../../..", ".."},
        {"a/../..", ".."},
        {"./../", "../"},
        {"../../a", "../../a"},
        {"/a/../../b", "/b"},
        {"a//b///c", "a/b/c"},
        {"/a/b/c/../", "/a/b/"},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
        {".a/..b/c.", ".a/..b/c."},
        {"//a//b//", "/a/b/"},
        {"a/b/..", "a"},
        {"a/b/../", "a/"},
        {"ä/../ö", "ö"},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(path_ops::normalize(path).value(), normal) << path;
}

TEST(PathOps, ResolveAsNode) {
    struct Case {
        std::vector<std::string> parts;
        const char* cwd;
        const char* resolved;
    };
    const Case cases[] = {
        {{}, "/home/u", "/home/u"},
        {{""}, "/home/u", "/home/u"},
        {{"a"}, "/home/u", "/home/u/a"},
        {{"/a"}, "/home/u", "/a"},
        {{"a", "/b", "c"}, "/x", "/b/c"},
        {{"..", ".."}, "/home/u", "/"},
        {{"../../../.."}, "/home/u", "/"},
        {{"a/"}, "/", "/a"},
        {{"", ""}, "/home/u/", "/home/u"},
        {{"./a/./b/"}, "/c", "/c/a/b"},
        {{"a", "..", ".."}, "/", "/"},
        {{"//a"}, "/x", "/a"},
        {{"..", "a"}, "/home//u/", "/home/a"},
        {{".."}, "/", "/"},
        {{"/a/b", "../c"}, "/x", "/a/c"},
        {{"a", "b/"}, "/x/./y/..", "/x/a/b"},
        {{"ä"}, "/ö", "/ö/ä"},
    };
    for (const auto& c : cases) {
        auto resolved = path_ops::resolve(c.parts, c.cwd);
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_EQ(*resolved, c.resolved) << testing::PrintToString(c.parts) << " in " << c.cwd;
    }
    auto relative_cwd = path_ops::resolve({"a"}, "home/u");
    ASSERT_FALSE(relative_cwd);
    EXPECT_EQ(relative_cwd.error(), "the current directory is not an absolute path");
}

TEST(PathOps, DirnameAsNode) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},     {".", "."},     {"..", "."},    {"/", "/"},         {"//", "/"},    {"///", "/"},
        {"a", "."},    {"a/", "."},    {"/a", "/"},    {"/a/", "/"},       {"//a", "//"},  {"a/b", "a"},
        {"a/b/", "a"}, {"a/b//", "a"}, {"/a/b", "/a"}, {"/a/b/c", "/a/b"}, {"a//b", "a/"}, {"//a/b", "//a"},
        {"./a", "."},  {"../a", ".."}, {"a/..", "a"},  {"ä/ö", "ä"},
    };
    for (const auto& [path, dir] : cases) EXPECT_EQ(path_ops::dirname(path).value(), dir) << path;
}

TEST(PathOps, BasenameAsNode) {
    struct Case {
        const char* path;
        std::optional<std::string_view> ext;
        const char* base;
    };
    const Case cases[] = {
        {"", std::nullopt, ""},
        {"/", std::nullopt, ""},
        {"//", std::nullopt, ""},
        {"a", std::nullopt, "a"},
        {"a/", std::nullopt, "a"},
        {"a//", std::nullopt, "a"},
        {"/a", std::nullopt, "a"},
        {"/a/b", std::nullopt, "b"},
        {"/a/b/", std::nullopt, "b"},
        {"a/b.txt", std::nullopt, "b.txt"},
        {".profile", std::nullopt, ".profile"},
        {"..", std::nullopt, ".."},
        {"ä/ö.txt", std::nullopt, "ö.txt"},
        {"a/b.txt", ".txt", "b"},
        {"a/b.txt", "txt", "b."},
        {"a/b.txt", "b.txt", "b.txt"},
        {"a/b.txt", "a/b.txt", ""},
        {"a/b.txt", ".md", "b.txt"},
        {"a/b.txt", "", "b.txt"},
        {"a/b.txt/", ".txt", "b"},
        {"a/b.txt//", "b.txt", "b.txt"},
        // The segment runs out while it still matches: Node keeps the trailing slashes.
        {"a/bc/", "abc", "bc/"},
        {"a/bc", "abc", "bc"},
        {"bc/", "abc", "bc/"},
        {"///", "x", "///"},
        {"/", "/", ""},
        {"aaa/bbb", "bb", "b"},
        {"aaa/bbb", "bbb", "bbb"},
        {"aaa/bbb", "a/bbb", "bbb"},
        {".txt", ".txt", ""},
        {"x.txt", "x.txt.gz", "x.txt"},
        {"/x.tar.gz", ".gz", "x.tar"},
        {"/x.tar.gz", ".tar.gz", "x"},
        {"/ö.txt", "ö.txt", "ö.txt"},
        {"/aö.txt", "ö.txt", "a"},
        {"a/b", "c/a/b", "b"},
        // Node weighs the extension against the path in UTF-16 code units, not bytes.
        {"é/", "éé", "é/"},
        {"éé/b/", "aaaaab", "b"},
        {"/ö/a/", "xxxxxa", "a"},
        {"😀/", "x😀", "😀/"},
        {"😀/", "xx😀", "😀"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_ops::basename(c.path, c.ext).value(), c.base) << c.path << " without " << c.ext.value_or("-");
}

TEST(PathOps, ExtnameAsNode) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {".", ""},       {"..", ""},     {"...", "."},           {"a", ""},     {"a.", "."},
        {"a.b", ".b"},    {"a.b.c", ".c"}, {".a", ""},     {".a.b", ".b"},         {"..a", ".a"}, {"a..", "."},
        {"a/b.c/", ".c"}, {"a.b/c", ""},   {"a.b/.c", ""}, {"/a/b.txt//", ".txt"}, {"a/..", ""},  {"a/...", "."},
        {"ö.ä", ".ä"},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(path_ops::extname(path).value(), ext) << path;
}

TEST(PathOps, IsAbsoluteAsNode) {
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {"/", true}, {"a", false}, {"./a", false}, {"//a", true}, {" /a", false},
    };
    for (const auto& [path, absolute] : cases) EXPECT_EQ(path_ops::is_absolute(path).value(), absolute) << path;
}

TEST(PathOps, BoundsRefusedWithTheirNumbers) {
    const std::string longest(path_ops::max_path_bytes, 'a');
    const std::string too_long = longest + "a";
    EXPECT_TRUE(path_ops::normalize(longest));
    const std::string length_error = "a path of 4097 bytes is longer than the 4096 allowed";
    EXPECT_EQ(path_ops::normalize(too_long).error(), length_error);
    EXPECT_EQ(path_ops::dirname(too_long).error(), length_error);
    EXPECT_EQ(path_ops::basename(too_long).error(), length_error);
    EXPECT_EQ(path_ops::basename("a", too_long).error(), length_error);
    EXPECT_EQ(path_ops::extname(too_long).error(), length_error);
    EXPECT_EQ(path_ops::is_absolute(too_long).error(), length_error);
    EXPECT_EQ(path_ops::join({"a", too_long}).error(), length_error);
    EXPECT_EQ(path_ops::resolve({too_long}, "/").error(), length_error);
    EXPECT_EQ(path_ops::resolve({}, "/" + longest).error(), length_error);

    const std::vector<std::string> most(path_ops::max_paths, "a");
    EXPECT_TRUE(path_ops::join(most));
    std::vector<std::string> too_many = most;
    too_many.push_back("a");
    EXPECT_EQ(path_ops::join(too_many).error(), "257 paths are more than the 256 allowed");
    EXPECT_EQ(path_ops::resolve(too_many, "/").error(), "257 paths are more than the 256 allowed");
}

TEST(PathOps, JoinedAndResolvedPathsPastTheBoundAreRefused) {
    const std::string half(2048, 'a');
    const std::string longest(path_ops::max_path_bytes, 'a');
    struct Case {
        std::vector<std::string> parts;
        std::string cwd;
        const char* joined_error;   // nullptr: joined within the bound
        const char* resolved_error; // nullptr: resolved within the bound
    };
    const Case cases[] = {
        {{half, half},
         "/",
         "the joined path of 4097 bytes is longer than the 4096 allowed",
         "the resolved path of 4098 bytes is longer than the 4096 allowed"},
        {{half, half.substr(1)}, "/", nullptr, "the resolved path of 4097 bytes is longer than the 4096 allowed"},
        {{half, half.substr(2)}, "/", nullptr, nullptr},
        {{longest, "b"},
         "/",
         "the joined path of 4098 bytes is longer than the 4096 allowed",
         "the resolved path of 4099 bytes is longer than the 4096 allowed"},
        // Longer only before ".." takes segments back.
        {{longest, "b", ".."}, "/", nullptr, "the resolved path of 4097 bytes is longer than the 4096 allowed"},
        {{half, half, "..", ".."}, "/x", nullptr, nullptr},
        {{half}, "/" + half, nullptr, "the resolved path of 4098 bytes is longer than the 4096 allowed"},
    };
    for (const auto& c : cases) {
        const auto joined = path_ops::join(c.parts);
        if (c.joined_error) EXPECT_EQ(joined ? "" : joined.error(), c.joined_error);
        else EXPECT_TRUE(joined) << joined.error();
        const auto resolved = path_ops::resolve(c.parts, c.cwd);
        if (c.resolved_error) EXPECT_EQ(resolved ? "" : resolved.error(), c.resolved_error);
        else EXPECT_TRUE(resolved) << resolved.error();
    }
}

// ---- well-known folders ------------------------------------------------------------

using testing_support::FakeEnv;

TEST(WellKnownDir, XdgBaseDirectoriesAndTheirDefaults) {
    FakeEnv fake{{{"HOME", "/home/u"}}, "/home/from-passwd"};
    const auto paths = shell::paths_under("/app", "/res");
    auto dir = [&](std::string_view name) { return path_ops::well_known_dir(name, paths, fake.env()); };
    EXPECT_EQ(dir("home").value(), "/home/u");
    EXPECT_EQ(dir("data").value(), "/home/u/.local/share");
    EXPECT_EQ(dir("config").value(), "/home/u/.config");
    EXPECT_EQ(dir("cache").value(), "/home/u/.cache");
    EXPECT_EQ(dir("temp").value(), "/tmp");
    EXPECT_EQ(dir("runtime").error(), "the runtime folder is not set (XDG_RUNTIME_DIR)");

    fake.variables = {{"HOME", "/home/u"},      {"XDG_DATA_HOME", "/d"},  {"XDG_CONFIG_HOME", "/c"},
                      {"XDG_CACHE_HOME", "/k"}, {"TMPDIR", "/var/tmp/u"}, {"XDG_RUNTIME_DIR", "/run/user/7"}};
    EXPECT_EQ(dir("data").value(), "/d");
    EXPECT_EQ(dir("config").value(), "/c");
    EXPECT_EQ(dir("cache").value(), "/k");
    EXPECT_EQ(dir("temp").value(), "/var/tmp/u");
    EXPECT_EQ(dir("runtime").value(), "/run/user/7");

    // Relative values are not valid base directories: they are passed over.
    fake.variables = {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "d"}, {"TMPDIR", "tmp"}, {"XDG_RUNTIME_DIR", "run"}};
    EXPECT_EQ(dir("data").value(), "/home/u/.local/share");
    EXPECT_EQ(dir("temp").value(), "/tmp");
    EXPECT_FALSE(dir("runtime"));

    // Without HOME the user database's home; without either, no folder under home.
    fake.variables = {};
    EXPECT_EQ(dir("home").value(), "/home/from-passwd");
    EXPECT_EQ(dir("cache").value(), "/home/from-passwd/.cache");
    fake.user_home.reset();
    EXPECT_EQ(dir("config").error(), "unknown path");
}

TEST(WellKnownDir, ApplicationFoldersFromThePathService) {
    FakeEnv fake{{{"HOME", "/home/u"}}, std::nullopt};
    auto paths = shell::paths_under("/app", "/res");
    auto dir = [&](std::string_view name) { return path_ops::well_known_dir(name, paths, fake.env()); };
    EXPECT_EQ(dir("app_data").value(), "/app/data");
    EXPECT_EQ(dir("app_local_data").value(), "/app/data");
    EXPECT_EQ(dir("app_config").value(), "/app/config");
    EXPECT_EQ(dir("app_cache").value(), "/app/cache");
    EXPECT_EQ(dir("app_log").value(), "/app/data/logs");
    EXPECT_EQ(dir("resource").value(), "/res");
    paths.app_cache_dir = base::fail("unknown path");
    EXPECT_EQ(dir("app_cache").error(), "unknown path");
    EXPECT_EQ(dir("AppData").error(), "unknown directory name: \"AppData\"");
    EXPECT_EQ(dir("").error(), "unknown directory name: \"\"");
}

TEST(WellKnownDir, PlatformPathsPutTheCacheUnderXdgCacheHome) {
    FakeEnv fake{{{"HOME", "/home/u"}}, std::nullopt};
    EXPECT_EQ(shell::platform_paths("com.example.app", fake.env()).app_cache_dir.value(),
              "/home/u/.cache/com.example.app");
    fake.variables["XDG_CACHE_HOME"] = "/k";
    EXPECT_EQ(shell::platform_paths("com.example.app", fake.env()).app_cache_dir.value(), "/k/com.example.app");
}

TEST(WellKnownDir, UserFoldersFromUserDirsDirs) {
    TempDir tmp;
    FakeEnv fake{{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", tmp.path.string()}}, std::nullopt};
    const auto paths = shell::paths_under("/app", "/res");
    auto dir = [&](std::string_view name) { return path_ops::well_known_dir(name, paths, fake.env()); };

    // No file: the desktop has its default, the others are not set.
    EXPECT_EQ(dir("desktop").value(), "/home/u/Desktop");
    EXPECT_EQ(dir("documents").error(), "the documents folder is not set (XDG_DOCUMENTS_DIR in user-dirs.dirs)");
    EXPECT_EQ(dir("downloads").error(), "the downloads folder is not set (XDG_DOWNLOAD_DIR in user-dirs.dirs)");

    write_text(tmp.path / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
               "  XDG_DOCUMENTS_DIR = \"/srv/docs/Dokumente \\\"neu\\\"\"\n"
               "XDG_PICTURES_DIR=\"$HOME\"\n"
               "XDG_PICTURES_DIRX=\"/nope\"\n");
    EXPECT_EQ(dir("desktop").value(), "/home/u/Schreibtisch");
    EXPECT_EQ(dir("downloads").value(), "/home/u/Downloads");
    EXPECT_EQ(dir("documents").value(), "/srv/docs/Dokumente \"neu\"");
    EXPECT_EQ(dir("pictures").value(), "/home/u");

    // Lines that are neither under $HOME nor absolute, or not closed, are
    // passed over; the last valid line wins.
    write_text(tmp.path / "user-dirs.dirs",
               "XDG_DOCUMENTS_DIR=\"/first\"\n"
               "XDG_DOCUMENTS_DIR=\"relative\"\n"
               "XDG_DOCUMENTS_DIR=\"$USER/x\"\n"
               "XDG_DOCUMENTS_DIR=\"/unclosed\n"
               "XDG_DESKTOP_DIR=\"/a\"\n"
               "XDG_DESKTOP_DIR=\"/b\"\n");
    EXPECT_EQ(dir("documents").value(), "/first");
    EXPECT_EQ(dir("desktop").value(), "/b");

    // A file past the bound is not read.
    write_text(tmp.path / "user-dirs.dirs",
               "XDG_DOCUMENTS_DIR=\"/x\"\n" + std::string(path_ops::max_user_dirs_bytes, '#'));
    EXPECT_EQ(dir("documents").error().substr(0, tmp.path.string().size()), tmp.path.string());
    EXPECT_NE(dir("documents").error().find("cannot be read"), std::string::npos);
}

TEST(WellKnownDir, UserDirsEntries) {
    using namespace std::string_literals;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs\"", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\\\\b\\\"c\"\n", "/home/u/a\\b\"c"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEx\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"docs\"\n", std::nullopt},
        // More slashes after $HOME still mean a folder in the home, never the root's.
        {"XDG_DOCUMENTS_DIR=\"$HOME//etc\"\n", "/home/u/etc"},
        {"XDG_DOCUMENTS_DIR=\"$HOME///\"\n", "/home/u"},
        // A NUL would cut the path short where the system reads it.
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\0/b\"\n"s, std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"/srv\0/docs\"\n"s, std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/srv\0/docs\"\n"s, "/first"},
    };
    for (const auto& [text, folder] : cases) {
        const auto found = path_ops::user_dirs_entry(text, "XDG_DOCUMENTS_DIR", "/home/u");
        EXPECT_EQ(found ? std::optional<std::string>(found->native()) : std::nullopt, folder) << text;
    }
}

} // namespace
