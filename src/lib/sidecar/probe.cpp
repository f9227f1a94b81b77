#include "lib/sidecar/probe.hpp"

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "lib/sidecar/state.hpp"
#include "shell/diag.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <vector>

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

// Bounds on what is read of /proc: a socket table, a children list, the
// processes of the server's tree and the descriptors of each.
constexpr std::size_t max_socket_table_bytes = 16 << 20;
constexpr std::size_t max_children_bytes = 64 * 1024;
constexpr std::size_t max_processes = 4096;
constexpr std::size_t max_descriptors = 65536;

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        auto end = std::min(line.find_first_of(" \t"), line.size());
        out.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return out;
}

template <class Number>
std::optional<Number> number(std::string_view text, int base = 10) {
    Number n{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n, base);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// An address of a socket table, "0100007F" or 32 hex digits, as the words the
// kernel printed: each 32 bits as they lie in memory.
std::optional<std::vector<std::uint32_t>> address_words(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (std::size_t at = 0; at < hex.size(); at += 8) {
        auto word = number<std::uint32_t>(hex.substr(at, 8), 16);
        if (!word) return std::nullopt;
        out.push_back(*word);
    }
    return out;
}

// Whether a listener bound there takes a connection to 127.0.0.1: the
// address itself, or any address (and the IPv6 forms of both).
bool takes_loopback(const std::vector<std::uint32_t>& address) {
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (address.size() == 1) return address[0] == loopback || address[0] == htonl(INADDR_ANY);
    const std::vector<std::uint32_t> any6{0, 0, 0, 0}, mapped{0, 0, htonl(0xFFFF), loopback};
    return address == any6 || address == mapped;
}

// The inodes of the sockets in a /proc/net/tcp or tcp6 table that listen
// (state 0A) at the port and take connections to 127.0.0.1.
std::set<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port) {
    std::set<std::uint64_t> inodes;
    while (!table.empty()) {
        auto end = std::min(table.find('\n'), table.size());
        auto fields = words(table.substr(0, end));
        table.remove_prefix(std::min(end + 1, table.size()));
        // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode
        if (fields.size() < 10 || fields[3] != "0A") continue;
        auto colon = fields[1].find(':');
        if (colon == std::string_view::npos) continue;
        auto address = address_words(fields[1].substr(0, colon));
        auto local_port = number<std::uint16_t>(fields[1].substr(colon + 1), 16);
        auto inode = number<std::uint64_t>(fields[9]);
        if (address && local_port == port && inode && takes_loopback(*address)) inodes.insert(*inode);
    }
    return inodes;
}

// The process and its descendants, found through each thread's children list.
std::vector<pid_t> process_tree(pid_t root, const fs::path& proc) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size() && tree.size() < max_processes; ++i) {
        std::error_code ec;
        for (fs::directory_iterator task(proc / std::to_string(tree[i]) / "task", ec), end; !ec && task != end;
             task.increment(ec)) {
            auto listed = base::read_file(task->path() / "children", max_children_bytes);
            if (!listed) continue;
            for (auto word : words(*listed)) {
                auto child = number<pid_t>(word);
                if (child && *child > 0 && tree.size() < max_processes &&
                    std::find(tree.begin(), tree.end(), *child) == tree.end())
                    tree.push_back(*child);
            }
        }
    }
    return tree;
}

// The socket inodes among the process's descriptors.
void add_sockets_of(pid_t pid, const fs::path& proc, std::set<std::uint64_t>& sockets) {
    std::error_code ec;
    std::size_t seen = 0;
    for (fs::directory_iterator fd(proc / std::to_string(pid) / "fd", ec), end;
         !ec && fd != end && seen < max_descriptors; fd.increment(ec), ++seen) {
        std::error_code link_error;
        std::string target = fs::read_symlink(fd->path(), link_error).string();
        std::string_view t = target;
        if (link_error || !t.starts_with("socket:[") || !t.ends_with(']')) continue;
        if (auto inode = number<std::uint64_t>(t.substr(8, t.size() - 9))) sockets.insert(*inode);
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

base::Result<bool> listener_held_by(pid_t pid, std::uint16_t port, const fs::path& proc_root) {
    std::set<std::uint64_t> listening;
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        auto text = base::read_file(proc_root / table, max_socket_table_bytes);
        // Without IPv6 there is no tcp6 table, and no IPv6 listener either.
        if (!text && table == std::string_view("net/tcp6") && text.error().code == ENOENT) continue;
        if (!text)
            return fail(
                fmt::format("cannot read {}: {}", ::text::path_text(proc_root / table), base::text(text.error())));
        listening.merge(listening_inodes(*text, port));
    }
    if (listening.empty()) return false;
    std::set<std::uint64_t> held;
    for (pid_t p : process_tree(pid, proc_root)) add_sockets_of(p, proc_root, held);
    return std::includes(held.begin(), held.end(), listening.begin(), listening.end());
}

base::Result<void> check_server_owns_port(SidecarState& state, const std::optional<fs::path>& stderr_log,
                                          const fs::path& proc_root) {
    std::uint16_t port = state.port();
    auto pid = state.pid();
    auto held = pid ? listener_held_by(*pid, port, proc_root) : base::Result<bool>(false);
    if (!held)
        return fail(fmt::format("Could not tell which program answers on port {}: {}. {}", port, held.error(),
                                stderr_hint(stderr_log)));
    if (!*held)
        return fail(fmt::format("Another program answers on port {}, not the application server. {}", port,
                                stderr_hint(stderr_log)));
    return {};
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
