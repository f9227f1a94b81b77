"""Time from launch to the login page with a reused bundle, beside the time
the demo server itself needs from `node server.js` to its first health
answer. Run through bench/startup.sh (a private namespace and display)."""

import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Desktop, install, node_processes  # noqa: E402

ROOT = os.path.join(os.path.dirname(__file__), "..")
DEMO = os.path.join(ROOT, "bundle", "demo", "server.js")
RUNS = 5

# Marks the moment the login page is first asked for.
PREAMBLE = """
const __http = require("http"), __fs = require("fs");
const __create = __http.createServer;
__http.createServer = (handler) => __create((req, res) => {
  if (req.url.startsWith("/login") && process.env.BENCH_MARK) __fs.writeFileSync(process.env.BENCH_MARK, String(Date.now()));
  return handler(req, res);
});
"""


def health_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as s:
            s.sendall(b"GET /api/desktop-health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(32).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def demo_server_time():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, PORT=str(port), HOSTNAME="127.0.0.1")
    t0 = time.monotonic()
    p = subprocess.Popen(["node", DEMO], env=env, cwd=os.path.dirname(DEMO), stdout=subprocess.DEVNULL)
    while not health_answers(port):
        time.sleep(0.001)
    t = time.monotonic() - t0
    p.kill()
    p.wait()
    return t


def app_time(desktop, binary, mark):
    if os.path.exists(mark):
        os.unlink(mark)
    t0 = time.time()
    p = desktop.start_app(binary, extra_env={"BENCH_MARK": mark})
    while not os.path.exists(mark) or not open(mark).read():
        time.sleep(0.001)
    t = int(open(mark).read()) / 1000 - t0
    p.terminate()
    p.wait()
    while node_processes():
        time.sleep(0.01)
    return t


def main():
    desktop = Desktop()
    try:
        with open(DEMO) as f:
            server = PREAMBLE + f.read()
        binary = install(os.path.join(desktop.root, "prefix"), {"server.js": server})
        mark = os.path.join(desktop.root, "login-mark")
        first = app_time(desktop, binary, mark)  # unpacks the bundle
        app = statistics.median(app_time(desktop, binary, mark) for _ in range(RUNS))
        demo = statistics.median(demo_server_time() for _ in range(RUNS))
        print(f"first launch (unpacking)        {first * 1000:7.0f} ms")
        print(f"launch to login page (reused)   {app * 1000:7.0f} ms  (median of {RUNS})")
        print(f"node server.js to first health  {demo * 1000:7.0f} ms  (median of {RUNS})")
        print(f"ratio                           {app / demo:7.2f}")
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
