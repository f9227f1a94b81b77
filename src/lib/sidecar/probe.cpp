#include "lib/sidecar/probe.hpp"

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "lib/sidecar/state.hpp"
#include "shell/diag.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace zanfer_hmis_lib::probe {

namespace fs = std::filesystem;
using base::fail;

namespace {

constexpr std::size_t stderr_tail_chars = 2000;
// What is read of the end of the log: room for those characters and the
// white space after them, however long the log has grown.
constexpr std::size_t stderr_tail_bytes = 64 * 1024;

timeval to_timeval(std::chrono::milliseconds d) {
    return {static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

bool connect_within(int fd, std::uint16_t port, std::chrono::milliseconds limit) {
    sockaddr_in addr = loopback_address(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINPROGRESS) return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
}

// The end of a longer log may have been cut inside a character: its rest goes.
std::string_view from_whole_character(std::string_view cut) {
    std::size_t skip = 0;
    while (skip < 3 && skip < cut.size() && (static_cast<unsigned char>(cut[skip]) & 0xC0) == 0x80) ++skip;
    return cut.substr(skip);
}

} // namespace

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool is_ready_answer(std::string_view first_read) {
    if (first_read.size() < shortest_answer) return false;
    auto version = first_read.substr(0, 8);
    return (version == "HTTP/1.1" || version == "HTTP/1.0") && first_read.substr(8, 4) == " 200";
}

bool probe_once(std::uint16_t port) {
    base::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s || !connect_within(s.get(), port, connect_timeout)) return false;
    int flags = ::fcntl(s.get(), F_GETFL);
    ::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK);
    timeval wt = to_timeval(write_timeout), rt = to_timeval(read_timeout);
    ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof wt);
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
    if (!base::send_all(s.get(), health_request)) return false;
    std::byte buf[read_size] = {};
    auto n = base::read_some(s.get(), buf);
    return n && *n > 0 && is_ready_answer(std::string_view(reinterpret_cast<const char*>(buf), *n));
}

base::Result<void> wait_for_ready(SidecarState& state, std::chrono::milliseconds timeout,
                                  const std::optional<fs::path>& stderr_log, const Pacing& pacing) {
    std::uint16_t port = state.port();
    auto started = pacing.now();
    for (;;) {
        std::chrono::duration<double> elapsed = pacing.now() - started;
        if (elapsed >= timeout) {
            std::chrono::duration<double> limit = timeout;
            return fail(fmt::format("Sidecar did not become ready on port {} within {:.0f}s. {}", port, limit.count(),
                                    stderr_hint(stderr_log)));
        }
        if (auto polled = state.poll_child()) {
            if (!*polled) diag::warn(diag::lib, "try_wait on sidecar failed: {}", polled->error());
            else if (**polled)
                return fail(fmt::format("Sidecar exited prematurely with {}. {}", shell::exit_status_debug(***polled),
                                        stderr_hint(stderr_log)));
        }
        if (probe_once(port)) {
            elapsed = pacing.now() - started;
            diag::info(diag::lib, "Sidecar became ready on port {} after {:.1f}s", port, elapsed.count());
            return {};
        }
        pacing.pause(attempt_pause);
    }
}

std::string stderr_hint(const std::optional<fs::path>& stderr_log) {
    if (!stderr_log) return "Check sidecar-stderr.log for details.";
    std::string shown = ::text::path_text(*stderr_log);
    if (auto tail = base::read_file_tail(*stderr_log, stderr_tail_bytes)) {
        std::string_view bytes = *tail;
        if (bytes.size() == stderr_tail_bytes) bytes = from_whole_character(bytes);
        if (::text::is_utf8(bytes)) {
            auto trimmed = ::text::trim_white_space(bytes);
            if (!trimmed.empty())
                return fmt::format("Check {}. Last stderr output:\n{}", shown,
                                   ::text::last_chars(trimmed, stderr_tail_chars));
        }
    }
    return fmt::format("Check {} for details.", shown);
}

} // namespace zanfer_hmis_lib::probe
