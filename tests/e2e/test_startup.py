"""The road from the start page to the web application, and its detours."""

import os
import signal
import socket
import subprocess
import unittest

from harness import (BINARY, BUILD_DIR, DesktopTestCase, control_bundle_files, install, node_processes, wait_for)

SLOW_LOOP_BINARY = os.path.join(BUILD_DIR, "bin", "zanfer-hmis-slow-loop")
CONTEXT_THROWS_BINARY = os.path.join(BUILD_DIR, "bin", "zanfer-hmis-context-throws")


class Startup(DesktopTestCase):
    def texts(self):
        return [t for _, t in self.desktop.page_texts()]

    def wait_text(self, text, timeout=60):
        return wait_for(lambda: (texts := self.texts()) and any(text in t for t in texts) and texts, timeout,
                        interval=0.3, what=repr(text))

    def close_main(self):
        self.desktop.request_close(self.main_window())

    def test_demo_bundle_reaches_its_login_page_and_closing_ends_everything(self):
        app = self.desktop.start_app(BINARY)
        self.wait_text("Username or Email")
        self.assertTrue(node_processes())
        marker = os.path.join(self.desktop.data_dir(), "standalone", ".zanfer-desktop-version")
        with open(marker) as f:
            self.assertTrue(f.read().startswith("version=1.0.37\narchive_fnv1a="))
        logs = os.path.join(self.desktop.data_dir(), "logs")
        self.assertTrue(os.path.exists(os.path.join(logs, "sidecar-stdout.log")))
        self.close_main()
        self.assertEqual(self.wait_exit(app), 0)
        wait_for(lambda: not node_processes(), timeout=5, what="no Node.js process left")

    def test_taken_port_gives_the_fallback(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", 50872))
        blocker.listen()
        self.addCleanup(blocker.close)
        app = self.desktop.start_app(BINARY)
        self.wait_text("Username or Email")
        # The live server's environment; servers of earlier tests may linger as zombies.
        [server] = node_processes()
        with open(f"/proc/{server}/environ", "rb") as f:
            ports = [v.decode() for v in f.read().split(b"\0") if v.startswith(b"PORT=")]
        self.assertEqual(len(ports), 1, ports)
        self.assertRegex(ports[0], r"^PORT=\d+$")
        self.assertNotEqual(ports[0], "PORT=50872")
        self.close_main()
        self.assertEqual(self.wait_exit(app), 0)

    def start_with(self, files, mode="", build=BINARY):
        binary = install(os.path.join(self.desktop.root, "prefix"), files, build)
        return self.desktop.start_app(binary, extra_env={"CONTROL_MODE": mode})

    def test_server_that_stops_after_start_up_shows_the_stopped_page(self):
        self.start_with(control_bundle_files(), "exit-after-ready")
        texts = self.wait_text("Zanfer stopped unexpectedly", timeout=90)
        self.assertIn("Status: ExitStatus(unix_wait_status(768))", texts)

    def test_server_that_ends_before_it_answers_shows_the_not_ready_page(self):
        self.start_with(control_bundle_files(), "exit-before-ready")
        texts = self.wait_text("The application server did not respond in time.")
        detail = [t for t in texts if "Sidecar exited prematurely" in t]
        self.assertTrue(detail, texts)
        self.assertTrue(detail[0].startswith("Sidecar exited prematurely with ExitStatus(unix_wait_status(256)). "
                                             "Check "), detail[0])
        self.assertIn("fixture: giving up before listening — ünïcødé", detail[0])

    def test_another_program_on_the_servers_port_shows_the_not_ready_page(self):
        self.addCleanup(self.end_orphaned_node)
        app = self.start_with(control_bundle_files(), "foreign-listener")
        texts = self.wait_text("The application server did not respond in time.")
        detail = [t for t in texts if "Another program answers on port" in t]
        self.assertTrue(detail, texts)
        self.assertRegex(detail[0], r"^Another program answers on port \d+, not the application server\. Check ")
        self.assertNotIn("Control", texts, "the window did not go to the other program's page")
        self.close_main()
        self.assertEqual(self.wait_exit(app), 0)

    def end_orphaned_node(self):
        """Ends and reaps the Node.js processes that this test, the
        namespace's first process, has inherited: the other program of the
        foreign-listener mode."""
        out = subprocess.run(["ps", "-eo", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
        for pid, ppid, comm in (line.split(None, 2) for line in out.splitlines()):
            if comm.strip() == "node" and ppid == "1":
                os.kill(int(pid), signal.SIGKILL)
                os.waitpid(int(pid), 0)

    def test_bundle_without_its_entry_script_shows_the_start_failure_page_even_when_the_loop_starts_late(self):
        files = control_bundle_files()
        files["server.js"] = False
        # The build whose loop starts late: the start-up thread's status
        # updates and its error page wait for the loop.
        app = self.start_with(files, build=SLOW_LOOP_BINARY)
        texts = self.wait_text("Could not start the application server.")
        expected = os.path.join(self.desktop.data_dir(), "standalone", "server.js")
        self.assertIn(f"Required standalone path missing: {expected}", texts)
        self.assertIsNone(app.poll(), self.desktop.app_log())


class ContextFailure(unittest.TestCase):
    def test_an_exception_while_the_context_is_built_ends_with_101_and_one_line(self):
        # It ends before it needs a display.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/nonexistent", "DISPLAY": ""}
        done = subprocess.run([CONTEXT_THROWS_BINARY], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual((done.returncode, done.stderr),
                         (101, "the generated context failed during its creation: no room for the access tables\n"))
