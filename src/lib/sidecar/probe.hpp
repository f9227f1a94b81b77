#pragma once
// The readiness probe: one raw HTTP request to the local server's health
// path, repeated until the server answers, exits or the time is up.
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace zanfer_hmis_lib {

struct SidecarState;

namespace probe {

inline constexpr std::string_view health_request =
    "GET /api/desktop-health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
static_assert(health_request.size() == 72);

inline constexpr auto attempt_pause = std::chrono::milliseconds(250);
inline constexpr auto connect_timeout = std::chrono::milliseconds(500);
inline constexpr auto write_timeout = std::chrono::milliseconds(500);
inline constexpr auto read_timeout = std::chrono::milliseconds(1500);
inline constexpr std::size_t read_size = 32;
inline constexpr std::size_t shortest_answer = 12;

// 127.0.0.1 at the port: where the server listens.
sockaddr_in loopback_address(std::uint16_t port);

// Whether the first bytes of an answer say HTTP/1.1 or HTTP/1.0 and status 200.
bool is_ready_answer(std::string_view first_read);

// One attempt against 127.0.0.1 at the port: connect, send, read once.
bool probe_once(std::uint16_t port);

// The clock the wait goes by and its pause between attempts; tests give
// their own, so that nothing they check depends on the machine's speed.
struct Pacing {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> pause = [](auto d) { std::this_thread::sleep_for(d); };
};

// Probes the port in the state until the server answers; fails once the
// timeout has passed or the server has exited, with the stderr hint.
base::Result<void> wait_for_ready(SidecarState& state, std::chrono::milliseconds timeout,
                                  const std::optional<std::filesystem::path>& stderr_log, const Pacing& pacing = {});

// Whether the listening sockets that take connections to 127.0.0.1 at the
// port all belong to the process or its descendants, as the /proc at
// `proc_root` shows them: net/tcp and net/tcp6 give each listening socket's
// inode, fd/ of each process its sockets ("socket:[inode]"), and
// task/*/children its children. False when no such socket is seen.
base::Result<bool> listener_held_by(pid_t pid, std::uint16_t port, const std::filesystem::path& proc_root = "/proc");

// Once the port answered: fails, with the error page's text, unless it is
// the server in the state that listens there (and not another program that
// took the port, or had it first).
base::Result<void> check_server_owns_port(SidecarState& state, const std::optional<std::filesystem::path>& stderr_log,
                                          const std::filesystem::path& proc_root = "/proc");

// Where to look for the cause: the last characters the server wrote to its
// standard error when there are any, else the log's name.
std::string stderr_hint(const std::optional<std::filesystem::path>& stderr_log);

} // namespace probe
} // namespace zanfer_hmis_lib
