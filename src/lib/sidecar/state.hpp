#pragma once
// The local server supervisor's state: the running server process (if any)
// and the loopback port it was started on, each behind its own lock.
#include "base/result.hpp"
#include "shell/child.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zanfer_hmis_lib {

struct SidecarState {
    // Stops the local server: empties the child slot, kills and reaps the
    // process (errors ignored). Holds the child lock throughout.
    void kill();
    // The port slot; 0 until a start succeeded, kept after a kill.
    std::uint16_t port();
    // The held process's id; nothing when no process is held.
    std::optional<pid_t> pid();
    // A non-blocking look at the process: its exit status text once it ended,
    // "try_wait failed: {}" when the look fails, nothing while it runs or
    // when no process is held.
    std::optional<std::string> exited_status();

    // Fills the child slot, then the port slot (each under its own lock).
    void record(std::shared_ptr<shell::SharedChild> child, std::uint16_t port);
    // A non-blocking check of the held process under the child lock, leaving
    // the slot as it is; nothing when the slot is empty.
    std::optional<base::Result<std::optional<int>>> poll_child();

    SidecarState() = default;
    SidecarState(const SidecarState&) = delete;
    SidecarState& operator=(const SidecarState&) = delete;
    ~SidecarState();

private:
    std::mutex child_mutex_;
    std::shared_ptr<shell::SharedChild> child_;
    std::mutex port_mutex_;
    std::uint16_t port_ = 0;
};

} // namespace zanfer_hmis_lib
