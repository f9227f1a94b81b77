"""The page's menus and trays in the real window: a context menu and the
window's menu bar, read and chosen through the accessibility tree, the
pointer and the keyboard; a page-made tray read and clicked by the tray host
stand-in. Every choice comes back to the page as an event."""

import json
import os
import subprocess

from harness import SOURCE_DIR, Control, DesktopTestCase, control_bundle_files, install, node_processes, run, wait_for
from tray_host import TrayHost

A11Y_MENUS = os.path.join(os.path.dirname(__file__), "a11y_menus.py")


class Menus(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.host = TrayHost(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(self.host.close)
        self.app = self.desktop.start_app(install(os.path.join(self.desktop.root, "prefix"), control_bundle_files()))
        self.control = Control()
        self.control.wait_ready()
        out = self.control.run("window.__chosen = [];"
                               "await window.__ZANFER__.listen('menu://chosen', p => window.__chosen.push(p));"
                               "return null;")
        self.assertEqual(out, {"ok": True, "value": None})

    def call(self, name, args=None):
        out = self.control.invoke(name, args)
        self.assertTrue(out["ok"], f"{name} {args}: {out}")
        return out["value"]

    def new(self, **args):
        return self.call("plugin:menu|new", args)["rid"]

    def entries(self, bar):
        """The shown entries of the context menus (bar False) or of the window's menu bar and its submenus."""
        out = run(["/usr/bin/python3", A11Y_MENUS, "list", "zanfer-hmis"], self.desktop.env, check=False, timeout=20)
        return [e for e in json.loads(out or "[]") if e["bar"] == bar and (bar or e["showing"])]

    def press(self, *names):
        run(["/usr/bin/python3", A11Y_MENUS, "press", "zanfer-hmis", *names], self.desktop.env, timeout=20)

    def wait_chosen(self, count):
        """The events the page got, once there are `count`."""
        return wait_for(lambda: c if len(c := self.control.run("return window.__chosen;")["value"]) >= count else None,
                        what=f"{count} choices in the page")

    def page_height(self):
        return self.control.run("return innerHeight;")["value"]

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.desktop.env, check=True, timeout=20)

    def test_context_menu_window_menu_and_tray(self):
        # ---- a context menu at the pointer -------------------------------------------
        open_record = self.new(kind="normal", id="open", text="Open record", accelerator="Ctrl+O")
        mute = self.new(kind="check", id="mute", text="Mute alerts", checked=True)
        print_item = self.new(kind="normal", id="print", text="Print")
        more = self.new(kind="submenu", text="More", items=[print_item, self.new(kind="predefined", item="copy")])
        archived = self.new(kind="normal", id="archived", text="Archived", enabled=False)
        context = self.new(kind="menu", items=[open_record, mute, self.new(kind="separator"), more, archived])

        wid = self.main_window()
        window = self.desktop.window_info(wid)
        self.xdotool("mousemove", str(window["x"] + 300), str(window["y"] + 200))
        self.call("plugin:menu|popup", {"rid": context})
        shown = wait_for(lambda: e if len(e := self.entries(bar=False)) == 5 else None,
                         what="the context menu's entries")
        self.assertEqual([(e["path"], e["name"], e["role"], e["enabled"], e["checked"]) for e in shown], [
            ([], "Open record", "menu item", True, False),
            ([], "Mute alerts", "check menu item", True, True),
            ([], "", "separator", True, False),
            ([], "More", "menu", True, False),
            ([], "Archived", "menu item", False, False),
        ])
        x, y, w, h = shown[0]["box"]
        self.assertLessEqual(abs(x - (window["x"] + 300)), 1, "the menu opens at the pointer")
        # Chosen with the pointer.
        self.xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        self.assertEqual(self.wait_chosen(1), [{"id": "open", "rid": open_record, "window": "main"}])
        wait_for(lambda: not self.entries(bar=False), what="the context menu closed")

        # Chosen through the accessibility tree: a check item flips.
        self.call("plugin:menu|popup", {"rid": context})
        wait_for(lambda: self.entries(bar=False), what="the context menu again")
        self.press("Mute alerts")
        self.assertEqual(self.wait_chosen(2)[1], {"id": "mute", "rid": mute, "checked": False, "window": "main"})
        self.assertEqual(self.call("plugin:menu|is_checked", {"rid": mute}), False)
        wait_for(lambda: not self.entries(bar=False), what="the context menu closed again")

        # Another menu in the same place shows only its own items.
        refresh = self.new(kind="normal", id="refresh", text="Refresh")
        self.call("plugin:menu|popup", {"rid": self.new(kind="menu", items=[refresh])})
        self.assertEqual([e["name"] for e in wait_for(lambda: self.entries(bar=False), what="the other menu")],
                         ["Refresh"])
        self.press("Refresh")
        self.assertEqual(self.wait_chosen(3)[2], {"id": "refresh", "rid": refresh, "window": "main"})

        # ---- the window's menu bar ------------------------------------------------------
        save = self.new(kind="normal", id="save", text="Save", accelerator="Ctrl+S")
        file_menu = self.new(kind="submenu", text="File", items=[save, self.new(kind="predefined", item="separator"),
                                                                  self.new(kind="predefined", item="closeWindow")])
        bar = self.new(kind="menu", items=[file_menu, self.new(kind="normal", id="help", text="Help")])
        height = self.page_height()
        self.call("plugin:menu|set_as_window_menu", {"rid": bar})
        # The bar sits above the page, which gets the rest of the window.
        lower = wait_for(lambda: h if (h := self.page_height()) < height else None, what="the page below the menu bar")
        self.assertGreater(lower, height - 100)
        in_bar = wait_for(lambda: self.entries(bar=True), what="the menu bar's entries")
        self.assertEqual([(e["path"], e["name"], e["role"]) for e in in_bar], [
            ([], "File", "menu"),
            (["File"], "Save", "menu item"),
            (["File"], "", "separator"),
            (["File"], "Close Window", "menu item"),
            ([], "Help", "menu item"),
        ])
        # Opened first, as a user would.
        self.press("File")
        wait_for(lambda: all(e["showing"] for e in self.entries(bar=True) if e["path"] == ["File"]),
                 what="the File menu open")
        self.press("File", "Save")
        self.assertEqual(self.wait_chosen(4)[3], {"id": "save", "rid": save, "window": "main"})
        # Its accelerator works in the window.
        self.xdotool("windowactivate", "--sync", wid)
        self.xdotool("key", "ctrl+s")
        self.assertEqual(self.wait_chosen(5)[4], {"id": "save", "rid": save, "window": "main"})
        # The bar follows the page's changes to its menu.
        self.call("plugin:menu|set_text", {"rid": save, "text": "Save record"})
        self.call("plugin:menu|set_enabled", {"rid": save, "enabled": False})
        wait_for(lambda: [(e["name"], e["enabled"]) for e in self.entries(bar=True) if e["path"] == ["File"]][0] ==
                 ("Save record", False), what="the changed entry in the bar")

        # ---- a tray made by the page ----------------------------------------------------
        with open(os.path.join(SOURCE_DIR, "icons", "32x32.png"), "rb") as f:
            icon = list(f.read())
        acknowledge = self.new(kind="normal", id="ack", text="Acknowledge")
        tray_menu = self.new(kind="menu", items=[acknowledge, self.new(kind="predefined", item="quit")])
        self.assertEqual(self.call("plugin:tray|new", {"id": "ward-alerts", "icon": icon, "menu": tray_menu,
                                                       "tooltip": "3 new alerts", "title": "Ward alerts"}),
                         {"rid": tray_menu + 1, "id": "ward-alerts"})
        item = self.host.wait_item(2)  # the program's own tray is the first
        self.assertEqual(item.property("Id"), "ward-alerts")
        self.assertEqual(item.property("Title"), "Ward alerts")
        self.assertEqual(item.property("ToolTip"), ("", [], "3 new alerts", ""))
        [(width, height, argb)] = item.property("IconPixmap")
        self.assertEqual((width, height, len(argb)), (32, 32, 32 * 32 * 4))
        self.assertEqual([p for _, p in item.menu()], [
            {"enabled": True, "label": "Acknowledge", "visible": True},
            {"enabled": True, "label": "Quit", "visible": True, "shortcut": [["Control", "q"]]},
        ])
        item.choose("Acknowledge")
        self.assertEqual(self.wait_chosen(6)[5], {"id": "ack", "rid": acknowledge, "tray": "ward-alerts"})

        # The tray's predefined Quit ends the program the orderly way.
        self.assertTrue(node_processes())
        item.choose("Quit")
        self.assertEqual(self.wait_exit(self.app), 0)
        wait_for(lambda: not node_processes(), timeout=5, what="no Node.js process left")
