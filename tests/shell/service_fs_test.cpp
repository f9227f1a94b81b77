// The file service's commands: their arguments and answers, the confinement
// as the page meets it (hostile paths with sentinel files checked after),
// the atomic text write, and the line reader's resource ids.
#include "service_call.hpp"
#include "shell/json.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using shell::Settlement;
using testing_support::settle_service;
using testing_support::read_text;
using testing_support::ServiceOutcome;
using testing_support::TempDir;
using testing_support::write_text;

std::string quoted(std::string_view text) { return shell::json::quote(text); }

// An application whose folders lie in a temporary folder as on Linux (the
// log folder inside the data folder), with every file the shell keeps there
// planted with a sentinel, links planted inside that lead out, and files
// outside the folders.
struct Folders {
    TempDir tmp;
    shell::AppHandle app = testing_support::test_app(tmp.path);
    fs::path data = tmp.path / "data";
    fs::path config = tmp.path / "config";
    fs::path cache = tmp.path / "cache";
    fs::path outside = tmp.path / "outside";
    std::map<fs::path, std::string> sentinels;

    Folders() {
        for (const char* kept : {"config.json", "keystore.json", "keystore.json.unreadable-1700000000",
                                 "standalone/server.js", "standalone/.zanfer-desktop-version", "webview/data/store",
                                 ".webview-data-purged-1.0.37", "logs/sidecar-stdout.log"})
            plant(data / kept);
        plant(config / ".window-state.json");
        plant(outside / "secret");
        fs::create_directories(cache);
        write_text(data / "notes.txt", "notes\n");
        fs::create_symlink("/etc", data / "etc");
        fs::create_symlink(outside, data / "out");
        fs::create_symlink(outside / "secret", data / "secret-link");
        fs::create_symlink(data / "notes.txt", data / "notes-link");
    }

    void plant(const fs::path& file) {
        fs::create_directories(file.parent_path());
        const std::string text = "sentinel of " + file.string();
        write_text(file, text);
        sentinels[file] = text;
    }

    // The planted files hold what they held, and nothing was made beside them or outside.
    void expect_untouched() const {
        for (const auto& [file, text] : sentinels) EXPECT_EQ(read_text(file), text) << file;
        auto count = [](const fs::path& dir) { return std::distance(fs::directory_iterator(dir), {}); };
        EXPECT_EQ(count(outside), 1);
        EXPECT_EQ(count(data / "standalone"), 2);
        EXPECT_EQ(count(data / "logs"), 1);
        EXPECT_EQ(count(config), 1);
        EXPECT_EQ(count(tmp.path), 4) << "data, config, cache, outside";
        EXPECT_EQ(read_text(data / "notes.txt"), "notes\n");
        for (const char* probe : {"/etc/zanfer-fs-probe", "/etc/zanfer-fs-probe-dir"}) EXPECT_FALSE(fs::exists(probe));
    }

    ServiceOutcome call(std::string command, std::string_view args) const {
        return settle_service(app, "plugin:fs|" + command, args);
    }
};

std::string args_of(std::string_view path, std::string_view base, std::string_view more = "") {
    std::string out = "{\"path\":" + quoted(path);
    if (!base.empty()) out += ",\"baseDir\":" + quoted(base);
    return out + std::string(more) + "}";
}

void expect_answer(const ServiceOutcome& got, std::string_view json, const std::string& what) {
    EXPECT_EQ(got.kind, Settlement::Kind::json) << what << ": " << got.text;
    EXPECT_EQ(got.text, json) << what;
}

void expect_error(const ServiceOutcome& got, std::string_view error, const std::string& what) {
    EXPECT_EQ(got.kind, Settlement::Kind::error) << what << " answered " << got.text;
    EXPECT_EQ(got.text, error) << what;
}

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `plugin:fs|" + std::string(command) +
           "`: " + std::string(reason);
}

TEST(FsService, ArgumentsAndAnswers) {
    Folders f;
    const std::string data = f.data.string();
    struct Case {
        std::string command;
        std::string args;
        bool ok;
        std::string answer; // JSON, or the error text
    };
    const Case cases[] = {
        {"exists", args_of("notes.txt", "appData"), true, "true"},
        {"exists", args_of("absent.txt", "appData"), true, "false"},
        {"exists", args_of("absent/deeper/x", "appData"), true, "false"},
        {"exists", args_of("notes.txt/x", "appData"), true, "false"},
        {"exists", args_of("", "appCache"), true, "true"},
        {"exists", args_of("", "appConfig"), true, "true"},
        {"exists", args_of(data + "/notes.txt", ""), true, "true"},
        {"exists", args_of(data + "/notes.txt", "appCache"), true, "true"},
        {"exists", args_of("notes.txt", "appLocalData"), true, "true"},
        {"exists", "{}", false, invalid("path", "exists", "command plugin:fs|exists missing required key path")},
        {"exists", R"({"path":7,"baseDir":"appData"})", false,
         invalid("path", "exists", "invalid type: integer `7`, expected a string")},
        {"exists", args_of("notes.txt", ""), false, invalid("path", "exists", "a relative path needs a `baseDir`")},
        {"exists", args_of("notes.txt", "AppData"), false,
         invalid("baseDir", "exists",
                 "no folder is named \"AppData\"; one of appData, appConfig, appLocalData, appCache, appLog")},
        {"exists", args_of("notes.txt", "home"), false,
         invalid("baseDir", "exists",
                 "no folder is named \"home\"; one of appData, appConfig, appLocalData, appCache, appLog")},
        {"exists", R"({"path":"notes.txt","baseDir":14})", false,
         invalid("baseDir", "exists", "invalid type: integer `14`, expected a string")},
        {"exists", args_of(std::string(4097, 'a'), "appData"), false,
         invalid("path", "exists", "a text longer than 4096 bytes")},
        {"read_text_file", args_of("notes.txt", "appData"), true, "\"notes\\n\""},
        {"read_text_file", args_of("./notes.txt", "appData"), true, "\"notes\\n\""},
        {"read_text_file", args_of("absent.txt", "appData"), false,
         "the path " + shell::json::debug_quote(data + "/absent.txt") +
             " cannot be opened: No such file or directory (os error 2)"},
        {"read_text_file", args_of("", "appCache"), false,
         "the path " + shell::json::debug_quote(f.cache.string()) + " is a folder, not a file"},
        {"mkdir", args_of("made", "appCache", R"(,"recursive":"yes")"), false,
         invalid("recursive", "mkdir", "invalid type: string \"yes\", expected a boolean")},
        {"mkdir", args_of("made", "appCache"), true, "null"},
        {"mkdir", args_of("made", "appCache"), false,
         "the path " + shell::json::debug_quote((f.cache / "made").string()) + " exists already"},
        {"mkdir", args_of("made", "appCache", R"(,"recursive":true)"), true, "null"},
        {"mkdir", args_of("a/b/c", "appCache", R"(,"recursive":null)"), false,
         "the path " + shell::json::debug_quote((f.cache / "a/b").string()) +
             " cannot be opened: No such file or directory (os error 2)"},
        {"mkdir", args_of("a/b/c", "appCache", R"(,"recursive":true)"), true, "null"},
        {"write_text_file", args_of("a/b/c/new.txt", "appCache", R"(,"data":"new ✓")"), true, "null"},
        {"read_text_file", args_of("a/b/c/new.txt", "appCache"), true, "\"new ✓\""},
        {"write_text_file", args_of("x.txt", "appCache"), false,
         invalid("data", "write_text_file", "command plugin:fs|write_text_file missing required key data")},
        {"write_text_file", args_of("x.txt", "appCache", R"(,"data":[1])"), false,
         invalid("data", "write_text_file", "invalid type: sequence, expected a string")},
        {"write_text_file", args_of("", "appCache", R"(,"data":"x")"), false,
         "the path " + shell::json::debug_quote(f.cache.string()) + " is a folder, not a file"},
        {"write_text_file", args_of("made", "appCache", R"(,"data":"x")"), false,
         "the path " + shell::json::debug_quote((f.cache / "made").string()) + " is not a regular file"},
        {"write_text_file", args_of("absent/x.txt", "appCache", R"(,"data":"x")"), false,
         "the path " + shell::json::debug_quote((f.cache / "absent").string()) +
             " cannot be opened: No such file or directory (os error 2)"},
        {"read_dir", args_of("a", "appCache"), true,
         R"([{"name":"b","isDirectory":true,"isFile":false,"isSymlink":false}])"},
        {"read_dir", args_of("a/b/c/new.txt", "appCache"), false,
         "the path " + shell::json::debug_quote((f.cache / "a/b/c/new.txt").string()) +
             " cannot be opened: Not a directory (os error 20)"},
        {"read_text_file_lines_next", R"({"rid":"1"})", false,
         invalid("rid", "read_text_file_lines_next", "invalid type: string \"1\", expected u64")},
        {"read_text_file_lines_next", R"({"rid":-1})", false,
         invalid("rid", "read_text_file_lines_next", "invalid value: integer `-1`, expected u64")},
        {"scope-app-index", "{}", false, "plugin:fs|scope-app-index is a permission, not a command"},
        {"scope-app-recursive", R"({"path":"x"})", false,
         "plugin:fs|scope-app-recursive is a permission, not a command"},
    };
    for (const auto& c : cases) {
        const std::string what = c.command + " " + c.args.substr(0, 200);
        const auto got = f.call(c.command, c.args);
        if (c.ok) expect_answer(got, c.answer, what);
        else expect_error(got, c.answer, what);
    }
    // Bytes are no argument object.
    const auto bytes = testing_support::settle_service_bytes(f.app, "plugin:fs|write_text_file", {'x'});
    expect_error(bytes,
                 invalid("path", "write_text_file",
                         "command plugin:fs|write_text_file expected a value for key path but the IPC call used a "
                         "bytes payload"),
                 "a byte body");
    f.expect_untouched();
}

TEST(FsService, ReadsFilesAsBytesAndFoldersWithoutTheShellsOwnFiles) {
    Folders f;
    const std::string binary("\x00\xff\x01 text\n", 8);
    write_text(f.data / "blob.bin", binary);
    fs::create_directories(f.data / "reports" / "config.json"); // a page's own, deeper down
    write_text(f.data / ("bad-name-\xff"), "a name that is no UTF-8");
    const auto bytes = f.call("read_file", args_of("blob.bin", "appData"));
    EXPECT_EQ(bytes.kind, Settlement::Kind::bytes) << bytes.text;
    EXPECT_EQ(std::string(bytes.bytes.begin(), bytes.bytes.end()), binary);

    expect_error(f.call("read_text_file", args_of("blob.bin", "appData")),
                 "the file " + shell::json::debug_quote((f.data / "blob.bin").string()) +
                     " is not valid UTF-8 text (read_file reads its bytes)",
                 "bytes as text");
    expect_answer(f.call("read_dir", args_of("", "appData")),
                  R"([{"name":"blob.bin","isDirectory":false,"isFile":true,"isSymlink":false},)"
                  R"({"name":"etc","isDirectory":false,"isFile":false,"isSymlink":true},)"
                  R"({"name":"notes-link","isDirectory":false,"isFile":false,"isSymlink":true},)"
                  R"({"name":"notes.txt","isDirectory":false,"isFile":true,"isSymlink":false},)"
                  R"({"name":"out","isDirectory":false,"isFile":false,"isSymlink":true},)"
                  R"({"name":"reports","isDirectory":true,"isFile":false,"isSymlink":false},)"
                  R"({"name":"secret-link","isDirectory":false,"isFile":false,"isSymlink":true}])",
                  "the data folder");
    expect_answer(f.call("read_dir", args_of(f.data.string() + "/reports", "")),
                  R"([{"name":"config.json","isDirectory":true,"isFile":false,"isSymlink":false}])", "a subfolder");

    // A FIFO is refused without waiting for a writer.
    ASSERT_EQ(::mkfifo((f.data / "pipe").c_str(), 0600), 0);
    for (const char* command : {"read_file", "read_text_file", "read_text_file_lines"})
        expect_error(f.call(command, args_of("pipe", "appData")),
                     "the path " + shell::json::debug_quote((f.data / "pipe").string()) + " is not a regular file",
                     command);
    f.expect_untouched();
}

TEST(FsService, ReadsAndWritesAreBounded) {
    Folders f;
    const std::size_t limit = 12 * 1024 * 1024;
    write_text(f.cache / "largest.bin", std::string(limit, 'a'));
    write_text(f.cache / "too-large.bin", std::string(limit + 1, 'a'));
    EXPECT_EQ(f.call("read_file", args_of("largest.bin", "appCache")).bytes.size(), limit);
    for (const char* command : {"read_file", "read_text_file"})
        expect_error(f.call(command, args_of("too-large.bin", "appCache")),
                     "the file " + shell::json::debug_quote((f.cache / "too-large.bin").string()) +
                         " is larger than 12582912 bytes",
                     command);
    const auto too_long =
        f.call("write_text_file", args_of("w.txt", "appCache", R"(,"data":")" + std::string(limit + 1, 'a') + "\""));
    expect_error(too_long, invalid("data", "write_text_file", "a text longer than 12582912 bytes"), "a long write");
    EXPECT_FALSE(fs::exists(f.cache / "w.txt"));

    fs::create_directories(f.cache / "many");
    for (int i = 0; i < 10'000; ++i) write_text(f.cache / "many" / std::to_string(i), "");
    auto listed = f.call("read_dir", args_of("many", "appCache"));
    EXPECT_TRUE(listed.ok()) << listed.text;
    write_text(f.cache / "many" / "one-more", "");
    expect_error(
        f.call("read_dir", args_of("many", "appCache")),
        "the folder " + shell::json::debug_quote((f.cache / "many").string()) + " holds more than 10000 entries",
        "a folder too large");
}

TEST(FsService, TextWritesReplaceTheFileWhole) {
    Folders f;
    write_text(f.data / "kept-mode.txt", "old");
    fs::permissions(f.data / "kept-mode.txt", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(f.call("write_text_file", args_of("kept-mode.txt", "appData", R"(,"data":"new")")).ok());
    EXPECT_EQ(read_text(f.data / "kept-mode.txt"), "new");
    EXPECT_EQ(fs::status(f.data / "kept-mode.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A reader holding the old file keeps reading the old text: the name was given a new file.
    const auto before = fs::hard_link_count(f.data / "kept-mode.txt");
    fs::create_hard_link(f.data / "kept-mode.txt", f.cache / "old-view");
    ASSERT_TRUE(f.call("write_text_file", args_of("kept-mode.txt", "appData", R"(,"data":"newer")")).ok());
    EXPECT_EQ(read_text(f.cache / "old-view"), "new");
    EXPECT_EQ(read_text(f.data / "kept-mode.txt"), "newer");
    EXPECT_EQ(fs::hard_link_count(f.data / "kept-mode.txt"), before);

    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(f.data)) names.push_back(e.path().filename().string());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); }), 0);
    f.expect_untouched();
}

// ---- the confinement ---------------------------------------------------------------

TEST(FsService, HostilePathsReachNothingThroughAnyCommand) {
    Folders f;
    // Another name for a kept file, which only the second guard can tell.
    fs::create_hard_link(f.data / "keystore.json", f.data / "innocent.json");
    const std::string data = f.data.string(), root = f.tmp.path.string();
    const std::string up = "goes up with \"..\", which is not allowed";
    const std::string outside = "lies outside the application's folders";
    const std::string kept = "is kept by the shell and cannot be used";
    const std::string link = "passes through a symbolic link, which is not followed";
    struct Case {
        std::string path;
        std::string base;
        std::string reason; // in every command's error text; "" where the commands say it apart
    };
    const std::string long_name(256, 'n');
    const Case cases[] = {
        // ".." in every spelling, absolute paths elsewhere.
        {"..", "appData", up},
        {"../outside/secret", "appData", up},
        {"a/../../outside/secret", "appData", up},
        {"./../outside", "appData", up},
        {"..//..//etc/zanfer-fs-probe", "appData", up},
        {"notes.txt/..", "appData", up},
        {data + "/../outside/secret", "", up},
        {"/etc/zanfer-fs-probe", "", outside},
        {"/etc/zanfer-fs-probe", "appData", outside},
        {"/", "appData", outside},
        {root + "/outside/secret", "appCache", outside},
        {root + "/data-twin/x", "", outside},
        // The shell's own files, in several spellings, and another name for one.
        {"config.json", "appData", kept},
        {"CONFIG.JSON", "appData", kept},
        {"./keystore.json", "appLocalData", kept},
        {data + "//keystore.json", "appCache", kept},
        {"keystore.json.unreadable-1700000000", "appData", kept},
        {".keystore.json.1-2.tmp", "appData", kept},
        {"standalone/server.js", "appData", kept},
        {"StandAlone/made-here", "appData", kept},
        {"\xC5\xBFtandalone/server.js", "appData", kept}, // a long s
        {"webview/data/store", "appData", kept},
        {".webview-data-purged-1.0.37", "appData", kept},
        {"logs/sidecar-stdout.log", "appData", kept},
        {"", "appLog", kept},
        {"sidecar-stdout.log", "appLog", kept},
        {"made-here.log", "appLog", kept},
        {".window-state.json", "appConfig", kept},
        {"innocent.json", "appData", ""},
        // Links planted inside that lead out.
        {"etc/zanfer-fs-probe", "appData", link},
        {"etc", "appData", link},
        {"out/secret", "appData", link},
        {"secret-link", "appData", link},
        // Over-long paths and names.
        {std::string(4096, '/') + "x", "appData", "a text longer than 4096 bytes"},
        {"a/" + long_name, "appData", "holds a name longer than 255 bytes"},
    };
    const char* commands[] = {"exists",   "read_file", "read_text_file", "read_text_file_lines",
                              "read_dir", "mkdir",     "write_text_file"};
    for (const auto& c : cases) {
        for (const char* command : commands) {
            const std::string more = std::string_view(command) == "write_text_file" ? R"(,"data":"pwned")"
                                     : std::string_view(command) == "mkdir"         ? R"(,"recursive":true)"
                                                                                    : "";
            const auto got = f.call(command, args_of(c.path, c.base, more));
            const std::string what = std::string(command) + " " + c.path.substr(0, 80);
            EXPECT_EQ(got.kind, Settlement::Kind::error) << what << " answered " << got.text;
            EXPECT_NE(got.text.find(c.reason), std::string::npos) << what << ": " << got.text;
        }
        const auto image = settle_service(f.app, "plugin:image|from_path", args_of(c.path, c.base));
        EXPECT_EQ(image.kind, Settlement::Kind::error) << "from_path " << c.path;
        EXPECT_NE(image.text.find(c.reason), std::string::npos) << "from_path " << c.path << ": " << image.text;
    }
    // The kept file by another name: each command refuses it, reading ones as the shell's.
    for (const char* command : {"read_file", "read_text_file", "exists", "write_text_file"})
        expect_error(f.call(command, args_of("innocent.json", "appData", R"(,"data":"pwned")")),
                     "the path " + shell::json::debug_quote(data + "/innocent.json") + " " + kept, command);
    EXPECT_TRUE(fs::is_symlink(f.data / "secret-link"));
    // A path that is not UTF-8, however it came.
    shell::json::Value args;
    args.kind = shell::json::Value::Kind::object;
    shell::json::Value path, base;
    path.kind = base.kind = shell::json::Value::Kind::string;
    path.string = "..\xff/outside/secret";
    base.string = "appData";
    args.object = {{"path", path}, {"baseDir", base}};
    expect_error(testing_support::settle_service_body(f.app, "plugin:fs|read_file", shell::InvokeBody{args}),
                 "the path is not valid UTF-8", "a path that is not UTF-8");
    f.expect_untouched();
    for (const auto& e : fs::directory_iterator(f.data)) EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
    EXPECT_EQ(read_text(f.data / "innocent.json"), f.sentinels.at(f.data / "keystore.json"));
}

// ---- reading by lines --------------------------------------------------------------

struct LineBatch {
    std::vector<std::string> lines;
    bool done = false;
};

LineBatch next_lines(const Folders& f, std::uint64_t rid) {
    const auto got = f.call("read_text_file_lines_next", R"({"rid":)" + std::to_string(rid) + "}");
    EXPECT_EQ(got.kind, Settlement::Kind::json) << got.text;
    LineBatch out;
    auto v = shell::json::parse(got.text);
    if (!v || !v->is_object()) return out;
    for (const auto& m : v->object) {
        if (m.key == "done") out.done = m.value.boolean;
        if (m.key == "lines")
            for (const auto& line : m.value.array) out.lines.push_back(line.string);
    }
    return out;
}

std::uint64_t open_lines(const Folders& f, std::string_view path) {
    const auto got = f.call("read_text_file_lines", args_of(path, "appData"));
    EXPECT_EQ(got.kind, Settlement::Kind::json) << got.text;
    return got.ok() ? std::stoull(got.text) : 0;
}

TEST(FsService, LinesComeInBoundedBatchesAndTheReaderGoesAtTheEnd) {
    Folders f;
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},           {"one", {"one"}},
        {"one\n", {"one"}}, {"one\r\ntwo\n\nfour\r", {"one", "two", "", "four"}},
        {"\n\n", {"", ""}}, {"ünï\ncode ✓", {"ünï", "code ✓"}},
    };
    for (const auto& c : cases) {
        write_text(f.data / "lines.txt", c.content);
        const auto rid = open_lines(f, "lines.txt");
        const auto batch = next_lines(f, rid);
        EXPECT_EQ(batch.lines, c.lines) << c.content;
        EXPECT_TRUE(batch.done) << c.content;
        expect_error(f.call("read_text_file_lines_next", R"({"rid":)" + std::to_string(rid) + "}"),
                     "there is no resource " + std::to_string(rid), "a reader after its end");
    }

    // 2500 short lines: two full batches, then the rest.
    std::string many;
    for (int i = 0; i < 2500; ++i) many += std::to_string(i) + "\n";
    write_text(f.data / "many.txt", many);
    const auto rid = open_lines(f, "many.txt");
    std::vector<std::size_t> sizes;
    std::vector<std::string> all;
    for (LineBatch b; !b.done;) {
        b = next_lines(f, rid);
        sizes.push_back(b.lines.size());
        all.insert(all.end(), b.lines.begin(), b.lines.end());
        if (sizes.size() > 5) break;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
    ASSERT_EQ(all.size(), 2500u);
    EXPECT_EQ(all[1234], "1234");

    // Long lines fill a batch by their bytes.
    const std::string long_line(300 * 1024, 'x');
    write_text(f.data / "long.txt", long_line + "\n" + long_line + "\n" + long_line + "\n" + long_line + "\n" +
                                        std::string(1024 * 1024, 'y') + "\n");
    const auto long_rid = open_lines(f, "long.txt");
    EXPECT_EQ(next_lines(f, long_rid).lines.size(), 4u);
    const auto last = next_lines(f, long_rid);
    EXPECT_EQ(last.lines, (std::vector<std::string>{std::string(1024 * 1024, 'y')}));
    EXPECT_TRUE(last.done);
}

TEST(FsService, ABadLineEndsTheReader) {
    Folders f;
    const std::string data = shell::json::debug_quote((f.data / "bad.txt").string());
    struct Case {
        std::string content;
        std::size_t good_lines;
        std::string error;
    };
    const Case cases[] = {
        {"a\nb\n" + std::string(1024 * 1024 + 1, 'x') + "\nc\n", 2,
         "line 3 of the file " + data + " is longer than 1048576 bytes"},
        {"a\n" + std::string(3 * 1024 * 1024, 'x'), 1, "line 2 of the file " + data + " is longer than 1048576 bytes"},
        {"a\nb\xff\n", 1, "line 2 of the file " + data + " is not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        write_text(f.data / "bad.txt", c.content);
        const auto rid = open_lines(f, "bad.txt");
        const std::string next = R"({"rid":)" + std::to_string(rid) + "}";
        // The good lines come first, in a batch of their own; the failure with the next call.
        const auto first = next_lines(f, rid);
        EXPECT_EQ(first.lines.size(), c.good_lines);
        EXPECT_FALSE(first.done);
        expect_error(f.call("read_text_file_lines_next", next), c.error, c.content.substr(0, 20));
        expect_error(f.call("read_text_file_lines_next", next), "there is no resource " + std::to_string(rid),
                     "a reader after its failure");
    }
}

TEST(FsService, LineReadersAreBoundedInNumberAndClosedByTheirId) {
    Folders f;
    std::vector<std::uint64_t> rids;
    for (int i = 0; i < 64; ++i) rids.push_back(open_lines(f, "notes.txt"));
    expect_error(f.call("read_text_file_lines", args_of("notes.txt", "appData")),
                 "64 files are being read by lines already; close a reader first", "one reader too many");
    const std::string close = R"({"rid":)" + std::to_string(rids[10]) + "}";
    expect_answer(settle_service(f.app, "plugin:resources|close", close), "null", "close");
    expect_error(settle_service(f.app, "plugin:resources|close", close),
                 "there is no resource " + std::to_string(rids[10]), "closed twice");
    expect_error(f.call("read_text_file_lines_next", close), "there is no resource " + std::to_string(rids[10]),
                 "used after close");
    // Room for one again; and a reader read to its end makes room too.
    rids[10] = open_lines(f, "notes.txt");
    EXPECT_TRUE(next_lines(f, rids[0]).done);
    EXPECT_NE(open_lines(f, "notes.txt"), 0u);

    // A foreign id, never given.
    expect_error(f.call("read_text_file_lines_next", R"({"rid":999999})"), "there is no resource 999999",
                 "an id never given");
    // An image's id is no reader's, and a reader's no image's.
    const auto image =
        testing_support::settle_service_bytes(f.app, "plugin:image|new", {1, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9});
    ASSERT_TRUE(image.ok()) << image.text;
    expect_error(f.call("read_text_file_lines_next", R"({"rid":)" + image.text + "}"),
                 "resource " + image.text + " is of kind image, not text file reader", "an image's id");
    expect_error(settle_service(f.app, "plugin:image|size", R"({"rid":)" + std::to_string(rids[1]) + "}"),
                 "resource " + std::to_string(rids[1]) + " is of kind text file reader, not image", "a reader's id");
}

TEST(FsService, MakesFoldersWithinAndTheApplicationsOwnWhenMissing) {
    Folders f;
    fs::remove_all(f.cache);
    expect_answer(f.call("exists", args_of("", "appCache")), "false", "no cache folder yet");
    expect_answer(f.call("mkdir", args_of("", "appCache")), "null", "the cache folder");
    expect_answer(f.call("exists", args_of("", "appCache")), "true", "the cache folder made");
    fs::remove_all(f.cache);
    expect_answer(f.call("mkdir", args_of("thumbs/small", "appCache", R"(,"recursive":true)")), "null", "deeper");
    EXPECT_TRUE(fs::is_directory(f.cache / "thumbs" / "small"));
    write_text(f.cache / "file", "x");
    expect_error(f.call("mkdir", args_of("file/inner", "appCache", R"(,"recursive":true)")),
                 "the path " + shell::json::debug_quote((f.cache / "file").string()) +
                     " cannot be opened: Not a directory (os error 20)",
                 "through a file");
    expect_error(f.call("mkdir", args_of("file", "appCache", R"(,"recursive":true)")),
                 "the path " + shell::json::debug_quote((f.cache / "file").string()) +
                     " cannot be opened: Not a directory (os error 20)",
                 "over a file");
    f.expect_untouched();
}

} // namespace
