#include "lib/sidecar/probe.hpp"

#include "lib/sidecar/files.hpp"
#include "lib/sidecar/state.hpp"
#include "base/unicode.hpp"
#include "shell/diag.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zanfer_hmis_lib {

using base::fail;

namespace probe {
namespace {

constexpr std::size_t stderr_tail_chars = 2000;

struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

timeval to_timeval(std::chrono::milliseconds d) {
    return {static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

bool connect_within(int fd, std::uint16_t port, std::chrono::milliseconds limit) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool is_ready_answer(std::string_view first_read) {
    if (first_read.size() < shortest_answer) return false;
    auto version = first_read.substr(0, 8);
    return (version == "HTTP/1.1" || version == "HTTP/1.0") && first_read.substr(8, 4) == " 200";
}

bool probe_once(std::uint16_t port) {
    Socket s{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0 || !connect_within(s.fd, port, connect_timeout)) return false;
    int flags = ::fcntl(s.fd, F_GETFL);
    ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval wt = to_timeval(write_timeout), rt = to_timeval(read_timeout);
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof wt);
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
    if (!send_all(s.fd, health_request)) return false;
    char buf[read_size] = {};
    ssize_t n;
    do n = ::recv(s.fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 && is_ready_answer(std::string_view(buf, static_cast<std::size_t>(n)));
}

} // namespace probe

Result<void> SidecarState::wait_for_ready(std::chrono::milliseconds timeout,
                                          const std::optional<fs::path>& stderr_log) {
    std::uint16_t port = this->port();
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        if (elapsed >= timeout) {
            std::chrono::duration<double> limit = timeout;
            return fail(fmt::format("Sidecar did not become ready on port {} within {:.0f}s. {}", port, limit.count(),
                                    stderr_hint(stderr_log)));
        }
        if (auto polled = poll_child()) {
            if (!*polled) diag::warn(diag::lib, "try_wait on sidecar failed: {}", polled->error());
            else if (**polled)
                return fail(fmt::format("Sidecar exited prematurely with {}. {}", shell::exit_status_debug(***polled),
                                        stderr_hint(stderr_log)));
        }
        if (probe::probe_once(port)) {
            elapsed = std::chrono::steady_clock::now() - started;
            diag::info(diag::lib, "Sidecar became ready on port {} after {:.1f}s", port, elapsed.count());
            return {};
        }
        std::this_thread::sleep_for(probe::attempt_pause);
    }
}

std::string SidecarState::stderr_hint(const std::optional<fs::path>& stderr_log) {
    if (!stderr_log) return "Check sidecar-stderr.log for details.";
    std::string shown = ::text::path_text(*stderr_log);
    if (auto bytes = files::read_whole(*stderr_log); bytes && ::text::is_utf8(*bytes)) {
        auto trimmed = ::text::trim_white_space(*bytes);
        if (!trimmed.empty())
            return fmt::format("Check {}. Last stderr output:\n{}", shown,
                               ::text::last_chars(trimmed, probe::stderr_tail_chars));
    }
    return fmt::format("Check {} for details.", shown);
}

} // namespace zanfer_hmis_lib
