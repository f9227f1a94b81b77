"""Page calls as the web application makes them, in the real window."""

import json
import os
import time

from harness import Control, DesktopTestCase, control_bundle_files, install, node_processes, wait_for

ACL = "Command {} not allowed by ACL"


class Commands(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.app = self.desktop.start_app(install(os.path.join(self.desktop.root, "prefix"), control_bundle_files()))
        self.control = Control()
        self.assertEqual(self.control.wait_ready(), "http://127.0.0.1:50872/login?desktop=1&v=1.0.37")

    def expect(self, name, args, ok, answer):
        out = self.control.invoke(name, args)
        self.assertEqual(out, {"ok": ok, "value" if ok else "error": answer}, f"{name} {args}")

    def test_granted_and_refused_calls(self):
        cases = [
            ("get_app_version", {}, True, "1.0.37"),
            ("get_sidecar_port", {}, True, 50872),
            ("get_credentials", {}, True, ["", ""]),
            ("set_facility_id", {"facilityId": "ward-7"}, True, None),
            ("set_sync_interval", {"seconds": -1}, False,
             "invalid args `seconds` for command `set_sync_interval`: invalid value: integer `-1`, expected u64"),
            ("set_deployment_mode", {"mode": "lan_client"}, True, '"lan_client"'),
            ("no_such_command", {}, False, ACL.format("no_such_command")),
            ("Get_app_version", {}, False, ACL.format("Get_app_version")),
            ("get_app_version ", {}, False, ACL.format("get_app_version ")),
            ("plugin:window|unmaximize", {}, False, ACL.format("plugin:window|unmaximize")),
            ("plugin:window|maximize", {}, True, None),
        ]
        for name in ["discover_hubs", "get_update_status", "install_available_update", "get_cloud_config_envelope",
                     "store_cloud_config_envelope"]:
            cases.append((name, {"envelope": "x"}, False, ACL.format(name)))
        for case in cases:
            self.expect(*case)
        config = self.control.invoke("get_app_config")["value"]
        # The page gets the answer's object exactly as written: its keys in field order.
        self.assertEqual(list(config), ["api_url", "cloud_api_url", "deployment_mode", "client_id", "sync_interval_secs",
                                        "backup_interval_mins", "hub_url", "facility_id", "organization_id",
                                        "setup_completed"])
        self.assertEqual(config["facility_id"], "ward-7")
        self.assertEqual(config["sync_interval_secs"], 30, "the refused -1 stored nothing")
        bytes_body = self.control.run(
            "return await window.__ZANFER__.invoke('set_facility_id', new Uint8Array([1, 2, 3]));")
        self.assertEqual(bytes_body["error"], "invalid args `facilityId` for command `set_facility_id`: command "
                         "set_facility_id expected a value for key facilityId but the IPC call used a bytes payload")

    def frame_call(self, origin, name, args):
        code = """
          const f = document.createElement("iframe");
          const answer = new Promise(r => addEventListener("message", e => r(JSON.parse(e.data)), { once: true }));
          f.src = %s + "/frame#" + encodeURIComponent(JSON.stringify({ name: %s, args: %s }));
          document.body.appendChild(f);
          const out = await answer;
          f.remove();
          return out;
        """ % (json.dumps(origin), json.dumps(name), json.dumps(args))
        return self.control.run(code)["value"]

    def test_frames_speak_only_for_their_origin_and_never_crowd_out_the_page(self):
        refused = self.frame_call("http://localhost:50872", "set_facility_id", {"facilityId": "from-frame"})
        self.assertEqual(refused, {"ok": False, "error": ACL.format("set_facility_id")})
        self.assertEqual(self.control.invoke("get_app_config")["value"]["facility_id"], "")
        same = self.frame_call("http://127.0.0.1:50872", "get_app_version", {})
        self.assertEqual(same, {"ok": True, "value": "1.0.37"})
        # A print preview's worth of frames come and go; the page keeps its calls.
        churn = self.control.run("""
          for (let i = 0; i < 300; i++) {
            const f = document.createElement("iframe");
            const loaded = new Promise(r => f.addEventListener("load", r, { once: true }));
            f.src = "/empty?" + i;
            document.body.appendChild(f);
            await loaded;
            f.remove();
          }
          return await window.__ZANFER__.invoke("get_app_version");
        """)
        self.assertEqual(churn, {"ok": True, "value": "1.0.37"})
        # Nor can a script (the page's own, or a same-origin frame's) make its
        # document look gone.
        made_up = self.control.run("""
          dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
          return await window.__ZANFER__.invoke("get_app_version");
        """)
        self.assertEqual(made_up, {"ok": True, "value": "1.0.37"})

    def test_events_between_pages_and_the_shell(self):
        got = self.control.run("""
          const got = [];
          const stop = await window.__ZANFER__.listen("ping", (p) => got.push(["ping", p]));
          await window.__ZANFER__.listen("pong", (p) => got.push(["pong", p]));
          const ev = (args) => window.__ZANFER__.invoke("plugin:event|emit", args);
          await ev({ event: "ping", payload: { b: 1, a: [2, "ü"] } });
          await window.__ZANFER__.invoke("plugin:event|emit_to", { target: "main", event: "ping" });
          await stop();
          await ev({ event: "ping", payload: "after stop" });
          await ev({ event: "pong", payload: 3 });
          while (got.length < 3) await new Promise((r) => setTimeout(r, 10));
          return got.map(([e, p]) => [e, JSON.stringify(p)]);
        """)
        self.assertEqual(got, {"ok": True, "value": [["ping", '{"b":1,"a":[2,"ü"]}'], ["ping", "null"],
                                                     ["pong", "3"]]})
        refused = [
            ("plugin:event|emit", {"event": "two words"}, "invalid args `event` for command `plugin:event|emit`: "
             'the event name may hold only letters, digits and "-", "/", ":", "_"'),
            ("plugin:event|emit", {"payload": 1}, "invalid args `event` for command `plugin:event|emit`: command "
             "plugin:event|emit missing required key event"),
            ("plugin:event|emit_to", {"target": "other", "event": "x"},
             'invalid args `target` for command `plugin:event|emit_to`: no window is labelled "other"'),
            ("plugin:event|listen", {"event": "x" * 257}, "invalid args `event` for command `plugin:event|listen`: "
             "a text longer than 256 bytes"),
        ]
        for name, args, error in refused:
            self.expect(name, args, False, error)
        self.assertEqual(self.frame_call("http://127.0.0.1:50872", "plugin:event|listen", {"event": "x"}),
                         {"ok": False, "error": "only the top document of a window can listen to events"})

    def test_toggle_maximize_twice_restores_the_window(self):
        wid = self.main_window()
        maximized = lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.desktop.window_state(wid)
        self.assertFalse(maximized())
        self.expect("toggle_maximize_window", {}, True, None)
        wait_for(maximized, what="the window maximised")
        wait_for(lambda: self.desktop.window_info(wid)["width"] == 1600, what="the screen's width")
        self.expect("toggle_maximize_window", {}, True, None)
        wait_for(lambda: not maximized(), what="the window restored")
        wait_for(lambda: self.desktop.window_info(wid)["width"] == 1280, what="the old size")
        # Two calls at once: the second comes before the window manager has
        # confirmed the first, and undoes it.
        both = self.control.run("const toggle = () => window.__ZANFER__.invoke('toggle_maximize_window');"
                                "return await Promise.all([toggle(), toggle()]);")
        self.assertEqual(both, {"ok": True, "value": [None, None]})
        # The window manager takes requests in order: once it shows the window
        # minimised, it has taken both toggles.
        self.expect("minimize_window", {}, True, None)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.desktop.window_state(wid), what="the window minimised")
        self.assertFalse(maximized(), self.desktop.window_state(wid))

    def test_close_window_ends_the_program_with_status_0(self):
        self.assertTrue(node_processes(), "the local server runs")
        # The call is answered, then the program ends; the page may not live
        # long enough to hand the answer back.
        self.control.fire("await window.__ZANFER__.invoke('close_window');")
        self.assertEqual(self.wait_exit(self.app), 0)
        wait_for(lambda: not node_processes(), timeout=5, what="the local server stopped")

    def test_unknown_built_in_page_path_gives_the_start_page(self):
        self.control.fire("location.href = 'zanfer-app://localhost/no/such/page';")
        wait_for(lambda: "Hospital Management Information System" in self.desktop.paragraphs(), what="the start page")
        # The version line is filled by a page call once the page has loaded.
        wait_for(lambda: "v1.0.37" in self.desktop.paragraphs(), what="the version line")
