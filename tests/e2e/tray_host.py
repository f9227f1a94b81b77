"""A tray host stand-in on the test's session bus: it owns
org.kde.StatusNotifierWatcher, records the items that register with it, and
reads and clicks them as a panel would (StatusNotifierItem and
com.canonical.dbusmenu)."""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = f"""<node><interface name='{WATCHER}'>
<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
</interface></node>"""
TIMEOUT_MS = 30000


class Item:
    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path

    def call(self, path, interface, method, args):
        reply = self.bus.call_sync(self.name, path, interface, method, args, None, Gio.DBusCallFlags.NO_AUTO_START,
                                   TIMEOUT_MS, None)
        return reply.unpack() if reply is not None else None

    def property(self, name):
        return self.call(self.path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ITEM, name)))[0]

    def menu_path(self):
        return self.property("Menu")

    def menu(self):
        """The menu's entries as the host shows them: (number, properties)."""
        _, (_, _, children) = self.call(self.menu_path(), MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])))
        return [(number, properties) for number, properties, _ in children]

    def choose(self, label):
        """Clicks the entry with the label."""
        number = next(n for n, p in self.menu() if p.get("label") == label)
        self.call(self.menu_path(), MENU, "Event",
                  GLib.Variant("(isvu)", (number, "clicked", GLib.Variant("i", 0), 0)))

    def activate(self, secondary=False):
        self.call(self.path, ITEM, "SecondaryActivate" if secondary else "Activate", GLib.Variant("(ii)", (0, 0)))


class TrayHost:
    def __init__(self, address):
        self.registered = []  # (sender, object path) in order
        self.lock = threading.Condition()
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        started = threading.Event()
        self.thread = threading.Thread(target=self._serve, args=(address, started), daemon=True)
        self.thread.start()
        if not started.wait(30):
            raise AssertionError("the tray host stand-in did not start")
        owned = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (WATCHER, 4)), None, Gio.DBusCallFlags.NONE,
                                   TIMEOUT_MS, None)
        if owned.unpack() != (1,):
            raise AssertionError(f"the stand-in does not own {WATCHER}: {owned.unpack()}")

    def _serve(self, address, started):
        # The watcher's calls come on this thread's context.
        self.context.push_thread_default()
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self._on_call, None, None)
        started.set()
        self.loop.run()

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        with self.lock:
            self.registered.append((sender, parameters.unpack()[0]))
            self.lock.notify_all()
        invocation.return_value(None)

    def wait_item(self, count=1, timeout=60):
        """The count-th item that registered, once it has."""
        with self.lock:
            if not self.lock.wait_for(lambda: len(self.registered) >= count, timeout):
                raise AssertionError(f"no tray item number {count} registered: {self.registered}")
            sender, path = self.registered[count - 1]
        return Item(self.bus, sender, path)

    def close(self):
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self.loop.quit())
        self.thread.join(10)
        self.bus.close_sync(None)
