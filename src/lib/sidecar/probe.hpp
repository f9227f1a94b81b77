#pragma once
// The readiness probe: one raw HTTP request to the local server's health path.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace zanfer_hmis_lib::probe {

inline constexpr std::string_view health_request =
    "GET /api/desktop-health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
static_assert(health_request.size() == 72);

inline constexpr auto attempt_pause = std::chrono::milliseconds(250);
inline constexpr auto connect_timeout = std::chrono::milliseconds(500);
inline constexpr auto write_timeout = std::chrono::milliseconds(500);
inline constexpr auto read_timeout = std::chrono::milliseconds(1500);
inline constexpr std::size_t read_size = 32;
inline constexpr std::size_t shortest_answer = 12;

// Whether the first bytes of an answer say HTTP/1.1 or HTTP/1.0 and status 200.
bool is_ready_answer(std::string_view first_read);

// One attempt against 127.0.0.1 at the port: connect, send, read once.
bool probe_once(std::uint16_t port);

} // namespace zanfer_hmis_lib::probe
