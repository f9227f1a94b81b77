#pragma once
// The local server supervisor's state: the running server process (if any)
// and the loopback port it was started on, each behind its own lock.
#include "shell/child.hpp"
#include "base/result.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zanfer_hmis_lib {

namespace fs = std::filesystem;
using base::Result;

inline constexpr std::uint16_t PREFERRED_SIDECAR_PORT = 50872;

struct SidecarState {
    // Stops the local server: empties the child slot, kills and reaps the
    // process (errors ignored). Holds the child lock throughout.
    void kill();
    // The port slot; 0 until a start succeeded, kept after a kill.
    std::uint16_t port();
    // A non-blocking look at the process: its exit status text once it ended,
    // "try_wait failed: {}" when the look fails, nothing while it runs or
    // when no process is held.
    std::optional<std::string> exited_status();

    // Fills the child slot, then the port slot (each under its own lock).
    void record(std::shared_ptr<shell::SharedChild> child, std::uint16_t port);
    // A non-blocking check of the held process under the child lock, leaving
    // the slot as it is; nothing when the slot is empty.
    std::optional<Result<std::optional<int>>> poll_child();

    SidecarState() = default;
    SidecarState(const SidecarState&) = delete;
    SidecarState& operator=(const SidecarState&) = delete;
    ~SidecarState();

    // ---- server bundle -------------------------------------------------------
    static Result<fs::path> ensure_standalone_extracted(const shell::AppHandle& app);
    static Result<void> validate_standalone_dir(const fs::path& dir);

    // ---- launch ----------------------------------------------------------------
    static Result<std::uint16_t> spawn_sidecar(const shell::AppHandle& app);
    static std::optional<std::pair<fs::path, fs::path>> sidecar_log_paths(const shell::AppHandle& app);

    // ---- readiness ---------------------------------------------------------------
    Result<void> wait_for_ready(std::chrono::milliseconds timeout, const std::optional<fs::path>& stderr_log);
    static std::string stderr_hint(const std::optional<fs::path>& stderr_log);

    // ---- start-up sequence helpers ----------------------------------------------
    static std::string html_escape(std::string_view text);
    static std::string js_string(std::string_view text);

    // ---- web view data --------------------------------------------------------------
    static void purge_webview_data(const shell::AppHandle& app);

private:
    std::mutex child_mutex_;
    std::shared_ptr<shell::SharedChild> child_;
    std::mutex port_mutex_;
    std::uint16_t port_ = 0;
};

} // namespace zanfer_hmis_lib
