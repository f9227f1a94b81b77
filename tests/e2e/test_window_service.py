"""The page's window, web view and window-state services in the real window:
what the page reads agrees with what the window manager shows, what it asks
for happens, and the window comes back where it was left."""

import json
import os
import subprocess

from harness import SCREEN, Control, DesktopTestCase, control_bundle_files, install, wait_for

MONITOR = {"name": "screen", "size": {"width": SCREEN[0], "height": SCREEN[1]}, "position": {"x": 0, "y": 0},
           "workArea": {"position": {"x": 0, "y": 0}, "size": {"width": SCREEN[0], "height": SCREEN[1]}},
           "scaleFactor": 1}


class WindowService(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.binary = install(os.path.join(self.desktop.root, "prefix"), control_bundle_files())
        self.control = Control()
        self.state_file = os.path.join(self.desktop.home, ".config", "com.zanfer.hmis", ".window-state.json")

    def start(self):
        app = self.desktop.start_app(self.binary)
        self.control.wait_ready()
        return app, self.main_window()

    def call(self, command, args=None):
        out = self.control.invoke(command, args)
        self.assertTrue(out["ok"], f"{command} {args}: {out}")
        return out["value"]

    def geometry(self, wid):
        i = self.desktop.window_info(wid)
        return {"x": i["x"], "y": i["y"], "width": i["width"], "height": i["height"]}

    def page_geometry(self):
        p, s = self.call("plugin:window|inner_position"), self.call("plugin:window|inner_size")
        return {"x": p["x"], "y": p["y"], "width": s["width"], "height": s["height"]}

    def maximized(self, wid):
        return "_NET_WM_STATE_MAXIMIZED_VERT" in self.desktop.window_state(wid)

    def close(self, app):
        self.control.fire("await window.__ZANFER__.invoke('plugin:window|close');")
        self.assertEqual(self.wait_exit(app), 0)

    def test_the_page_reads_and_moves_its_window(self):
        app, wid = self.start()
        frameless = self.geometry(wid)
        self.assertEqual(self.page_geometry(), frameless)
        self.assertEqual(frameless, {"x": 160, "y": 100, "width": 1280, "height": 800}, "centred at its own size")
        self.assertEqual(self.call("plugin:window|outer_position"), {"x": 160, "y": 100, "scaleFactor": 1})
        self.assertEqual(self.call("plugin:window|outer_size"), {"width": 1280, "height": 800, "scaleFactor": 1})
        self.assertEqual(self.call("plugin:webview|webview_size"), {"width": 1280, "height": 800, "scaleFactor": 1})
        self.assertEqual(self.call("plugin:webview|webview_position"), {"x": 0, "y": 0, "scaleFactor": 1})
        expected = [
            ("plugin:window|title", "Zanfer HMIS"),
            ("plugin:window|is_decorated", False),
            ("plugin:window|is_resizable", True),
            ("plugin:window|is_visible", True),
            ("plugin:window|is_maximized", False),
            ("plugin:window|is_minimized", False),
            ("plugin:window|is_fullscreen", False),
            ("plugin:window|scale_factor", 1),
            ("plugin:window|available_monitors", [MONITOR]),
            ("plugin:window|current_monitor", MONITOR),
            ("plugin:window|primary_monitor", MONITOR),
            ("plugin:window|get_all_windows", ["main"]),
            ("plugin:webview|get_all_webviews", [{"label": "main", "windowLabel": "main"}]),
        ]
        for command, answer in expected:
            self.assertEqual(self.call(command), answer, command)
        wait_for(lambda: self.desktop.active_window() == wid, what="the window focused")
        wait_for(lambda: self.call("plugin:window|is_focused"), what="the page to read it focused")
        self.assertEqual(self.call("plugin:window|monitor_from_point", {"x": 1599.5, "y": 0}), MONITOR)
        self.assertIsNone(self.call("plugin:window|monitor_from_point", {"x": 1600, "y": 0}))

        # The pointer, as the X server has it.
        subprocess.run(["xdotool", "mousemove", "321", "123"], env=self.desktop.env, check=True)
        self.assertEqual(self.call("plugin:window|cursor_position"), {"x": 321, "y": 123, "scaleFactor": 1})

        # The window manager moves and sizes it: the page reads the new geometry.
        subprocess.run(["xdotool", "windowmove", wid, "40", "30", "windowsize", wid, "1000", "700"],
                       env=self.desktop.env, check=True)
        wait_for(lambda: self.geometry(wid) == {"x": 40, "y": 30, "width": 1000, "height": 700}, what="moved")
        wait_for(lambda: self.page_geometry() == self.geometry(wid), what="the page to read the new geometry")

        self.assertIsNone(self.call("plugin:window|set_title", {"title": "Ward 7 — Zanfer"}))
        wait_for(lambda: self.desktop.window_info(wid)["title"] == "Ward 7 — Zanfer", what="the new title")
        self.assertEqual(self.call("plugin:window|title"), "Ward 7 — Zanfer")

        self.assertIsNone(self.call("plugin:window|hide"))
        wait_for(lambda: not self.desktop.is_shown(wid), what="the window hidden")
        self.assertFalse(self.call("plugin:window|is_visible"))
        self.assertIsNone(self.call("plugin:window|show"))
        wait_for(lambda: self.desktop.is_shown(wid), what="the window shown again")
        self.assertTrue(self.call("plugin:window|is_visible"))

        self.assertIsNone(self.call("plugin:window|maximize"))
        self.assertTrue(self.call("plugin:window|is_maximized"), "the state asked for, before the manager answers")
        wait_for(lambda: self.maximized(wid), what="the window maximised")
        wait_for(lambda: self.page_geometry() == {"x": 0, "y": 0, "width": SCREEN[0], "height": SCREEN[1]},
                 what="the page to read the maximised geometry")
        self.assertEqual(self.geometry(wid), self.page_geometry())
        self.assertTrue(self.call("plugin:window|is_maximized"))
        self.assertIsNone(self.call("plugin:window|internal_toggle_maximize"))
        wait_for(lambda: not self.maximized(wid), what="the window restored")
        wait_for(lambda: self.page_geometry() == {"x": 40, "y": 30, "width": 1000, "height": 700},
                 what="the normal geometry again")
        self.assertFalse(self.call("plugin:window|is_maximized"))

        self.assertIsNone(self.call("plugin:window|minimize"))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.desktop.window_state(wid), what="the window minimised")
        wait_for(lambda: self.call("plugin:window|is_minimized"), what="the page to read it minimised")

        refused = [
            ("plugin:window|title", {"label": "other"},
             'invalid args `label` for command `plugin:window|title`: no window is labelled "other"'),
            ("plugin:webview|internal_toggle_devtools", {}, "the developer tools are not part of this build"),
            ("plugin:window-state|restore_state", {"flags": 64},
             "invalid args `flags` for command `plugin:window-state|restore_state`: 64 holds bits that name no "
             "part (size 1, position 2, maximized 4, visible 8, decorations 16, fullscreen 32)"),
        ]
        for command, args, error in refused:
            self.assertEqual(self.control.invoke(command, args), {"ok": False, "error": error}, command)

        # Closed from the page as by its close control: the program ends.
        self.close(app)

    def test_the_window_comes_back_where_it_was_left(self):
        app, wid = self.start()
        self.assertEqual(self.call("plugin:window-state|filename"), ".window-state.json")
        subprocess.run(["xdotool", "windowmove", wid, "100", "80", "windowsize", wid, "1000", "700"],
                       env=self.desktop.env, check=True)
        left = {"x": 100, "y": 80, "width": 1000, "height": 700}
        wait_for(lambda: self.page_geometry() == left, what="the page to read the new geometry")
        self.close(app)
        with open(self.state_file) as f:
            saved = json.load(f)["main"]
        self.assertEqual(saved, {**left, "maximized": False, "visible": True, "decorated": False,
                                 "fullscreen": False})

        # Back where it was; maximised it is left, and maximised it comes back
        # with its normal geometry under it.
        app, wid = self.start()
        self.assertEqual(self.geometry(wid), left)
        self.assertIsNone(self.call("plugin:window|maximize"))
        wait_for(lambda: self.maximized(wid), what="the window maximised")
        self.close(app)
        app, wid = self.start()
        wait_for(lambda: self.maximized(wid), what="the window maximised at start")
        self.assertTrue(self.call("plugin:window|is_maximized"))
        self.assertIsNone(self.call("plugin:window|internal_toggle_maximize"))
        wait_for(lambda: not self.maximized(wid) and self.geometry(wid) == left, what="the normal geometry")

        # The page saves, the window moves, the page restores it.
        self.assertIsNone(self.call("plugin:window-state|save_window_state", {"flags": 63}))
        subprocess.run(["xdotool", "windowmove", wid, "300", "200"], env=self.desktop.env, check=True)
        wait_for(lambda: self.page_geometry()["x"] == 300, what="moved away")
        self.assertIsNone(self.call("plugin:window-state|restore_state", {"label": "main", "flags": 3}))
        wait_for(lambda: self.geometry(wid) == left, what="the saved position again")
        self.close(app)

        # A hand-edited file puts it far off every monitor: it appears on one.
        with open(self.state_file, "w") as f:
            json.dump({"main": {**saved, "x": 20000, "y": -15000}}, f)
        app, wid = self.start()
        self.assertEqual(self.geometry(wid), {"x": 300, "y": 150, "width": 1000, "height": 700},
                         "centred on the monitor")
        self.close(app)

        # A damaged file: the defaults, and the file kept.
        damaged = '{"main": {"width": "wide"'
        with open(self.state_file, "w") as f:
            f.write(damaged)
        app, wid = self.start()
        self.assertEqual(self.geometry(wid), {"x": 160, "y": 100, "width": 1280, "height": 800})
        with open(self.state_file) as f:
            self.assertEqual(f.read(), damaged, "left as it is while the program runs")
        self.close(app)
        folder = os.path.dirname(self.state_file)
        kept = [n for n in os.listdir(folder) if n.startswith(".window-state.json.unreadable-")]
        self.assertEqual(len(kept), 1, os.listdir(folder))
        with open(os.path.join(folder, kept[0])) as f:
            self.assertEqual(f.read(), damaged)
        with open(self.state_file) as f:
            self.assertEqual(json.load(f)["main"]["width"], 1280)
