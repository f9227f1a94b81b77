// Notifications on a private bus: to python3-dbusmock's notification daemon,
// and to a bus without one or no bus at all.
#include "shell/notifications.hpp"

#include "shell/tray_bus.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

namespace notify = shell::notifications;
using tray_test::PrivateBus;

namespace {

// The notification daemon stand-in on the bus, as a child of the test.
struct NotificationDaemon {
    std::shared_ptr<shell::SharedChild> child;
    explicit NotificationDaemon(const std::string& bus) {
        shell::Command cmd{"/usr/bin/python3", {"-m", "dbusmock", "--template", "notification_daemon"}};
        cmd.env_set = {{"DBUS_SESSION_BUS_ADDRESS", bus}};
        cmd.stdin_ = shell::Stdio::null();
        cmd.stdout_ = shell::Stdio::null();
        cmd.stderr_ = shell::Stdio::null();
        cmd.die_with_parent = true;
        auto spawned = shell::spawn(cmd);
        EXPECT_TRUE(spawned) << spawned.error();
        if (spawned) child = *spawned;
    }
    ~NotificationDaemon() {
        if (!child) return;
        (void)child->kill();
        (void)child->wait();
    }
};

// Whether the bus has an owner for the name, asked for up to half a minute.
bool name_appears(GDBusConnection* c, const char* name) {
    for (int i = 0; i < 600; ++i) {
        auto reply = tray_test::call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", g_variant_new("(s)", name));
        if (reply.text() == "(true,)") return true;
        g_usleep(50'000);
    }
    return false;
}

TEST(Notifications, ReachTheServiceWithTitleBodyAndDefaults) {
    tray_test::MainContext context;
    PrivateBus bus;
    NotificationDaemon daemon(bus.address);
    auto watcher = tray_test::connect(bus.address);
    ASSERT_TRUE(name_appears(watcher.get(), "org.freedesktop.Notifications"));

    testing_support::TempDir tmp;
    auto app = testing_support::test_app(tmp.path);
    auto n = notify::make(app, "Zanfer update available", "Version 1.0.38 is ready to install. ünïcødé");
    EXPECT_EQ(n.app_name, "Zanfer HMIS");
    auto id = notify::show(n, {.bus_address = bus.address});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 1u);

    auto calls = tray_test::call(watcher.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.DBus.Mock", "GetCalls", nullptr);
    EXPECT_NE(calls.text().find("'Notify', [<'Zanfer HMIS'>, <uint32 0>, <''>, <'Zanfer update available'>, "
                                "<'Version 1.0.38 is ready to install. ünïcødé'>, <@as []>, <@a{sv} {}>, <-1>]"),
              std::string::npos)
        << calls.text();
}

TEST(Notifications, TextsAreMadeValidAndBounded) {
    tray_test::MainContext context;
    PrivateBus bus;
    NotificationDaemon daemon(bus.address);
    auto watcher = tray_test::connect(bus.address);
    ASSERT_TRUE(name_appears(watcher.get(), "org.freedesktop.Notifications"));
    std::string long_body(notify::max_body_bytes - 1, 'x');
    long_body += "é and more"; // the cut falls inside the two bytes of é
    auto id = notify::show({"app", "bad \xff byte", long_body}, {.bus_address = bus.address});
    ASSERT_TRUE(id) << id.error();
    auto calls = tray_test::call(watcher.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.DBus.Mock", "GetCalls", nullptr);
    EXPECT_NE(calls.text().find("<'bad \ufffd byte'>"), std::string::npos) << calls.text().substr(0, 300);
    EXPECT_NE(calls.text().find("xxx'>"), std::string::npos) << "the body ends before the cut character";
}

TEST(Notifications, MissingServiceOrBusIsAnErrorText) {
    tray_test::MainContext context;
    PrivateBus bus;
    auto no_daemon = notify::show({"app", "t", "b"}, {.bus_address = bus.address});
    ASSERT_FALSE(no_daemon);
    EXPECT_EQ(no_daemon.error(), "no notification service runs on the session bus");

    testing_support::TempDir tmp;
    auto no_bus = notify::show({"app", "t", "b"}, {.bus_address = "unix:path=" + (tmp.path / "no-bus-here").string()});
    ASSERT_FALSE(no_bus);
    EXPECT_TRUE(no_bus.error().starts_with("the session bus cannot be reached: ")) << no_bus.error();
}

} // namespace
