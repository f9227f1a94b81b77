"""Later launches of the program and the links of its scheme: a later launch
hands over to the running program and ends; the system opens zanfer: links
through the installed desktop entry, and the page hears of them."""

import os
import subprocess

from harness import Control, DesktopTestCase, control_bundle_files, install, install_desktop_entry, run, wait_for

LINK = "zanfer://open/patient?id=7"


def program_processes():
    out = subprocess.run(["ps", "-eo", "pid=,stat=,comm="], capture_output=True, text=True).stdout
    return [int(pid) for pid, stat, comm in (line.split(None, 2) for line in out.splitlines())
            if comm.strip() == "zanfer-hmis" and not stat.startswith("Z")]


class Launches(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.prefix = os.path.join(self.desktop.root, "prefix")
        self.binary = install(self.prefix, control_bundle_files())
        self.env = dict(self.desktop.env, **install_desktop_entry(self.prefix, self.desktop))

    def launch(self, *args):
        """A later launch; its exit status."""
        return subprocess.run([self.binary, *args], env=self.env, timeout=60, capture_output=True).returncode

    def deep_link_events(self, control):
        return control.run("return window.__deepLinks;")["value"]

    def test_later_launches_hand_over_and_links_reach_the_page(self):
        app = self.desktop.start_app(self.binary, args=["ZANFER://First/Launch?x=1", "--minimized"],
                                     extra_env=self.env)
        control = Control()
        control.wait_ready()
        # The launch's own link is the service's current one, and no event.
        self.assertEqual(control.invoke("plugin:deep-link|get_current"),
                         {"ok": True, "value": ["zanfer://First/Launch?x=1"]})
        self.assertEqual(control.run("""
            window.__deepLinks = [];
            await window.__ZANFER__.listen("deep-link", (urls) => window.__deepLinks.push(urls));
            return "listening";"""), {"ok": True, "value": "listening"})

        # A later launch with arguments: handed over, main brought back, nothing for the page.
        wid = self.main_window()
        self.assertEqual(control.invoke("minimize_window"), {"ok": True, "value": None})
        wait_for(lambda: not self.desktop.is_shown(wid), what="the window minimised")
        self.assertEqual(self.launch("--some", "arguments", "zanfer-but-no-link"), 0)
        wait_for(lambda: self.desktop.is_shown(wid) and self.desktop.active_window() == wid,
                 what="the window back and focused")

        # The system opens a link: through the desktop entry, a launch hands it over.
        run(["gio", "open", LINK], self.env)
        wait_for(lambda: self.deep_link_events(control), what="the deep-link event")
        # Two links in one launch: one event with both, in order, each as the URL Standard writes it.
        self.assertEqual(self.launch("zanfer://b/%7e?q=1", "--flag", "Zanfer:B"), 0)
        wait_for(lambda: len(self.deep_link_events(control)) == 2, what="the second deep-link event")
        self.assertEqual(self.deep_link_events(control), [[LINK], ["zanfer://b/%7e?q=1", "zanfer:B"]],
                         "the launch without a link sent nothing, and each launch with links one event")
        self.assertEqual(program_processes(), [app.pid])

        self.desktop.request_close(wid)
        self.assertEqual(self.wait_exit(app), 0)

        # Two launches at the same moment: one program.
        both = [subprocess.Popen([self.binary], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for _ in range(2)]
        self.desktop.procs.extend(both)
        handed_over = wait_for(lambda: [p for p in both if p.poll() is not None], what="one launch handed over")
        self.assertEqual([p.returncode for p in handed_over], [0])
        [running] = [p for p in both if p not in handed_over]
        self.main_window()
        self.assertEqual(program_processes(), [running.pid])
        self.assertIsNone(running.poll())

    def test_a_later_launch_leaves_an_update_on_trial_alone(self):
        # A new version on trial (its first start counts) beside the previous one.
        lib = os.path.join(self.prefix, "lib")
        os.makedirs(os.path.join(lib, ".zanfer-hmis.swap"))
        marker = os.path.join(lib, "zanfer-hmis", ".update-trial")
        with open(marker, "w") as f:
            f.write("starts=0\n")
        # A server that never listens: the login page, which ends the trial, never comes.
        self.desktop.start_app(self.binary, extra_env=dict(self.env, CONTROL_MODE="slow-start"))
        self.main_window()
        with open(marker) as f:
            self.assertEqual(f.read(), "starts=1\n")
        for _ in range(3):
            self.assertEqual(self.launch(), 0)
        with open(marker) as f:
            self.assertEqual(f.read(), "starts=1\n", "handed-over launches are no starts of the new version")
        self.assertTrue(os.path.isdir(os.path.join(lib, ".zanfer-hmis.swap")), "the previous version stays")
