#include "shell/fs_scope.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace scope = shell::fs_scope;
namespace fs = std::filesystem;
using scope::BaseKind;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// The folders as the shell lays them out on Linux (the log folder inside the
// data folder), every file the shell keeps there planted with a sentinel,
// and a file outside them.
struct Folders {
    TempDir tmp;
    fs::path data = tmp.path / "data";
    fs::path config = tmp.path / "config";
    fs::path cache = tmp.path / "cache";
    fs::path outside = tmp.path / "outside";
    scope::Bases bases{data, config, data, cache, data / "logs"};
    std::map<fs::path, std::string> sentinels;

    Folders() {
        for (const char* kept :
             {"config.json", "keystore.json", "keystore.json.unreadable-1700000000", ".keystore.json.4242-1f.tmp",
              "config.json.unreadable-1700000000-1", "standalone/server.js", "standalone/.zanfer-desktop-version",
              "webview/data/localstorage", "EBWebView/Default/Preferences", ".webview-data-purged-1.0.37",
              "logs/sidecar-stdout.log"})
            plant(data / kept);
        for (const char* kept : {".window-state.json", ".window-state.json.unreadable-5"}) plant(config / kept);
        plant(outside / "secret");
        fs::create_directories(cache);
        write_text(data / "notes.txt", "notes");
    }

    void plant(const fs::path& file) {
        fs::create_directories(file.parent_path());
        const std::string text = "sentinel of " + file.string();
        write_text(file, text);
        sentinels[file] = text;
    }

    // Every planted file still there with what it held, and nothing new beside them.
    void expect_untouched() const {
        for (const auto& [file, text] : sentinels) EXPECT_EQ(read_text(file), text) << file;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(data / "standalone"), fs::directory_iterator()), 2);
        EXPECT_EQ(std::distance(fs::directory_iterator(data / "logs"), fs::directory_iterator()), 1);
    }
};

std::string in_quotes(std::string_view path) { return "\"" + std::string(path) + "\""; }

TEST(FsScope, HostilePathsAreRefusedWithTheirReason) {
    Folders f;
    const std::string data = f.data.string(), root = f.tmp.path.string();
    auto up = [](std::string_view p) {
        return "the path " + in_quotes(p) + " goes up with \"..\", which is not allowed";
    };
    auto outside = [](std::string_view p) {
        return "the path " + in_quotes(p) + " lies outside the application's folders";
    };
    auto kept = [](std::string_view p) {
        return "the path " + in_quotes(p) + " is kept by the shell and cannot be used";
    };
    struct Case {
        BaseKind base;
        std::string path;
        std::string error;
    };
    const std::string long_path(scope::max_path_bytes + 1, 'a');
    const std::string long_name(scope::max_name_bytes + 1, 'a');
    const Case cases[] = {
        // ".." in every spelling, even where it would stay inside.
        {BaseKind::app_data, "..", up("..")},
        {BaseKind::app_data, "../outside/secret", up("../outside/secret")},
        {BaseKind::app_data, "a/../..", up("a/../..")},
        {BaseKind::app_data, "./../", up("./../")},
        {BaseKind::app_data, "a/..", up("a/..")},
        {BaseKind::app_data, "a/../notes.txt", up("a/../notes.txt")},
        {BaseKind::app_data, "..//", up("..//")},
        {BaseKind::app_data, "a//..//..//b/", up("a//..//..//b/")},
        {BaseKind::app_data, data + "/../outside/secret", up(data + "/../outside/secret")},
        {BaseKind::app_data, "/..", up("/..")},
        // Absolute paths elsewhere, a folder's name as a mere prefix among them.
        {BaseKind::app_data, "/etc/passwd", outside("/etc/passwd")},
        {BaseKind::app_data, "/", outside("/")},
        {BaseKind::app_data, root + "/outside/secret", outside(root + "/outside/secret")},
        {BaseKind::app_data, root + "/data-evil/x", outside(root + "/data-evil/x")},
        {BaseKind::app_data, root, outside(root)},
        // The shell's own files, in several spellings.
        {BaseKind::app_data, "config.json", kept("config.json")},
        {BaseKind::app_data, "./config.json", kept("./config.json")},
        {BaseKind::app_data, ".//config.json/", kept(".//config.json/")},
        {BaseKind::app_data, "CONFIG.JSON", kept("CONFIG.JSON")},
        {BaseKind::app_data, data + "/config.json", kept(data + "/config.json")},
        {BaseKind::app_data, data + "//./Config.Json", kept(data + "//./Config.Json")},
        {BaseKind::app_data, "config.json/inside", kept("config.json/inside")},
        {BaseKind::app_data, "keystore.json", kept("keystore.json")},
        {BaseKind::app_data, "KeyStore.Json.Unreadable-1700000000", kept("KeyStore.Json.Unreadable-1700000000")},
        {BaseKind::app_data, "keystore.json.unreadable-", kept("keystore.json.unreadable-")},
        {BaseKind::app_data, ".keystore.json.4242-1f.tmp", kept(".keystore.json.4242-1f.tmp")},
        {BaseKind::app_data, ".CONFIG.JSON.1-a.TMP", kept(".CONFIG.JSON.1-a.TMP")},
        {BaseKind::app_data, "standalone", kept("standalone")},
        {BaseKind::app_data, "standalone/server.js", kept("standalone/server.js")},
        {BaseKind::app_data, "StandAlone/", kept("StandAlone/")},
        {BaseKind::app_data, "standalone/.zanfer-desktop-version", kept("standalone/.zanfer-desktop-version")},
        {BaseKind::app_data, ".zanfer-desktop-version", kept(".zanfer-desktop-version")},
        {BaseKind::app_local_data, "webview/data/localstorage", kept("webview/data/localstorage")},
        {BaseKind::app_local_data, "WebView", kept("WebView")},
        {BaseKind::app_local_data, "EBWebView/Default", kept("EBWebView/Default")},
        {BaseKind::app_local_data, "ebwebview", kept("ebwebview")},
        {BaseKind::app_data, ".webview-data-purged-1.0.37", kept(".webview-data-purged-1.0.37")},
        {BaseKind::app_data, ".WebView-Data-Purged-9", kept(".WebView-Data-Purged-9")},
        {BaseKind::app_data, "logs", kept("logs")},
        {BaseKind::app_data, "Logs/sidecar-stdout.log", kept("Logs/sidecar-stdout.log")},
        // The log folder lies within the data folder's logs: kept as a whole.
        {BaseKind::app_log, "", kept("")},
        {BaseKind::app_log, "sidecar-stderr.log", kept("sidecar-stderr.log")},
        {BaseKind::app_log, "mine.log", kept("mine.log")},
        {BaseKind::app_config, ".window-state.json", kept(".window-state.json")},
        {BaseKind::app_config, ".Window-State.JSON.unreadable-5", kept(".Window-State.JSON.unreadable-5")},
        {BaseKind::app_config, "..window-state.json.77-0.tmp", kept("..window-state.json.77-0.tmp")},
        // What a case-insensitive file system folds or passes over.
        {BaseKind::app_data, "\xC5\xBFtandalone", kept("\xC5\xBFtandalone")}, // long s
        {BaseKind::app_data,
         "\xE2\x84\xAA"
         "eystore.json",
         kept("\xE2\x84\xAA"
              "eystore.json")},                                                           // Kelvin sign
        {BaseKind::app_data, "con\xEF\xAC\x81g.json", kept("con\xEF\xAC\x81g.json")},     // the "fi" ligature
        {BaseKind::app_data, "conf\xE2\x80\x8Cig.json", kept("conf\xE2\x80\x8Cig.json")}, // zero-width non-joiner
        {BaseKind::app_data, "\xEF\xBB\xBFlogs/x", kept("\xEF\xBB\xBFlogs/x")},           // byte order mark
        // Unreadable and over-long input.
        {BaseKind::app_data, "a\xff", "the path is not valid UTF-8"},
        {BaseKind::app_data, "\xC0\xAE\xC0\xAE/x", "the path is not valid UTF-8"}, // ".." in an overlong form
        {BaseKind::app_data, std::string("a\0/../x", 7), "the path holds a NUL character"},
        {BaseKind::app_data, long_path, "a path of 4097 bytes is longer than the 4096 allowed"},
        {BaseKind::app_data, "a/" + long_name,
         "the path " + in_quotes("a/" + long_name) + " holds a name longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        auto resolved = scope::resolve(c.base, c.path, f.bases);
        ASSERT_FALSE(resolved) << c.path << " resolved as " << resolved->path();
        EXPECT_EQ(resolved.error(), c.error);
    }
}

TEST(FsScope, PathsWithinTheFoldersResolve) {
    Folders f;
    struct Case {
        BaseKind base;
        std::string path;
        BaseKind holder;
        std::string relative;
    };
    const std::string data = f.data.string(), cache = f.cache.string();
    const Case cases[] = {
        {BaseKind::app_data, "notes.txt", BaseKind::app_data, "notes.txt"},
        {BaseKind::app_data, "./a//b/./c/", BaseKind::app_data, "a/b/c"},
        {BaseKind::app_data, "", BaseKind::app_data, ""},
        {BaseKind::app_data, ".", BaseKind::app_data, ""},
        {BaseKind::app_data, "...", BaseKind::app_data, "..."},
        {BaseKind::app_data, "a..b/..c", BaseKind::app_data, "a..b/..c"},
        // Near the kept names, but none of them.
        {BaseKind::app_data, "config.json.bak", BaseKind::app_data, "config.json.bak"},
        {BaseKind::app_data, "my-config.json", BaseKind::app_data, "my-config.json"},
        {BaseKind::app_data, "standalone2/x", BaseKind::app_data, "standalone2/x"},
        {BaseKind::app_data, "sub/config.json", BaseKind::app_data, "sub/config.json"},
        {BaseKind::app_data, "sub/standalone/logs", BaseKind::app_data, "sub/standalone/logs"},
        {BaseKind::app_data, "journal/2024-05.txt", BaseKind::app_data, "journal/2024-05.txt"},
        {BaseKind::app_data, "Ärzte/Bericht ✓.pdf", BaseKind::app_data, "Ärzte/Bericht ✓.pdf"},
        {BaseKind::app_cache, "thumbs/1.png", BaseKind::app_cache, "thumbs/1.png"},
        {BaseKind::app_config, "prefs.json", BaseKind::app_config, "prefs.json"},
        // Absolute: in the folder asked for, or in another of them.
        {BaseKind::app_data, data + "/notes.txt", BaseKind::app_data, "notes.txt"},
        {BaseKind::app_data, data + "//", BaseKind::app_data, ""},
        {BaseKind::app_data, cache + "/x", BaseKind::app_cache, "x"},
    };
    for (const auto& c : cases) {
        auto resolved = scope::resolve(c.base, c.path, f.bases);
        ASSERT_TRUE(resolved) << c.path << ": " << resolved.error();
        EXPECT_EQ(resolved->base, c.holder) << c.path;
        EXPECT_EQ(resolved->relative, c.relative) << c.path;
    }
}

TEST(FsScope, UnknownFoldersAreRefused) {
    scope::Bases bases{"/home/u/data", std::nullopt, std::nullopt, "relative/cache", "/"};
    EXPECT_EQ(scope::resolve(BaseKind::app_config, "x", bases).error(), "the application's config folder is not known");
    EXPECT_EQ(scope::resolve(BaseKind::app_cache, "x", bases).error(), "the application's cache folder is not known");
    // The root would open the whole system: it is no folder of the application.
    EXPECT_EQ(scope::resolve(BaseKind::app_log, "etc/passwd", bases).error(),
              "the application's log folder is not known");
    EXPECT_FALSE(scope::resolve(BaseKind::app_data, "/etc/passwd", bases));

    const auto from_paths = scope::bases_from(shell::paths_under("/app", "/res"));
    EXPECT_EQ(from_paths.app_data, fs::path("/app/data"));
    EXPECT_EQ(from_paths.app_cache, fs::path("/app/cache"));
    EXPECT_EQ(from_paths.app_log, fs::path("/app/data/logs"));
}

// ---- opening ------------------------------------------------------------------------

base::Result<base::Fd> open_path(const Folders& f, BaseKind base, std::string_view path, int flags,
                                 mode_t mode = 0600) {
    const auto resolved = TRY(scope::resolve(base, path, f.bases));
    return scope::open(resolved, f.bases, flags, mode);
}

std::string read_fd(const base::Fd& fd) {
    std::string out;
    EXPECT_TRUE(base::read_all(fd.get(), out, 1 << 20));
    return out;
}

TEST(FsScope, OpensAndMakesWithinTheFolders) {
    Folders f;
    auto read = open_path(f, BaseKind::app_data, "./notes.txt", O_RDONLY);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read_fd(*read), "notes");

    fs::create_directories(f.data / "reports");
    auto made = open_path(f, BaseKind::app_data, f.data.string() + "/reports/new.txt", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(base::write_all(made->get(), "new text"));
    EXPECT_EQ(read_text(f.data / "reports" / "new.txt"), "new text");

    auto emptied = open_path(f, BaseKind::app_data, "notes.txt", O_WRONLY | O_TRUNC);
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_EQ(read_text(f.data / "notes.txt"), "");

    auto folder = open_path(f, BaseKind::app_cache, "", O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(folder) << folder.error();
    auto missing = open_path(f, BaseKind::app_data, "absent/x.txt", O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the path " + in_quotes((f.data / "absent/x.txt").string()) +
                                   " cannot be opened: No such file or directory (os error 2)");
    f.expect_untouched();
}

TEST(FsScope, SymbolicLinksAreNotFollowedInOrOut) {
    Folders f;
    fs::create_symlink("/etc", f.data / "etc");
    fs::create_symlink(f.outside / "secret", f.data / "secret-link");
    fs::create_symlink(f.outside / "new", f.data / "dangling");
    fs::create_symlink(f.data / "notes.txt", f.data / "notes-link");
    fs::create_symlink(f.data / "standalone", f.data / "server");
    const auto link_error = [&](std::string_view within) {
        return "the path " + in_quotes((f.data / within).string()) +
               " passes through a symbolic link, which is not followed";
    };
    struct Case {
        const char* path;
        int flags;
    };
    const Case cases[] = {
        {"etc/passwd", O_RDONLY},
        {"etc", O_RDONLY | O_DIRECTORY},
        {"secret-link", O_WRONLY | O_TRUNC},
        {"secret-link", O_RDWR | O_APPEND},
        {"dangling", O_WRONLY | O_CREAT},
        {"notes-link", O_RDONLY},
        {"server/server.js", O_WRONLY | O_TRUNC},
        {"server/made-here", O_WRONLY | O_CREAT},
    };
    for (const auto& c : cases) {
        auto opened = open_path(f, BaseKind::app_data, c.path, c.flags);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error(), link_error(c.path));
    }
    EXPECT_FALSE(fs::exists(f.outside / "new"));
    EXPECT_EQ(read_text(f.data / "notes.txt"), "notes");
    f.expect_untouched();
}

TEST(FsScope, SecondGuardRefusesTheKeptObjectsByIdentity) {
    Folders f;
    // Another name for a kept file (a hard link), which the names alone cannot tell.
    fs::create_directories(f.data / "sub");
    fs::create_hard_link(f.data / "keystore.json", f.data / "innocent.json");
    fs::create_hard_link(f.data / "config.json", f.data / "sub" / "cfg");
    fs::create_hard_link(f.config / ".window-state.json", f.cache / "state");
    for (const auto& [base, path] : std::vector<std::pair<BaseKind, std::string>>{
             {BaseKind::app_data, "innocent.json"}, {BaseKind::app_data, "sub/cfg"}, {BaseKind::app_cache, "state"}}) {
        for (int flags : {O_RDONLY, O_WRONLY | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC}) {
            auto opened = open_path(f, base, path, flags);
            ASSERT_FALSE(opened) << path;
            EXPECT_EQ(opened.error(),
                      "the path " +
                          in_quotes((f.tmp.path / (base == BaseKind::app_cache ? "cache" : "data") / path).string()) +
                          " is kept by the shell and cannot be used");
        }
    }
    // Paths that passed no lexical check: each folder on the way is checked
    // before anything is opened or made beneath it.
    const std::pair<std::string, int> unchecked[] = {
        {"standalone/server.js", O_WRONLY | O_TRUNC}, {"standalone/made-here", O_WRONLY | O_CREAT},
        {"logs/made-here.log", O_WRONLY | O_CREAT},   {"keystore.json", O_RDONLY},
        {"webview/data/localstorage", O_RDONLY},
    };
    for (const auto& [relative, flags] : unchecked) {
        auto opened = scope::open(scope::Resolved{BaseKind::app_data, f.data, relative}, f.bases, flags, 0600);
        ASSERT_FALSE(opened) << relative;
        EXPECT_EQ(opened.error(),
                  "the path " + in_quotes((f.data / relative).string()) + " is kept by the shell and cannot be used");
    }
    auto log_folder =
        scope::open(scope::Resolved{BaseKind::app_log, f.data / "logs", "x.log"}, f.bases, O_WRONLY | O_CREAT, 0600);
    EXPECT_FALSE(log_folder);
    f.expect_untouched();
}

TEST(FsScope, KeptNamesInEveryFolder) {
    for (const char* name : {"config.json", "Keystore.json", "keystore.json.unreadable-3", ".config.json.1-2.tmp",
                             "standalone", "WEBVIEW", "EBWebView", "logs", ".webview-data-purged-",
                             ".window-state.json", ".zanfer-desktop-version", "sidecar-stdout.log"})
        EXPECT_TRUE(scope::is_kept_name(name)) << name;
    for (const char* name : {"config", "config.jsonx", "xconfig.json", ".config.json", "keystore.json.unreadable",
                             "standalone.bak", "log", "webview-data-purged-1", ".config.jsonx.tmp", "\xff"})
        EXPECT_FALSE(scope::is_kept_name(name)) << name;
}

} // namespace
