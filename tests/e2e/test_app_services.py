"""The application, path, start-at-login, shell and process services, called
from the page in the real window. One program start takes the getters, the
autostart entry and the addresses opened, then a restart, then the exit with
a status; two short ones show how a package's copy and an AppImage's tell
themselves apart. The desktop's default handler for every scheme and file
type a page might try is a stand-in that records its arguments, in a private
XDG_DATA_HOME."""

import os
import stat
import subprocess

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import (Control, DesktopTestCase, control_bundle_files, install, node_processes,  # noqa: E402
                     wait_for)

# What a stand-in handler takes: the schemes the page may open, and what a
# hostile page would try instead.
HANDLED = ["x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto", "x-scheme-handler/tel",
           "x-scheme-handler/file", "x-scheme-handler/javascript", "x-scheme-handler/ftp", "x-scheme-handler/data",
           "x-scheme-handler/zanfer", "text/plain", "inode/directory", "application/x-executable",
           "application/x-shellscript", "application/x-sharedlib"]


def entry_command(path):
    """The command of a desktop entry as GLib splits it for a launch."""
    info = Gio.DesktopAppInfo.new_from_filename(path)
    return GLib.shell_parse_argv(info.get_commandline())[1]


class AppServices(DesktopTestCase):
    def setUp(self):
        super().setUp()
        root = self.desktop.root
        self.prefix = os.path.join(root, "prefix")
        self.config_home = os.path.join(root, "xdg-config")
        self.data_home = os.path.join(root, "xdg-data")
        self.opened_log = os.path.join(root, "opened.log")
        self.install_stand_in_handler()
        self.binary = install(self.prefix, control_bundle_files())
        self.program = os.path.realpath(os.path.join(self.prefix, "lib", "zanfer-hmis", "zanfer-hmis"))
        self.control = Control()

    def start(self, **extra_env):
        self.app = self.desktop.start_app(self.binary, extra_env={"XDG_CONFIG_HOME": self.config_home,
                                                                  "XDG_DATA_HOME": self.data_home, **extra_env})
        self.control.wait_ready()

    def exit_with(self, status):
        self.control.fire(f"await window.__ZANFER__.invoke('plugin:process|exit', {{ code: {status} }});")
        self.assertEqual(self.wait_exit(self.app), status)
        wait_for(lambda: not node_processes(), timeout=5, what="the local server stopped")

    def install_stand_in_handler(self):
        program = os.path.join(self.desktop.root, "stand-in-handler")
        with open(program, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened_log}'\n")
        os.chmod(program, stat.S_IRWXU)
        applications = os.path.join(self.data_home, "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "stand-in.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stand-in\n"
                    f"Exec={program} %u\nMimeType={';'.join(HANDLED)};\n")
        subprocess.run(["update-desktop-database", applications], check=True, capture_output=True)
        os.makedirs(self.config_home)
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{t}=stand-in.desktop\n" for t in HANDLED))

    def invoke(self, name, args=None):
        return self.control.invoke(name, args)

    def expect(self, cases):
        for name, args, ok, answer in cases:
            self.assertEqual(self.invoke(name, args), {"ok": ok, "value" if ok else "error": answer}, f"{name} {args}")

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_services_then_restart_then_exit_with_status_3(self):
        self.start()
        version = os.environ["ZANFER_VERSION"]
        program_dir = os.path.dirname(self.program)
        self.expect([
            ("plugin:app|name", {}, True, "Zanfer HMIS"),
            ("plugin:app|version", {}, True, version),
            ("plugin:app|identifier", {}, True, "com.zanfer.hmis"),
            ("plugin:app|shell_version", {}, True, "1.0.0"),
            ("plugin:app|bundle_type", {}, True, None),
            ("plugin:app|supports_multiple_windows", {}, True, True),
            ("plugin:path|join", {"paths": ["/a", "b/../c"]}, True, "/a/c"),
            ("plugin:path|basename", {"path": "/a/report.pdf", "ext": ".pdf"}, True, "report"),
            ("plugin:path|resolve_directory", {"directory": "app_data"}, True,
             os.path.join(self.data_home, "com.zanfer.hmis")),
            ("plugin:path|resolve_directory", {"directory": "app_config", "path": "a.json"}, True,
             os.path.join(self.config_home, "com.zanfer.hmis", "a.json")),
            ("plugin:path|resolve_directory", {"directory": "resource"}, True, program_dir),
            ("plugin:path|resolve_directory", {"directory": "runtime"}, True, self.desktop.env["XDG_RUNTIME_DIR"]),
        ])
        listener = self.invoke("plugin:app|register_listener", {"event": "backButton"})["value"]
        self.expect([("plugin:app|remove_listener", {"event": "backButton", "id": listener}, True, None),
                     ("plugin:app|remove_listener", {"event": "backButton", "id": listener}, False,
                      f"there is no resource {listener}")])

        self.check_autostart(self.program)
        self.check_shell_open()

        # An exit status the system cannot carry is refused; the program goes on.
        self.expect([("plugin:process|exit", {"code": 256}, False,
                      "invalid args `code` for command `plugin:process|exit`: an exit status is from 0 to 255")])

        # Restart: the server stops, the program starts again in this process
        # and reaches its login page; it has not switched start at login on.
        server = node_processes()
        self.assertTrue(server, "the local server runs")
        self.control.fire("await window.__ZANFER__.invoke('plugin:process|restart');")
        wait_for(lambda: not set(server) & set(node_processes()), timeout=30, what="the old server stopped")
        self.assertEqual(self.control.wait_ready(), f"http://127.0.0.1:50872/login?desktop=1&v={version}")
        self.assertIsNone(self.app.poll(), "the program goes on in the same process")
        self.assertTrue(node_processes(), "a new server runs")
        self.expect([("plugin:autostart|is_enabled", {}, True, False)])

        # Exit with 3: the window goes, the server with it.
        self.exit_with(3)

    def test_installed_by_a_package_or_run_from_an_appimage(self):
        # The package manager's database owns the program's file.
        admin = os.path.join(self.desktop.root, "dpkg")
        os.makedirs(os.path.join(admin, "info"))
        with open(os.path.join(admin, "status"), "w") as f:
            f.write("Package: zanfer-hmis\nStatus: install ok installed\nMaintainer: Zanfer <it@example.org>\n"
                    "Architecture: amd64\nVersion: 1.0.37\nDescription: Zanfer HMIS\n\n")
        with open(os.path.join(admin, "info", "zanfer-hmis.list"), "w") as f:
            f.write(f"/.\n{os.path.dirname(self.program)}\n{self.program}\n")
        self.start(DPKG_ADMINDIR=admin)
        self.expect([("plugin:app|bundle_type", {}, True, "deb")])
        self.exit_with(0)

        # Run from an AppImage, whose runtime mounts the program at APPDIR:
        # start at login names the AppImage, not the mount that goes with it.
        appimage = os.path.join(self.desktop.root, "Zanfer HMIS.AppImage")
        with open(appimage, "w"):
            os.chmod(appimage, stat.S_IRWXU)
        self.start(APPIMAGE=appimage, APPDIR=os.path.dirname(self.program))
        self.expect([("plugin:app|bundle_type", {}, True, "appimage")])
        self.check_autostart(appimage)
        self.exit_with(0)

    def check_autostart(self, program):
        entry = os.path.join(self.config_home, "autostart", "zanfer-hmis.desktop")
        self.expect([("plugin:autostart|is_enabled", {}, True, False),
                     ("plugin:autostart|enable", {}, True, None),
                     ("plugin:autostart|is_enabled", {}, True, True)])
        self.assertEqual(entry_command(entry), [program, "--minimized"])
        validated = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        with open(entry) as f:
            self.assertEqual(validated.returncode, 0, validated.stdout + f.read())
        self.expect([("plugin:autostart|disable", {}, True, None),
                     ("plugin:autostart|is_enabled", {}, True, False)])
        self.assertFalse(os.path.exists(entry))

    def check_shell_open(self):
        refusal = "invalid args `path` for command `plugin:shell|open`: "
        not_opened = "addresses are not opened; only https:, http:, mailto: and tel: ones are"
        self.expect([
            ("plugin:shell|open", {"path": "file:///etc/passwd"}, False, refusal + "file: " + not_opened),
            ("plugin:shell|open", {"path": "javascript:alert(1)"}, False, refusal + "javascript: " + not_opened),
            ("plugin:shell|open", {"path": "zanfer://open/patient?id=7"}, False, refusal + "zanfer: " + not_opened),
            ("plugin:shell|open", {"path": "/usr/bin/xterm"}, False,
             refusal + "the address has no scheme (such as https:)"),
            ("plugin:shell|open", {"path": "https://example.org/\nfile:///etc/passwd"}, False,
             refusal + "the address holds a control character at byte 20"),
            ("plugin:shell|open", {"path": "https://example.org/", "with": "/usr/bin/xterm"}, False,
             "invalid args `with` for command `plugin:shell|open`: an address is opened only with the desktop's "
             "default handler"),
        ])
        allowed = ["https://example.org/ward?id=7#top", "http://127.0.0.1:9/", "mailto:ward7@example.org?subject=Hi",
                   "tel:+49-30-1234567"]
        for address in allowed + ["HTTPS://Example.org/x"]:
            self.expect([("plugin:shell|open", {"path": address}, True, None)])
        # Each handler runs on its own; their records come in any order.
        wanted = sorted(allowed + ["https://Example.org/x"])
        wait_for(lambda: len(self.opened()) >= len(wanted), what="the stand-in handler started for each address")
        self.assertEqual(sorted(self.opened()), wanted, "only the allowed addresses reached a handler")
