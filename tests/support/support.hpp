#pragma once
// Shared test fixtures: a temporary directory, a capturing log sink, and an
// application handle whose directories live in that temporary directory.
#include "shell/child.hpp"
#include "shell/diag.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

struct LogLine {
    diag::Level level;
    std::string target;
    std::string message;
};

// Captures every diagnostic line while it lives.
struct CapturedLog {
    CapturedLog();
    ~CapturedLog();
    std::vector<LogLine> lines() const;
    std::vector<std::string> messages() const;
    bool contains(std::string_view message) const;

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Sets (or, with no value, removes) variables of this process's environment,
// which the programs it starts inherit, and puts them back at the end of the
// scope, the last set first.
struct ScopedEnv {
    ScopedEnv() = default;
    ScopedEnv(std::string name, std::optional<std::string> value) { set(std::move(name), std::move(value)); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(std::string name, std::optional<std::string> value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The first line a child prints on `fd`, without its newline and at most
// 4096 bytes; "" when it ends first or prints nothing for 30 s (only a
// broken program waits that long).
std::string first_line(int fd);

// A loopback test server: a Python script that prints its port on its first
// line once it listens, and ends when its input closes, which the end of
// this record does.
struct ScriptServer {
    std::shared_ptr<shell::SharedChild> child;
    int port = 0;      // 0 when it did not start
    std::string error; // why, then
    ScriptServer(const fs::path& script, std::vector<std::string> args);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;
};

// An application with the built-in settings and every directory under `root`.
shell::AppHandle test_app(const fs::path& root, const fs::path& resource_dir = {});

std::string read_text(const fs::path& p);
void write_text(const fs::path& p, std::string_view text);

// The error text of a result, or "" when it holds a value.
template <class R>
std::string error_of(const R& result) {
    return result ? std::string() : result.error();
}

// Runs a program with no input and its output dropped; true when it exits 0.
bool run_quietly(std::string program, std::vector<std::string> args);

// The build tree, its resource directory, and the source tree.
fs::path build_dir();
fs::path resource_dir();
fs::path source_dir();

} // namespace testing_support

namespace testing_support {

// The outcome of one page call as the page sees it: the resolved JSON text,
// or the rejection's error text.
struct CallOutcome {
    bool resolved = false;
    std::string json;  // when resolved
    std::string error; // when rejected
};

// Dispatches a call with a JSON argument object (or a byte body) the way the
// shell does, from the window "main", and waits for it to settle.
CallOutcome call_command(const shell::AppHandle& app, std::string name, std::string_view json_args = "{}");
CallOutcome call_command_with_bytes(const shell::AppHandle& app, std::string name, shell::Bytes bytes);

} // namespace testing_support
