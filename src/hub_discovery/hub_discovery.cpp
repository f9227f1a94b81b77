#include "hub_discovery/hub_discovery.hpp"

#include <csignal>
#include <pthread.h>

#include "shell/runtime.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace zanfer_hmis_lib::hub_discovery {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the socket on every way out of a discovery.
struct UdpSocket {
    int fd = -1;
    UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() {
        if (fd >= 0) ::close(fd);
    }
};

std::unexpected<std::string> fail_with_errno(std::string_view step) {
    return base::fail(std::string(step) + base::last_os_error());
}

base::Result<void> open_any_port(UdpSocket& sock) {
    sock.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock.fd < 0) return fail_with_errno("Could not open UDP discovery socket: ");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) < 0)
        return fail_with_errno("Could not open UDP discovery socket: ");
    return {};
}

base::Result<void> send_probe(int fd, const DiscoveryTarget& target) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port);
    if (::inet_pton(AF_INET, target.address.c_str(), &to.sin_addr) != 1)
        return base::fail("Could not broadcast hub discovery: invalid socket address");
    if (::sendto(fd, DISCOVERY_PROBE.data(), DISCOVERY_PROBE.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0)
        return fail_with_errno("Could not broadcast hub discovery: ");
    return {};
}

// A zero timeval would mean "wait for ever", so less than a microsecond
// left still waits one microsecond.
base::Result<void> set_receive_timeout(int fd, Clock::duration remaining) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(remaining).count();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(micros / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
        return fail_with_errno("Could not set UDP discovery timeout: ");
    return {};
}

// The hubs accepted so far, in arrival order, each (hub_id, url) once.
struct Collected {
    std::vector<DiscoveredHub> hubs;
    std::set<std::pair<std::string, std::string>> seen;

    void offer(std::string_view payload) {
        auto hub = read_hub_reply(payload);
        if (!hub || !is_acceptable_hub(*hub)) return;
        if (!seen.emplace(hub->hub_id, hub->url).second) return;
        hubs.push_back(std::move(*hub));
    }
};

} // namespace

std::chrono::milliseconds listening_time(std::optional<std::uint64_t> timeout_ms) {
    return std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms.value_or(3500), 1, 10000));
}

namespace {

// The shell starts and reaps child processes all the time (web view
// processes, the local server, print jobs); the end of one of them must not
// interrupt a discovery's receive and fail it. SIGCHLD waits, blocked, on
// this thread until the discovery is over; other threads take it meanwhile.
struct ChildSignalsHeld {
    sigset_t previous;
    ChildSignalsHeld() {
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &child, &previous);
    }
    ~ChildSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    ChildSignalsHeld(const ChildSignalsHeld&) = delete;
    ChildSignalsHeld& operator=(const ChildSignalsHeld&) = delete;
};

} // namespace

base::Result<std::vector<DiscoveredHub>> discover_hubs_blocking(std::chrono::milliseconds listen,
                                                                const DiscoveryTarget& target, const SteadyNow& now) {
    ChildSignalsHeld child_signals;
    UdpSocket sock;
    TRY(open_any_port(sock));
    const int on = 1;
    if (::setsockopt(sock.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        return fail_with_errno("Could not enable UDP broadcast: ");
    TRY(send_probe(sock.fd, target));
    const auto deadline = now() + listen;

    Collected collected;
    std::array<char, MAX_REPLY_BYTES> buffer;
    for (;;) {
        const auto remaining = deadline - now();
        if (remaining <= Clock::duration::zero()) break;
        TRY(set_receive_timeout(sock.fd, remaining));
        // MSG_TRUNC: the datagram's real length, even when only its start fits.
        const ssize_t n = ::recv(sock.fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (n < 0) {
            // The receive timer may end a little early: the clock says when the window is over.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) continue;
            return fail_with_errno("Hub discovery receive failed: ");
        }
        // Its first bytes alone might read as a reply.
        if (static_cast<std::size_t>(n) > buffer.size()) continue;
        collected.offer(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return std::move(collected.hubs);
}

void discover_hubs(std::optional<std::uint64_t> timeout_ms, DiscoveryDone done, DiscoveryTarget target) {
    using Outcome = base::Result<std::vector<DiscoveredHub>>;
    const auto listen = listening_time(timeout_ms);
    shell::rt::spawn_blocking_then<Outcome>(
        [listen, target = std::move(target)] { return discover_hubs_blocking(listen, target); },
        [done = std::move(done)](base::Result<Outcome> task) {
            if (!task) return done(base::fail("Hub discovery task failed: " + task.error()));
            done(std::move(*task));
        });
}

} // namespace zanfer_hmis_lib::hub_discovery
