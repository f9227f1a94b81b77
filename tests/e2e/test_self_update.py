"""Self-update with the real program, interactive and from the page: the feed
host name leads to a loopback HTTPS server of the test's own, whose
certificate authority is trusted in this test's mount namespace only; dialogs
are read and answered through the accessibility tree, and notifications (the
daily check's and the page's) go to a notification daemon stand-in on the
private session bus. The page's dialogs and notifications share the
program's start."""

import base64
import json
import os
import subprocess
import tarfile
import tempfile

import update_server
from harness import (BUILD_DIR, FIXTURES, Control, DesktopTestCase, control_bundle_files, install, node_processes,
                     run, wait_for, write_bundle)

HERE = os.path.dirname(__file__)
PROGRAMS = os.path.join(BUILD_DIR, "tests", "e2e-programs")
FEED_HOST = "desktop.zanfer.com"
ACL = "Command {} not allowed by ACL"


def sign(package, key):
    """The base64 of the package's minisign signature file, as the feed carries it."""
    signature = package + ".minisig"
    subprocess.run(["minisign", "-S", "-s", os.path.join(FIXTURES, key), "-m", package, "-x", signature, "-t",
                    "zanfer-hmis update test"], check=True, capture_output=True)
    with open(signature, "rb") as f:
        return base64.b64encode(f.read()).decode()


def make_package(path, binary, extra=None):
    """A .tar.gz of a program folder: the binary and the server bundle, and
    the files of `extra` (name: text)."""
    bundle = path + ".bundle"
    write_bundle(bundle, control_bundle_files())
    with tarfile.open(path, "w:gz", compresslevel=1) as tar:
        tar.add(binary, arcname="zanfer-hmis")
        tar.add(bundle, arcname="standalone.tar.gz")
        for name, text in (extra or {}).items():
            with open(path + "." + name, "w") as f:
                f.write(text)
            tar.add(path + "." + name, arcname=name)


class SelfUpdate(DesktopTestCase):
    def setUp(self):
        if os.getpid() != 1:
            self.skipTest("needs the private namespaces of run_isolated.sh: it mounts over /etc/hosts")
        super().setUp()
        self.served = tempfile.mkdtemp(prefix="zanfer-updates-", dir=self.desktop.root)
        server = update_server.serve(self.served, FEED_HOST, 443)
        self.addCleanup(server.shutdown)
        self.trust_only_here()
        self.notifications_log = os.path.join(self.desktop.root, "notifications.log")
        self.desktop._spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l",
                             self.notifications_log])
        self.prefix = os.path.join(self.desktop.root, "prefix")
        self.program_dir = os.path.join(self.prefix, "lib", "zanfer-hmis")
        self.swap_dir = os.path.join(self.prefix, "lib", ".zanfer-hmis.swap")

    def trust_only_here(self):
        """The feed host on loopback and the test's authority as the system's
        store, by mounts over the two files in this mount namespace."""
        hosts = os.path.join(self.served, "hosts")
        with open(hosts, "w") as f:
            f.write(f"127.0.0.1 localhost {FEED_HOST}\n::1 localhost\n")
        for source, target in [(hosts, "/etc/hosts"),
                               (os.path.join(self.served, "ca.pem"), "/etc/ssl/certs/ca-certificates.crt")]:
            subprocess.run(["mount", "--bind", source, target], check=True)
            self.addCleanup(subprocess.run, ["umount", target], check=False)

    def offer(self, version, package=None, path=None, signature="c2ln", notes="Faster wards."):
        feed = {"version": version, "notes": notes, "pub_date": "2024-05-01T12:00:00Z",
                "platforms": {"linux-x86_64": {"url": f"https://{FEED_HOST}{path or '/files/' + package}",
                                               "signature": signature}}}
        with open(os.path.join(self.served, "feed.json.new"), "w") as f:
            json.dump(feed, f)
        os.replace(os.path.join(self.served, "feed.json.new"), os.path.join(self.served, "feed.json"))

    def no_offer(self):
        if os.path.exists(os.path.join(self.served, "feed.json")):
            os.remove(os.path.join(self.served, "feed.json"))

    def notifications(self):
        """What the notification daemon stand-in was asked, as its log says."""
        if not os.path.exists(self.notifications_log):
            return ""
        with open(self.notifications_log) as f:
            return f.read()

    def requests(self):
        try:
            with open(os.path.join(self.served, "requests.log")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    # ---- dialogs ----------------------------------------------------------------------

    def dialogs(self):
        out = run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "a11y_dialogs.py"), "list",
                   "zanfer-hmis"], self.desktop.env, check=False, timeout=20)
        return json.loads(out or "[]")

    def wait_dialog(self, title, timeout=60):
        try:
            return wait_for(lambda: next((d for d in self.dialogs() if d["title"] == title), None), timeout,
                            interval=0.3, what=f"the dialog {title!r}")
        except AssertionError as e:
            raise AssertionError(f"{e}; dialogs: {self.dialogs()}; log:\n{self.desktop.app_log()}")

    def press(self, title, button):
        wait_for(lambda: subprocess.run(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "a11y_dialogs.py"), "press", "zanfer-hmis",
             title, button], env=self.desktop.env, capture_output=True, timeout=20).returncode == 0,
            what=f"{button!r} pressed in {title!r}")
        wait_for(lambda: all(d["title"] != title for d in self.dialogs()), what=f"the dialog {title!r} gone")

    def check_for_updates(self):
        """Starts the page's check; returns a function that waits for its outcome."""
        self.control.fire("return await window.__ZANFER__.invoke('check_for_updates');")
        job = str(self.control.next_id)
        return lambda timeout=60: json.loads(self.control._request(f"/outcome?id={job}", timeout=timeout))

    # ---- the page's calls, dialogs, notifications and updates --------------------------------

    def call_later(self, name, args=None):
        """Starts a page call and leaves it running in the page, so that the
        page can make others meanwhile; returns a function that waits for
        its outcome."""
        key = json.dumps(f"call-{self.control.next_id}")
        self.control.run(f"""window.__later = window.__later || {{}};
            window.__later[{key}] = window.__ZANFER__.invoke({json.dumps(name)}, {json.dumps(args or {})})
              .then(value => ({{ok: true, value}}), e => ({{ok: false, error: String(e)}}));
            return null;""")
        return lambda timeout=60: self.control.run(f"return await window.__later[{key}];", timeout)["value"]

    def collect(self, event):
        """The page keeps the event's payloads in window.__events[event]."""
        self.control.run(f"""window.__events = window.__events || {{}};
            window.__events[{json.dumps(event)}] = [];
            await window.__ZANFER__.listen({json.dumps(event)}, p => window.__events[{json.dumps(event)}].push(p));
            return null;""")
        return lambda: self.control.run(f"return window.__events[{json.dumps(event)}];")["value"]

    def file_dialog(self, command, title, *rest):
        return subprocess.run(["/usr/bin/python3", os.path.join(HERE, "a11y_files.py"), command, "zanfer-hmis", title,
                               *rest], env=self.desktop.env, capture_output=True, text=True, timeout=20)

    def dialog_window(self, title):
        return wait_for(lambda: self.desktop.windows(name=title), what=f"the window of {title!r}")[0]

    def page_dialogs(self):
        main = self.main_window()
        # Yes and No, attached to the window and modal to it; the page's other
        # calls are answered while the dialog waits.
        answer = self.call_later("plugin:dialog|message", {"title": "Discharge bed 12", "kind": "warning",
                                                           "message": "Discharge the patient in bed 12?",
                                                           "buttons": "yesNo"})
        dialog = self.wait_dialog("Discharge bed 12")
        self.assertEqual((dialog["texts"], dialog["buttons"]), (["Discharge the patient in bed 12?"], ["No", "Yes"]))
        window = self.dialog_window("Discharge bed 12")
        self.assertIn(f"window id # {hex(int(main))}", self.desktop.window_property(window, "WM_TRANSIENT_FOR"))
        self.assertIn("_NET_WM_STATE_MODAL", self.desktop.window_state(window))
        self.assertEqual(self.control.invoke("get_app_version")["ok"], True)
        self.press("Discharge bed 12", "Yes")
        self.assertEqual(answer(), {"ok": True, "value": "Yes"})

        # Labels of the page's own, shown as written (an underscore marks no
        # mnemonic); a dialog closed without a button answers null.
        answer = self.call_later("plugin:dialog|message", {"title": "Bed 12", "message": "What now?",
                                                           "buttons": ["Keep the bed", "Free_bed", "Transfer"]})
        self.assertEqual(self.wait_dialog("Bed 12")["buttons"], ["Keep the bed", "Free_bed", "Transfer"])
        self.press("Bed 12", "Transfer")
        self.assertEqual(answer(), {"ok": True, "value": "Transfer"})
        answer = self.call_later("plugin:dialog|message", {"title": "Bed 14", "message": "Free it?",
                                                           "buttons": "okCancel"})
        self.wait_dialog("Bed 14")
        run(["xdotool", "windowactivate", "--sync", self.dialog_window("Bed 14"), "key", "Escape"], self.desktop.env)
        self.assertEqual(answer(), {"ok": True, "value": None})

        # An open dialog in the given folder, showing what the filter lets
        # through (any letter case), answered with a file.
        folder = os.path.join(self.desktop.root, "reports")
        os.makedirs(folder)
        for name in ["ward 7.pdf", "B.PDF", "notes.txt"]:
            with open(os.path.join(folder, name), "w") as f:
                f.write(name)
        answer = self.call_later("plugin:dialog|open", {"title": "Attach a report", "defaultPath": folder,
                                                        "filters": [{"name": "Reports", "extensions": ["pdf"]}]})
        wait_for(lambda: sorted(json.loads(self.file_dialog("list", "Attach a report").stdout or "[]")) ==
                 ["B.PDF", "ward 7.pdf"], what="the reports in the open dialog")
        wait_for(lambda: self.file_dialog("press", "Attach a report", "Open", "ward 7.pdf").returncode == 0,
                 what="the report chosen")
        self.assertEqual(answer(), {"ok": True, "value": os.path.join(folder, "ward 7.pdf")})
        # A save dialog with the suggested name.
        answer = self.call_later("plugin:dialog|save", {"title": "Save the letter",
                                                        "defaultPath": os.path.join(folder, "letter.pdf")})
        wait_for(lambda: self.file_dialog("press", "Save the letter", "Save").returncode == 0, what="the letter saved")
        self.assertEqual(answer(), {"ok": True, "value": os.path.join(folder, "letter.pdf")})

    def stand_in_signal(self, name, signature, args):
        """The notification daemon stand-in sends a signal, as a daemon does."""
        run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
             "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
             "org.freedesktop.Notifications", name, signature, args], self.desktop.env)

    def page_notification(self):
        notification = "window.__ZANFER__.notification"
        self.assertEqual(self.control.invoke("plugin:notification|is_permission_granted"), {"ok": True, "value": True})
        self.assertEqual(self.control.invoke("plugin:notification|register_listener", {"event": "actionPerformed"}),
                         {"ok": True, "value": None})
        clicks = self.collect("notification://action-performed")
        shown = self.control.run(f"return await {notification}.invoke('notify', "
                                 "{title: 'Lab result ready', body: 'Ward 7, bed 12: potassium'});")
        self.assertTrue(shown["ok"], shown)
        wait_for(lambda: "Lab result ready" in self.notifications(), what="the page's notification")
        self.assertIn('"Ward 7, bed 12: potassium"', self.notifications())
        self.assertEqual(self.control.invoke("plugin:notification|get_active"),
                         {"ok": True, "value": [{"id": shown["value"], "title": "Lab result ready",
                                                 "body": "Ward 7, bed 12: potassium"}]})
        # A click on another program's notification is none of the page's.
        self.stand_in_signal("ActionInvoked", "us", "[<uint32 4242>, <'default'>]")
        self.stand_in_signal("ActionInvoked", "us", f"[<uint32 {shown['value']}>, <'default'>]")
        self.assertEqual(wait_for(clicks, what="the click's event"),
                         [{"id": shown["value"], "title": "Lab result ready", "body": "Ward 7, bed 12: potassium",
                           "actionId": "default"}])

    def page_update(self, running):
        """From the page: check, download with its progress, install and restart."""
        major, minor, patch = running.split(".")
        offered = f"{major}.{minor}.{int(patch) + 1}"
        package = os.path.join(self.served, "page.tar.gz")
        make_package(package, os.path.join(PROGRAMS, "zanfer-hmis-update-test-next"),
                     {"page-update.txt": "installed from the page\n"})
        self.offer(offered, "page.tar.gz", signature=sign(package, "update-test.key"), notes="Bed board.")
        progress = self.collect("updater://download")
        found = self.control.invoke("plugin:updater|check")
        self.assertTrue(found["ok"], found)
        rid = found["value"]["rid"]
        self.assertEqual(found["value"], {"rid": rid, "version": offered, "currentVersion": running,
                                          "date": "2024-05-01T12:00:00Z", "notes": "Bed board."})

        self.assertEqual(self.control.invoke("plugin:updater|download", {"rid": rid}), {"ok": True, "value": None})
        size = os.path.getsize(package)
        events = progress()
        self.assertEqual(events[0], {"rid": rid, "event": "started", "contentLength": size})
        self.assertEqual(events[-1], {"rid": rid, "event": "finished", "downloaded": size})
        pieces = events[1:-1]
        self.assertTrue(pieces and all(e["event"] == "progress" and e["contentLength"] == size for e in pieces), events)
        self.assertEqual(sum(e["chunkLength"] for e in pieces), size)
        self.assertEqual(pieces[-1]["downloaded"], size)
        self.assertFalse(os.path.exists(os.path.join(self.program_dir, "page-update.txt")),
                         "a download installs nothing")
        self.assertFalse(os.path.exists(self.swap_dir))

        # Installed: the server stops and the same process starts the installed
        # program, which reaches its login page.
        server = node_processes()
        self.control.fire(f"return await window.__ZANFER__.invoke('plugin:updater|install', {{rid: {rid}}});")
        wait_for(lambda: not set(server) & set(node_processes()), timeout=60, what="the old server stopped")
        self.assertIsNone(self.app.poll(), "the program goes on in the same process")
        wait_for(lambda: self.control.run("return location.href;", timeout=5)["value"] ==
                 f"http://127.0.0.1:50872/login?desktop=1&v={running}", timeout=90, interval=0.5,
                 what="the login page of the program the page installed")
        with open(os.path.join(self.program_dir, "page-update.txt")) as f:
            self.assertEqual(f.read(), "installed from the page\n")
        wait_for(lambda: not os.path.exists(self.swap_dir), what="the previous version removed")

    # ---- the test -----------------------------------------------------------------------

    def test_check_decline_refusals_notification_install_and_the_page_services(self):
        current = os.path.join(PROGRAMS, "zanfer-hmis-update-test-current")
        version, next_version = os.environ["ZANFER_VERSION"], os.environ["ZANFER_NEXT_VERSION"]
        good = os.path.join(self.served, "good.tar.gz")
        make_package(good, os.path.join(PROGRAMS, "zanfer-hmis-update-test-next"))
        good_signature = sign(good, "update-test.key")
        other_signature = sign(good, "update-other.key")
        # The daily check, 10 s after the server became ready, sees this offer
        # (which stays until its notification is in) and announces it.
        self.offer(next_version, "good.tar.gz", signature=good_signature)

        self.app = self.desktop.start_app(install(self.prefix, control_bundle_files(), binary=current))
        self.control = Control()
        self.assertEqual(self.control.wait_ready(), f"http://127.0.0.1:50872/login?desktop=1&v={version}")
        self.assertEqual(self.control.invoke("get_app_version"), {"ok": True, "value": version})

        # The two commands without a grant are refused before they run.
        for name in ["get_update_status", "install_available_update"]:
            self.assertEqual(self.control.invoke(name), {"ok": False, "error": ACL.format(name)})

        # While the daily check waits to run: the page's dialogs and notifications.
        self.page_dialogs()
        self.page_notification()

        body = f"Version {next_version} is ready to install. Open Settings or the tray menu to update."
        wait_for(lambda: body in self.notifications(), timeout=90, what="the update notification")
        self.assertIn('"Zanfer update available"', self.notifications())
        self.assertNotIn("/files/good.tar.gz", self.requests(), "the daily check downloads nothing")

        # Up to date: the call resolves with null while the dialog is still open.
        self.no_offer()
        outcome = self.check_for_updates()
        dialog = self.wait_dialog("Zanfer HMIS is up to date")
        self.assertIn(f"You're running the latest version (v{version}).", dialog["texts"])
        self.assertEqual(outcome(), {"ok": True, "value": None})
        self.assertTrue(self.dialogs(), "the dialog stays until it is dismissed")
        self.press("Zanfer HMIS is up to date", "OK")

        # "Later" downloads nothing.
        self.offer(next_version, "good.tar.gz", signature=good_signature)
        outcome = self.check_for_updates()
        dialog = self.wait_dialog("Update available")
        self.assertIn(f"A new version of Zanfer HMIS is available.\n\nCurrent: v{version}\nNew: v{next_version}\n\n"
                      "Release notes:\nFaster wards.\n\nInstall now? The app will restart automatically once the "
                      "update is applied.", dialog["texts"])
        self.assertEqual(sorted(dialog["buttons"]), ["Install now", "Later"])
        self.press("Update available", "Later")
        self.assertEqual(outcome(), {"ok": True, "value": None})
        self.assertNotIn("/files/good.tar.gz", self.requests())

        # A package that is not there, and one signed by another key: nothing
        # is installed and the server goes on.
        server = node_processes()
        for path, signature, reason in [
                ("/status/404", good_signature, "Download request failed with status: 404"),
                ("/files/good.tar.gz", other_signature, "the update package was not signed by the built-in key")]:
            self.offer(next_version, path=path, signature=signature)
            outcome = self.check_for_updates()
            self.wait_dialog("Update available")
            self.press("Update available", "Install now")
            failed = self.wait_dialog("Update failed")
            text = "\n".join(failed["texts"])
            self.assertIn(f"The update to v{next_version} could not be installed.\n\n{reason}", text)
            self.assertIn("The current version is still running.", text)
            self.assertEqual(outcome(), {"ok": True, "value": None})
            self.press("Update failed", "OK")
            self.assertEqual(node_processes(), server, "the local server keeps running")
            self.assertFalse(os.path.exists(self.swap_dir), "nothing staged is left")
            with open(os.path.join(self.program_dir, "zanfer-hmis"), "rb") as a, open(current, "rb") as b:
                self.assertTrue(a.read() == b.read(), "the installed program is unchanged")

        # Accepted: downloaded, verified, swapped in; the server stops and the
        # same process starts the new version, which reaches its login page.
        self.offer(next_version, "good.tar.gz", signature=good_signature)
        self.check_for_updates()
        self.wait_dialog("Update available")
        self.press("Update available", "Install now")
        wait_for(lambda: not set(server) & set(node_processes()), timeout=60, what="the old server stopped")
        self.assertIsNone(self.app.poll(), "the program goes on in the same process")
        wait_for(lambda: self.control.run("return location.href;", timeout=5)["value"] ==
                 f"http://127.0.0.1:50872/login?desktop=1&v={next_version}", timeout=90, interval=0.5,
                 what="the new version's login page")
        self.assertEqual(self.control.invoke("get_app_version"), {"ok": True, "value": next_version})
        self.assertIsNone(self.app.poll())
        # Having reached its login page, the new version is kept for good.
        wait_for(lambda: not os.path.exists(self.swap_dir), what="the previous version removed")
        self.assertFalse(os.path.exists(os.path.join(self.program_dir, ".update-trial")))
        self.assertEqual(os.readlink(os.path.join(self.prefix, "bin", "zanfer-hmis")), "../lib/zanfer-hmis/zanfer-hmis")

        # The page updates the program itself.
        self.page_update(next_version)
