#include "support/private_bus.hpp"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {
namespace {

// Only a broken daemon makes this wait run out.
constexpr int address_wait_ms = 30'000;

// The first line the daemon prints: its address, once it listens.
std::string first_line(int fd) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, address_wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n' || line.size() >= 4096) return line;
        line += c;
    }
}

} // namespace

PrivateBus::PrivateBus() {
    shell::Command cmd;
    cmd.program = "dbus-daemon";
    cmd.args = {"--session", "--nofork", "--nopidfile", "--print-address=1", "--address=unix:dir=" + dir.path.string()};
    cmd.stdin_ = shell::Stdio::null();
    cmd.stdout_ = shell::Stdio::piped();
    cmd.stderr_ = shell::Stdio::null(); // as root it complains about its descriptor limit
    cmd.die_with_parent = true;
    auto child = shell::spawn(cmd);
    if (!child) throw std::runtime_error("cannot start dbus-daemon: " + child.error());
    daemon = *child;
    address = first_line(daemon->stdout_fd.get());
    if (address.empty()) {
        (void)daemon->kill();
        (void)daemon->wait();
        throw std::runtime_error("dbus-daemon printed no address");
    }
}

PrivateBus::~PrivateBus() {
    (void)daemon->kill();
    (void)daemon->wait();
}

} // namespace testing_support
