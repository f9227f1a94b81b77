#include "support/private_bus.hpp"

#include <stdexcept>

namespace testing_support {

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
