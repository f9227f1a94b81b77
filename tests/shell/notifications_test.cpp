// Notifications on a private bus: to python3-dbusmock's notification daemon,
// and to a bus without one or no bus at all; the program's own notifications
// with the service's signals about them, and the page's notification service.
#include "shell/notifications.hpp"

#include "service_call.hpp"
#include "shell/tray_bus.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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

// A private bus with the daemon stand-in on it, and the test's own
// connection, which watches and drives the stand-in.
struct DaemonBus {
    tray_test::MainContext context;
    PrivateBus bus;
    NotificationDaemon daemon{bus.address};
    shell::GObjectPtr<GDBusConnection> watcher = tray_test::connect(bus.address);
    bool ready = name_appears(watcher.get(), "org.freedesktop.Notifications");
};

TEST(Notifications, ReachTheServiceWithTitleBodyAndDefaults) {
    DaemonBus d;
    ASSERT_TRUE(d.ready);

    testing_support::TempDir tmp;
    auto app = testing_support::test_app(tmp.path);
    auto n = notify::make(app, "Zanfer update available", "Version 1.0.38 is ready to install. ünïcødé");
    EXPECT_EQ(n.app_name, "Zanfer HMIS");
    auto id = notify::show(n, {.bus_address = d.bus.address});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 1u);

    auto calls = tray_test::call(d.watcher.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.DBus.Mock", "GetCalls", nullptr);
    EXPECT_NE(calls.text().find("'Notify', [<'Zanfer HMIS'>, <uint32 0>, <''>, <'Zanfer update available'>, "
                                "<'Version 1.0.38 is ready to install. ünïcødé'>, <@as []>, <@a{sv} {}>, <-1>]"),
              std::string::npos)
        << calls.text();
}

TEST(Notifications, TextsAreMadeValidAndBounded) {
    DaemonBus d;
    ASSERT_TRUE(d.ready);
    std::string long_body(notify::max_body_bytes - 1, 'x');
    long_body += "é and more"; // the cut falls inside the two bytes of é
    auto id = notify::show({"app", "bad \xff byte", long_body}, {.bus_address = d.bus.address});
    ASSERT_TRUE(id) << id.error();
    auto calls = tray_test::call(d.watcher.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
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

// ---- the program's own notifications ----------------------------------------------------

// What the daemon stand-in was asked, printed.
std::string daemon_calls(GDBusConnection* c) {
    return tray_test::call(c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.DBus.Mock", "GetCalls", nullptr)
        .text();
}

// The stand-in sends one of the service's signals, as a daemon does when a
// notification is clicked or closes.
void daemon_signal(GDBusConnection* c, const char* name, GVariant* args) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
    for (std::size_t i = 0; i < g_variant_n_children(args); ++i)
        g_variant_builder_add(&list, "v", g_variant_get_child_value(args, i));
    const char* signature = g_variant_get_type_string(args);
    std::string inner(signature + 1, std::strlen(signature) - 2); // "(us)" -> "us"
    auto sent = tray_test::call(c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                "org.freedesktop.DBus.Mock", "EmitSignal",
                                g_variant_new("(sssav)", "org.freedesktop.Notifications", name, inner.c_str(), &list));
    g_variant_unref(g_variant_ref_sink(args));
    EXPECT_TRUE(sent.value) << sent.error;
}

void click(GDBusConnection* c, std::uint32_t id) {
    daemon_signal(c, "ActionInvoked", g_variant_new("(us)", id, "default"));
}
void closed(GDBusConnection* c, std::uint32_t id) {
    daemon_signal(c, "NotificationClosed", g_variant_new("(uu)", id, 2u));
}

struct Clicked {
    notify::Shown notification;
    std::string action;
};

TEST(NotificationClient, RemembersItsNotificationsUntilClosedAndHearsTheirClicks) {
    DaemonBus d;
    ASSERT_TRUE(d.ready);

    std::vector<Clicked> clicks;
    auto client =
        notify::make_client({.bus_address = d.bus.address}, [&](const notify::Shown& s, const std::string& a) {
            clicks.push_back({s, a});
        });
    EXPECT_TRUE(notify::service_available(*client));
    auto first = notify::show(*client, {"Zanfer HMIS", "Lab result", "Ward 7: potassium 6.1", "dialog-warning", true});
    auto second = notify::show(*client, {"Zanfer HMIS", "Discharge", "Bed 12 is free", "", true});
    ASSERT_TRUE(first && second) << first.error() << second.error();
    EXPECT_NE(daemon_calls(d.watcher.get())
                  .find("<'dialog-warning'>, <'Lab result'>, <'Ward 7: potassium 6.1'>, "
                        "<['default', 'Open']>"),
              std::string::npos)
        << "a clickable notification offers the default action";
    EXPECT_EQ(notify::active(*client), (std::vector<notify::Shown>{{*first, "Lab result", "Ward 7: potassium 6.1"},
                                                                   {*second, "Discharge", "Bed 12 is free"}}));

    // Another program's notification (an id this client never showed) is none of ours.
    click(d.watcher.get(), 4242);
    click(d.watcher.get(), *first);
    closed(d.watcher.get(), *first);
    // The signals come in order, on this thread's main context: once the
    // close is in, so are both clicks.
    ASSERT_TRUE(tray_test::iterate_until([&] { return notify::active(*client).size() == 1; }));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].notification.id, *first);
    EXPECT_EQ(clicks[0].notification.title, "Lab result");
    EXPECT_EQ(clicks[0].action, "default");

    std::uint32_t ids[] = {4242, *second};
    ASSERT_TRUE(notify::close(*client, ids));
    EXPECT_TRUE(notify::active(*client).empty());
    const std::string calls = daemon_calls(d.watcher.get());
    // The stand-in records the id as its own (signed) method reads it.
    EXPECT_NE(calls.find(fmt::format("'CloseNotification', [<{}>]", *second)), std::string::npos) << calls;
    EXPECT_EQ(calls.find("<4242>"), std::string::npos) << "only its own are closed";
}

TEST(NotificationClient, RemembersABoundedNumber) {
    DaemonBus d;
    ASSERT_TRUE(d.ready);
    auto client = notify::make_client({.bus_address = d.bus.address}, {});
    for (std::size_t i = 0; i < notify::max_remembered + 3; ++i)
        ASSERT_TRUE(notify::show(*client, {"app", fmt::format("n{}", i), "", "", false}));
    auto active = notify::active(*client);
    ASSERT_EQ(active.size(), notify::max_remembered);
    EXPECT_EQ(active.front().title, "n3") << "the oldest are forgotten first";
}

TEST(NotificationClient, WithoutAServiceOrABus) {
    tray_test::MainContext context;
    PrivateBus bus;
    auto no_daemon = notify::make_client({.bus_address = bus.address}, {});
    EXPECT_FALSE(notify::service_available(*no_daemon));
    EXPECT_EQ(notify::show(*no_daemon, {"app", "t", "b", "", true}).error(),
              "no notification service runs on the session bus");
    testing_support::TempDir tmp;
    auto no_bus = notify::make_client({.bus_address = "unix:path=" + (tmp.path / "no-bus-here").string()}, {});
    EXPECT_FALSE(notify::service_available(*no_bus));
    EXPECT_TRUE(
        notify::show(*no_bus, {"app", "t", "b", "", true}).error().starts_with("the session bus cannot be reached"));
    EXPECT_TRUE(notify::close(*no_bus, std::vector<std::uint32_t>{1}).has_value()) << "it showed nothing to close";
}

// ---- the page's notification service -------------------------------------------------------

using service_test::call_service;
using service_test::outcome_text;
using service_test::run_loop_until;

std::string notification_call(const shell::AppHandle& app, std::string_view command, std::string_view args = "{}") {
    return outcome_text(call_service(app, "plugin:notification|" + std::string(command), args));
}

TEST(NotificationService, PermissionFollowsTheServiceOnTheBus) {
    tray_test::MainContext context;
    testing_support::TempDir tmp;
    {
        testing_support::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path / "no-bus-here").string());
        auto app = testing_support::test_app(tmp.path);
        EXPECT_EQ(notification_call(app, "is_permission_granted"), "ok false");
        EXPECT_EQ(notification_call(app, "permission_state"), R"(ok "denied")");
    }
    PrivateBus bus;
    testing_support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address);
    auto app = testing_support::test_app(tmp.path);
    for (auto command : {"permission_state", "check_permissions", "request_permission"})
        EXPECT_EQ(notification_call(app, command), R"(ok "denied")") << command;
    EXPECT_EQ(notification_call(app, "is_permission_granted"), "ok false");
    EXPECT_EQ(notification_call(app, "notify", R"({"title":"t"})"),
              "error no notification service runs on the session bus");
    NotificationDaemon daemon(bus.address);
    auto watcher = tray_test::connect(bus.address);
    ASSERT_TRUE(name_appears(watcher.get(), "org.freedesktop.Notifications"));
    for (auto command : {"permission_state", "check_permissions", "request_permission"})
        EXPECT_EQ(notification_call(app, command), R"(ok "granted")") << command;
    EXPECT_EQ(notification_call(app, "is_permission_granted"), "ok true");
}

TEST(NotificationService, ShowsListsClosesAndReportsClicksOfItsOwn) {
    DaemonBus d;
    ASSERT_TRUE(d.ready);
    testing_support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", d.bus.address);
    testing_support::TempDir tmp;
    auto app = testing_support::test_app(tmp.path);
    std::vector<std::string> events;
    shell::listen(app, "notification://action-performed",
                  [&](const std::string& payload) { events.push_back(payload); });

    EXPECT_EQ(notification_call(app, "notify", R"({"title":"Lab result","body":"Ward 7","icon":"/opt/icons/lab.png"})"),
              "ok 1");
    EXPECT_EQ(notification_call(app, "show", R"({"title":"Discharge","icon":"emblem-ok"})"), "ok 2");
    const std::string calls = daemon_calls(d.watcher.get());
    EXPECT_NE(calls.find("<'Zanfer HMIS'>, <uint32 0>, <'file:///opt/icons/lab.png'>, <'Lab result'>, <'Ward 7'>, "
                         "<['default', 'Open']>"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("<'emblem-ok'>, <'Discharge'>, <''>"), std::string::npos) << calls;
    EXPECT_EQ(notification_call(app, "get_active"),
              R"(ok [{"id":1,"title":"Lab result","body":"Ward 7"},{"id":2,"title":"Discharge","body":""}])");

    // A click before the page registers is not reported; after, it is, once.
    click(d.watcher.get(), 1);
    closed(d.watcher.get(), 2);
    ASSERT_TRUE(
        run_loop_until([&] { return notification_call(app, "get_active").find("\"id\":2") == std::string::npos; }));
    EXPECT_EQ(notification_call(app, "register_listener", R"({"event":"actionPerformed"})"), "ok null");
    click(d.watcher.get(), 77); // another program's
    click(d.watcher.get(), 1);
    ASSERT_TRUE(run_loop_until([&] { return !events.empty(); }));
    EXPECT_EQ(events,
              std::vector<std::string>{R"({"id":1,"title":"Lab result","body":"Ward 7","actionId":"default"})"});

    EXPECT_EQ(notification_call(app, "remove_active", R"({"ids":[1,99]})"), "ok null");
    EXPECT_EQ(notification_call(app, "get_active"), "ok []");
    EXPECT_EQ(notification_call(app, "notify", R"({"title":"Again"})"), "ok 3");
    EXPECT_EQ(notification_call(app, "cancel", R"({"ids":[3]})"), "ok null");
    EXPECT_EQ(notification_call(app, "get_active"), "ok []");
    const std::string after = daemon_calls(d.watcher.get());
    EXPECT_NE(after.find("'CloseNotification', [<1>]"), std::string::npos) << after;
    EXPECT_NE(after.find("'CloseNotification', [<3>]"), std::string::npos) << after;
    EXPECT_EQ(after.find("<99>"), std::string::npos) << "another program's notification stays";
}

TEST(NotificationService, ArgumentsAndWhatOnlyPhonesHave) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path / "no-bus-here").string());
    auto app = testing_support::test_app(tmp.path);
    auto bad = [](std::string_view key, std::string_view command, std::string_view reason) {
        return service_test::refused(key, "plugin:notification|" + std::string(command), reason);
    };
    std::string ids257 = "[";
    for (int i = 0; i < 257; ++i) ids257 += std::string(i ? "," : "") + "1";
    ids257 += "]";
    struct Case {
        std::string command;
        std::string args;
        std::string outcome;
    } cases[] = {
        {"notify", R"({})", bad("title", "notify", "command plugin:notification|notify missing required key title")},
        {"notify", R"({"title":")" + std::string(1025, 't') + "\"}",
         bad("title", "notify", "a text longer than 1024 bytes")},
        {"notify", R"({"title":"t","body":")" + std::string(16 * 1024 + 1, 'b') + "\"}",
         bad("body", "notify", "a text longer than 16384 bytes")},
        {"notify", R"({"title":"t","icon":7})", bad("icon", "notify", "invalid type: integer `7`, expected a string")},
        {"notify", R"({"title":"t"})", "error the session bus cannot be reached: "},
        {"remove_active", R"({})",
         bad("ids", "remove_active", "command plugin:notification|remove_active missing required key ids")},
        {"remove_active", R"({"ids":"1"})",
         bad("ids", "remove_active", "expected a list of at most 256 notification ids")},
        {"cancel", R"({"ids":)" + ids257 + "}",
         bad("ids", "cancel", "expected a list of at most 256 notification ids")},
        {"cancel", R"({"ids":[-1]})", bad("ids", "cancel", "invalid value: integer `-1`, expected u64")},
        {"cancel", R"({"ids":[4294967296]})", bad("ids", "cancel", "a notification id past 2^32-1")},
        {"cancel", R"({"ids":[1,2]})", "ok null"},
        {"register_listener", R"({})",
         bad("event", "register_listener", "command plugin:notification|register_listener missing required key event")},
        {"register_listener", R"({"event":"notification"})",
         "error the notification event \"notification\" is not raised on this platform; actionPerformed is"},
        {"get_active", R"({})", "ok []"},
        {"list_channels", R"({})", "ok []"},
        {"get_pending", R"({})", "ok []"},
        {"create_channel", R"({"id":"lab","name":"Lab results"})",
         "error notification channels are not available on this platform"},
        {"delete_channel", R"({"id":"lab"})", "error notification channels are not available on this platform"},
        {"batch", R"([])", "error notification batches are not available on this platform"},
        {"register_action_types", R"({"types":[]})",
         "error notification action types are not available on this platform"},
    };
    for (const auto& c : cases) {
        std::string outcome = notification_call(app, c.command, c.args);
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.command << " " << c.args.substr(0, 100) << ": " << outcome;
    }
}

} // namespace
