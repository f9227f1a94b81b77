#pragma once
// A session bus of the test's own: a dbus-daemon that lives as long as the
// fixture. Tests never use the machine's own buses.
#include "shell/child.hpp"
#include "support/support.hpp"

#include <memory>
#include <string>

namespace testing_support {

struct PrivateBus {
    // The bus's socket lives here and goes with it: the daemon's default, a
    // socket in /tmp, is left behind when the daemon is killed.
    TempDir dir;
    std::shared_ptr<shell::SharedChild> daemon;
    std::string address; // what DBUS_SESSION_BUS_ADDRESS would hold

    // Throws when the daemon does not start or prints no address.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
};

} // namespace testing_support
