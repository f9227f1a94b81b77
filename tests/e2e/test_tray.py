"""The tray icon and its menu, read and clicked by a tray host stand-in on
the private session bus."""

import json
import os
import shutil
import subprocess

from harness import (SOURCE_DIR, Control, DesktopTestCase, control_bundle_files, install, node_processes, run,
                     wait_for)
from tray_host import TrayHost

VERSION = os.environ.get("ZANFER_VERSION", "1.0.37")


def dialogs(desktop, title):
    """The program's open dialogs with the title, read through the accessibility tree."""
    out = run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "a11y_dialogs.py"), "list", "zanfer-hmis"],
              desktop.env, check=False, timeout=20)
    return [d for d in json.loads(out or "[]") if d["title"] == title]


class Tray(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.host = TrayHost(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(self.host.close)
        self.binary = install(os.path.join(self.desktop.root, "prefix"), control_bundle_files())

    def start(self, workdir):
        os.makedirs(workdir, exist_ok=True)
        return self.desktop.start_app(self.binary, cwd=workdir)

    def test_menu_icon_choices_and_quit(self):
        app = self.start(os.path.join(self.desktop.root, "no-icons-here"))
        control = Control()
        control.wait_ready()
        item = self.host.wait_item()

        self.assertEqual(item.property("ToolTip"), ("", [], "Zanfer HMIS", ""))
        self.assertEqual(item.property("Title"), "Zanfer HMIS")
        self.assertEqual(item.property("Status"), "Active")
        self.assertTrue(item.property("ItemIsMenu"), "a click opens the menu")
        # Without icons/icon.png in the working directory: the embedded 32 x 32 icon.
        [(width, height, argb)] = item.property("IconPixmap")
        self.assertEqual((width, height, len(argb)), (32, 32, 32 * 32 * 4))
        self.assertEqual(item.menu_path(), item.path + "/Menu")
        entries = [p for _, p in item.menu()]
        self.assertEqual(entries, [
            {"enabled": False, "label": f"Zanfer HMIS v{VERSION}", "visible": True},
            {"type": "separator", "visible": True},
            {"enabled": True, "label": "Show Zanfer", "visible": True},
            {"enabled": True, "label": "Check for Updates\u2026", "visible": True},
            {"type": "separator", "visible": True},
            {"enabled": True, "label": "Quit", "visible": True},
        ])
        self.assertEqual(len("Check for Updates\u2026".encode()), 20)

        # "Show Zanfer" and the host's activations bring a minimised or
        # hidden main window back and give it the focus.
        wid = self.main_window()
        shown = lambda: self.desktop.is_shown(wid) and self.desktop.active_window() == wid
        for hide, bring_back in [("minimize", lambda: item.choose("Show Zanfer")),
                                 ("unmap", lambda: item.choose("Show Zanfer")),
                                 ("minimize", item.activate),
                                 ("unmap", lambda: item.activate(secondary=True))]:
            if hide == "minimize":
                self.assertEqual(control.invoke("minimize_window"), {"ok": True, "value": None})
            else:
                subprocess.run(["xdotool", "windowunmap", wid], env=self.desktop.env, check=True)
            wait_for(lambda: not self.desktop.is_shown(wid), what=f"the window gone ({hide})")
            bring_back()
            wait_for(shown, what=f"the window back and focused after {hide}")
        # The disabled line does nothing.
        item.choose(f"Zanfer HMIS v{VERSION}")

        # Each choice starts a check of its own. There is no feed in this
        # namespace: each ends in its own failure dialog.
        item.choose("Check for Updates\u2026")
        item.choose("Check for Updates\u2026")
        wait_for(lambda: len(dialogs(self.desktop, "Update check failed")) == 2, timeout=60, interval=0.3,
                 what="two update checks")

        self.assertTrue(node_processes())
        item.choose("Quit")
        self.assertEqual(self.wait_exit(app), 0)
        wait_for(lambda: not node_processes(), timeout=5, what="no Node.js process left")

        # With icons/icon.png in the working directory, that picture.
        workdir = os.path.join(self.desktop.root, "with-icons")
        os.makedirs(os.path.join(workdir, "icons"))
        shutil.copy(os.path.join(SOURCE_DIR, "icons", "icon.png"), os.path.join(workdir, "icons", "icon.png"))
        app = self.start(workdir)
        item = self.host.wait_item(2)
        [(width, height, _)] = item.property("IconPixmap")
        self.assertEqual((width, height), (512, 512))
        item.choose("Quit")
        self.assertEqual(self.wait_exit(app), 0)
