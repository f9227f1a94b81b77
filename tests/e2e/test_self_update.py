"""Self-update with the real program: the feed host name leads to a loopback
HTTPS server of the test's own, whose certificate authority is trusted in
this test's mount namespace only; dialogs are read and answered through the
accessibility tree, and the daily check's notification goes to a
notification daemon stand-in on the private session bus."""

import base64
import json
import os
import subprocess
import tarfile
import tempfile

import update_server
from harness import (BUILD_DIR, FIXTURES, Control, DesktopTestCase, control_bundle_files, install, node_processes,
                     run, wait_for, write_bundle)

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


def make_package(path, binary):
    """A .tar.gz of a program folder: the binary and the server bundle."""
    bundle = path + ".bundle"
    write_bundle(bundle, control_bundle_files())
    with tarfile.open(path, "w:gz", compresslevel=1) as tar:
        tar.add(binary, arcname="zanfer-hmis")
        tar.add(bundle, arcname="standalone.tar.gz")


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

    # ---- the test -----------------------------------------------------------------------

    def test_check_decline_refusals_notification_and_install(self):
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

        body = f"Version {next_version} is ready to install. Open Settings or the tray menu to update."
        wait_for(lambda: os.path.exists(self.notifications_log) and body in open(self.notifications_log).read(),
                 timeout=90, what="the update notification")
        self.assertIn('"Zanfer update available"', open(self.notifications_log).read())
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
