"""A private desktop for whole-program tests.

Runs inside the namespaces that run_isolated.sh makes: an Xvfb display with a
window manager, a session bus with the accessibility bus, and a home folder
of its own. The program under test is read the way its users meet it: its
windows through the X server, its pages through the accessibility tree, its
looks through screenshots.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("ZANFER_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
SOURCE_DIR = os.environ.get("ZANFER_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BINARY = os.path.join(BUILD_DIR, "bin", "zanfer-hmis")
ARTIFACTS = os.path.join(BUILD_DIR, "e2e-artifacts")
SCREEN = (1600, 1000)


def wait_for(condition, timeout=30.0, interval=0.1, what="condition"):
    """Polls until condition() gives a true value, and returns that value."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
        except Exception as e:  # the thing polled may not exist yet
            last = e
        if last and not isinstance(last, Exception):
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def run(args, env=None, check=True, timeout=30):
    return subprocess.run(args, env=env, check=check, timeout=timeout, capture_output=True, text=True).stdout


class Desktop:
    """Xvfb, openbox, a session bus and the accessibility bus, and a home."""

    def __init__(self):
        self.procs = []
        self.root = tempfile.mkdtemp(prefix="zanfer-e2e-")
        self.home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "run")
        os.makedirs(self.home)
        os.makedirs(runtime, mode=0o700)
        self.env = {
            "HOME": self.home,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "0",
        }
        self._start_x()
        self._start_buses()
        self._start_window_manager()

    def _spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=kw.pop("stdout", subprocess.DEVNULL),
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(p)
        return p

    def _start_x(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                     "-nolisten", "tcp"], pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            display = f.readline().strip()
        self.env["DISPLAY"] = ":" + display

    def _start_buses(self):
        # The socket in the desktop's own folder, which goes with it (the
        # daemon's default, a socket in /tmp, stays behind a killed daemon).
        p = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                         "--address=unix:dir=" + self.env["XDG_RUNTIME_DIR"]], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = p.stdout.readline().decode().strip()
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        # The program looks the accessibility bus up once, when it starts: the
        # launcher must own its name by then.
        has_owner = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"]
        wait_for(lambda: "boolean true" in run(has_owner, self.env, check=False, timeout=10), 30,
                 what="the accessibility bus")
        # The test process reads the accessibility tree over these buses too.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = self.env["DISPLAY"]

    def _start_window_manager(self):
        # Under load openbox now and then ends at once without a word;
        # start it again when that happens.
        for attempt in range(5):
            log = os.path.join(self.root, f"openbox-{attempt}.log")
            with open(log, "w") as f:
                wm = self._spawn(["openbox", "--sm-disable"], stdout=f, stderr=subprocess.STDOUT)
            managed = lambda: "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.env,
                                                 check=False, timeout=5)
            if wait_for(lambda: managed() or wm.poll() is not None, 30, what="the window manager") and managed():
                return
        with open(log) as f:
            raise AssertionError(f"no window manager on {self.env['DISPLAY']} (exit {wm.poll()}): {f.read()}")

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- windows --------------------------------------------------------------------

    def windows(self, name=None, wm_class="zanfer-hmis"):
        """Ids of the visible top-level windows of the class (and title)."""
        args = ["xdotool", "search", "--onlyvisible", "--class", wm_class]
        ids = run(args, self.env, check=False).split()
        out = []
        for wid in ids:
            info = self.window_info(wid)
            if info and (name is None or info["title"] == name):
                out.append(wid)
        return out

    def window_info(self, wid):
        text = run(["xwininfo", "-id", wid], self.env, check=False)
        if "Width" not in text:
            return None
        info = {"id": wid}
        for line in text.splitlines():
            line = line.strip()
            if line.startswith("Absolute upper-left X:"):
                info["x"] = int(line.split(":")[1])
            elif line.startswith("Absolute upper-left Y:"):
                info["y"] = int(line.split(":")[1])
            elif line.startswith("Width:"):
                info["width"] = int(line.split(":")[1])
            elif line.startswith("Height:"):
                info["height"] = int(line.split(":")[1])
            elif line.startswith("xwininfo: Window id:"):
                title = line.split('"', 1)
                info["title"] = title[1].rsplit('"', 1)[0] if len(title) > 1 else ""
        return info

    def window_property(self, wid, prop):
        return run(["xprop", "-id", wid, prop], self.env, check=False).strip()

    def window_state(self, wid):
        return self.window_property(wid, "_NET_WM_STATE")

    def request_close(self, wid):
        """Asks the window manager to close the window, as its close control
        would (the program gets a close request). Destroying the X window
        from outside, as `xdotool windowclose` does, is no user's road."""
        run(["wmctrl", "-i", "-c", wid], self.env)

    def is_shown(self, wid):
        """Mapped and not minimised."""
        mapped = "IsViewable" in run(["xwininfo", "-id", wid], self.env, check=False)
        return mapped and "_NET_WM_STATE_HIDDEN" not in self.window_state(wid)

    def active_window(self):
        return run(["xdotool", "getactivewindow"], self.env, check=False).strip()

    def screenshot(self, name, wid=None):
        """A picture of the screen, or of one window cut from it (the web
        view draws on its own surface, which a window grab can miss)."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name)
        args = ["import", "-window", "root"]
        if wid:
            i = self.window_info(wid)
            args += ["-crop", f"{i['width']}x{i['height']}+{i['x']}+{i['y']}", "+repage"]
        # Whole pictures only: a reader never sees one half written.
        fd, partial = tempfile.mkstemp(prefix=".", suffix="-" + name, dir=ARTIFACTS)
        os.close(fd)
        run(args + [partial], self.env)
        os.chmod(partial, 0o644)
        os.replace(partial, path)
        return path

    # ---- the program ------------------------------------------------------------------

    def start_app(self, binary=BINARY, args=(), extra_env=None, cwd=None):
        env = dict(self.env)
        env.update(extra_env or {})
        with open(os.path.join(self.root, f"app-{len(self.procs)}.log"), "w") as log:
            p = subprocess.Popen([binary, *args], env=env, stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True, cwd=cwd)
        self.procs.append(p)
        return p

    def app_log(self):
        text = ""
        for name in sorted(os.listdir(self.root)):
            if name.startswith("app-") and name.endswith(".log"):
                with open(os.path.join(self.root, name)) as f:
                    text += f.read()
        return text

    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "com.zanfer.hmis")

    # ---- pages, through the accessibility tree -----------------------------------------

    def page_texts(self, app_name="zanfer-hmis"):
        """The text of every element of the shown page, in document order."""
        out = run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "a11y_dump.py"), app_name],
                  self.env, check=False, timeout=20)
        return [tuple(pair) for pair in json.loads(out or "[]")]

    def paragraphs(self, app_name="zanfer-hmis"):
        return [t for role, t in self.page_texts(app_name) if role == "paragraph"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DesktopTestCase(unittest.TestCase):
    """One private desktop per test."""

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def main_window(self, timeout=30):
        return wait_for(lambda: self.desktop.windows(name="Zanfer HMIS"), timeout, what="the main window")[0]

    def wait_exit(self, proc, timeout=30):
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end; its log:\n" + self.desktop.app_log())


# ---- installations with a bundle of the test's own ------------------------------

FIXTURES = os.path.join(os.path.dirname(__file__), "fixtures")


def write_bundle(archive, files):
    """A server bundle archive: `files` maps relative paths to text (None for
    a directory). The required tree of a bundle is added unless a path is
    mapped to False."""
    import io
    import tarfile

    tree = {"node_modules/next/package.json": '{"name":"next"}', ".next/static/chunks": None,
            ".next/static/media": None}
    tree.update(files)
    with tarfile.open(archive, "w:gz") as tar:
        for path, content in sorted(tree.items()):
            if content is False:
                continue
            info = tarfile.TarInfo(path)
            info.mtime = 1700000000
            if content is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                data = content.encode()
                info.size = len(data)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(data))


def control_bundle_files():
    with open(os.path.join(FIXTURES, "control_server.js")) as f:
        return {"server.js": f.read()}


def install(root, bundle_files, binary=BINARY):
    """A copy of the program laid out as an installation: the program folder
    <root>/lib/zanfer-hmis/ with the real binary and standalone.tar.gz, and
    <root>/bin/zanfer-hmis a link into it. Returns the link."""
    os.makedirs(os.path.join(root, "bin"), exist_ok=True)
    resources = os.path.join(root, "lib", "zanfer-hmis")
    os.makedirs(resources, exist_ok=True)
    shutil.copy2(binary, os.path.join(resources, "zanfer-hmis"))
    write_bundle(os.path.join(resources, "standalone.tar.gz"), bundle_files)
    link = os.path.join(root, "bin", "zanfer-hmis")
    if not os.path.lexists(link):
        os.symlink("../lib/zanfer-hmis/zanfer-hmis", link)
    return link


def install_desktop_entry(prefix, desktop):
    """The desktop entry where `cmake --install` puts it, <prefix>/share/
    applications, with its MIME cache; returns the environment in which the
    system finds it first, and the program on the search path. The system's
    own data stays behind it: the toolkit needs its settings schemas."""
    applications = os.path.join(prefix, "share", "applications")
    os.makedirs(applications, exist_ok=True)
    shutil.copy(os.path.join(SOURCE_DIR, "packaging", "zanfer-hmis.desktop"), applications)
    subprocess.run(["update-desktop-database", applications], check=True, capture_output=True)
    return {"XDG_DATA_HOME": os.path.join(desktop.home, ".local", "share"),
            "XDG_DATA_DIRS": os.pathsep.join([os.path.join(prefix, "share"), "/usr/local/share", "/usr/share"]),
            "XDG_CONFIG_HOME": os.path.join(desktop.home, ".config"),
            "PATH": os.path.join(prefix, "bin") + os.pathsep + desktop.env["PATH"]}


class Control:
    """Runs scripts in the page of the control bundle, over loopback."""

    def __init__(self, port=50872):
        self.base = f"http://127.0.0.1:{port}"
        self.next_id = 0

    def _request(self, path, data=None, timeout=60):
        import urllib.request

        req = urllib.request.Request(self.base + path, data=data, method="POST" if data is not None else "GET")
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.read().decode()

    def run(self, code, timeout=60):
        """The script's outcome: {"ok": True, "value": ...} or {"ok": False, "error": text}."""
        self.next_id += 1
        job_id = str(self.next_id)
        self._request("/queue", json.dumps({"id": job_id, "code": code}).encode())
        return json.loads(self._request(f"/outcome?id={job_id}", timeout=timeout))

    def fire(self, code):
        """Queues a script without waiting for its outcome (which may never come)."""
        self.next_id += 1
        self._request("/queue", json.dumps({"id": str(self.next_id), "code": code}).encode())

    def invoke(self, name, args=None, timeout=60):
        return self.run(f"return await window.__ZANFER__.invoke({json.dumps(name)}, {json.dumps(args or {})});",
                        timeout)

    def wait_ready(self, timeout=60):
        return wait_for(lambda: self.run("return location.href;", timeout=5)["value"], timeout, interval=0.3,
                        what="the control page")

    def server_env(self):
        return json.loads(self._request("/env"))


def node_processes():
    """Live Node.js processes of this namespace (all processes of the test).
    Zombies do not count: the test is the namespace's first process and
    inherits the orphans of earlier tests without reaping them."""
    out = subprocess.run(["ps", "-eo", "pid=,stat=,comm="], capture_output=True, text=True).stdout
    return [int(pid) for pid, stat, comm in (line.split(None, 2) for line in out.splitlines())
            if comm.strip() == "node" and not stat.startswith("Z")]
