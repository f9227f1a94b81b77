#pragma once
// A tray host stand-in on a private D-Bus (support/private_bus.hpp): the
// host owns org.kde.StatusNotifierWatcher, records the items registered with
// it and the signals it sees, and calls items as a panel would. Everything
// runs on a main context of the test's own, iterated until a condition holds.
#include "shell/gtk_tray_menu.hpp"
#include "support/private_bus.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tray_test {

using shell::GObjectPtr;
using shell::GOwned;
using shell::sink;
using testing_support::PrivateBus;

// A fresh main context made the thread's default while it lives, so that what
// one test leaves queued never reaches the next.
struct MainContext {
    GMainContext* context = g_main_context_new();
    MainContext() { g_main_context_push_thread_default(context); }
    ~MainContext() {
        for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {}
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;
};

// Iterates the thread's main context until `done` holds; false when the
// generous limit ran out first, which means the awaited event never came.
inline bool iterate_until(const std::function<bool()>& done, guint limit_seconds = 60) {
    GMainContext* context = g_main_context_get_thread_default();
    bool expired = false;
    GSource* timer = g_timeout_source_new_seconds(limit_seconds);
    g_source_set_callback(
        timer,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, context);
    while (!done() && !expired) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return done();
}

inline GObjectPtr<GDBusConnection> connect(const std::string& address) {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> c(
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &raw));
    GOwned<GError> err(raw);
    EXPECT_TRUE(c) << (err ? err->message : "");
    return c;
}

// A reply, or the D-Bus error name of the failure.
struct Reply {
    GOwned<GVariant> value;
    std::string error; // e.g. "org.freedesktop.DBus.Error.InvalidArgs"
    std::string text() const {
        if (!value) return "error " + error;
        gchar* s = g_variant_print(value.get(), FALSE);
        std::string out = s;
        g_free(s);
        return out;
    }
};

// Calls a method and iterates the context until the reply is in.
inline Reply call(GDBusConnection* c, const std::string& destination, const std::string& path, const char* interface,
                  const char* method, GVariant* parameters) {
    struct Pending {
        bool done = false;
        Reply reply;
    } pending;
    g_dbus_connection_call(
        c, destination.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GError* raw = nullptr;
            p->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
            GOwned<GError> err(raw);
            if (err) {
                gchar* name = g_dbus_error_get_remote_error(err.get());
                p->reply.error = name ? name : err->message;
                g_free(name);
            }
            p->done = true;
        },
        &pending);
    EXPECT_TRUE(iterate_until([&] { return pending.done; })) << method << " got no reply";
    return std::move(pending.reply);
}

inline Reply get_property(GDBusConnection* c, const std::string& destination, const std::string& path,
                          const char* interface, const char* name) {
    Reply r =
        call(c, destination, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
    if (!r.value) return r;
    GOwned<GVariant> boxed(g_variant_get_child_value(r.value.get(), 0));
    r.value.reset(g_variant_get_variant(boxed.get()));
    return r;
}

struct Registration {
    std::string sender;
    std::string service; // what the item passed: its object path
};

struct Signal {
    std::string sender;
    std::string path;
    std::string name;
    std::string parameters; // printed
};

struct TrayHost {
    GObjectPtr<GDBusConnection> connection;
    guint watcher_object = 0;
    guint subscription = 0;
    std::vector<Registration> registrations;
    std::vector<Signal> signals;

    explicit TrayHost(const std::string& address) : connection(connect(address)) {
        if (!connection) return;
        static const char* xml =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
            "</interface></node>";
        static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                const char* service = nullptr;
                g_variant_get(parameters, "(&s)", &service);
                static_cast<TrayHost*>(self)->registrations.push_back({sender, service});
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        watcher_object = g_dbus_connection_register_object(connection.get(), "/StatusNotifierWatcher",
                                                           info->interfaces[0], &vtable, this, nullptr, nullptr);
        subscription = g_dbus_connection_signal_subscribe(
            connection.get(), nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* name,
               GVariant* parameters, gpointer self) {
                gchar* printed = g_variant_print(parameters, FALSE);
                static_cast<TrayHost*>(self)->signals.push_back({sender ? sender : "", path, name, printed});
                g_free(printed);
            },
            this, nullptr);
        // Owned last, so that an item that sees the name finds the object there.
        Reply owned = call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u));
        EXPECT_EQ(owned.text(), "(1,)") << "the stand-in must own the watcher name";
    }
    ~TrayHost() {
        if (!connection) return;
        g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
        g_dbus_connection_unregister_object(connection.get(), watcher_object);
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool wait_registrations(std::size_t count) {
        return iterate_until([&] { return registrations.size() >= count; });
    }
    bool wait_signal(const std::string& name) {
        return iterate_until([&] {
            return std::any_of(signals.begin(), signals.end(), [&](const Signal& s) { return s.name == name; });
        });
    }
    Reply item_property(const std::string& item_name, const std::string& path, const char* name) {
        return get_property(connection.get(), item_name, path, "org.kde.StatusNotifierItem", name);
    }
    Reply item_call(const std::string& item_name, const std::string& path, const char* method, GVariant* parameters) {
        return call(connection.get(), item_name, path, "org.kde.StatusNotifierItem", method, parameters);
    }
    Reply menu_call(const std::string& item_name, const std::string& path, const char* method, GVariant* parameters) {
        return call(connection.get(), item_name, path, "com.canonical.dbusmenu", method, parameters);
    }
};

// PNG bytes of a picture given as RGBA rows.
inline std::vector<std::uint8_t> png_of(int width, int height, const std::vector<std::uint8_t>& rgba) {
    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr));
    std::vector<std::uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    return out;
}

} // namespace tray_test
