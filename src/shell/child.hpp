#pragma once
// Child processes: starting them, and a shared handle that several threads may
// hold at once (one blocking in a wait while another kills or polls).
#include "base/fd.hpp"
#include "base/result.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace shell {

// Where a standard stream of the child goes.
struct Stdio {
    enum class Kind { inherit, null, file, pipe };
    Kind kind = Kind::inherit;
    std::filesystem::path file; // Kind::file: created or truncated
    static Stdio inherit() { return {}; }
    static Stdio null() { return {Kind::null, {}}; }
    static Stdio to_file(std::filesystem::path p) { return {Kind::file, std::move(p)}; }
    static Stdio piped() { return {Kind::pipe, {}}; }
};

struct Command {
    std::string program; // a path, or a name looked up in PATH
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> env_set; // applied in order over our environment
    Stdio stdin_ = Stdio::inherit();
    Stdio stdout_ = Stdio::inherit();
    Stdio stderr_ = Stdio::inherit();
    // End the child when this process ends, even by SIGKILL.
    bool die_with_parent = false;
};

// A raw wait status (as waitpid gives it) in Rust's debug form,
// "ExitStatus(unix_wait_status(W))".
std::string exit_status_debug(int wait_status);
// The standard wording: "exit status: 1", "signal: 9 (SIGKILL)", "... (core dumped)".
std::string exit_status_display(int wait_status);

struct SharedChild {
    pid_t pid = -1;
    base::Fd stdin_fd; // our end of a piped standard stream, else empty
    base::Fd stdout_fd;
    base::Fd stderr_fd;

    // Non-blocking: the raw wait status once exited, nothing while running.
    base::Result<std::optional<int>> try_wait();
    // Blocks until the child has ended and returns its raw wait status.
    base::Result<int> wait();
    // SIGKILL, unless the child has been reaped already.
    base::Result<void> kill();

    SharedChild() = default;
    SharedChild(const SharedChild&) = delete;
    SharedChild& operator=(const SharedChild&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable reaped_cv_;
    std::optional<int> status_;
    bool waiter_ = false;
};

// Starts the command. The error text is the OS error's, e.g.
// "No such file or directory (os error 2)".
base::Result<std::shared_ptr<SharedChild>> spawn(const Command& cmd);

} // namespace shell
