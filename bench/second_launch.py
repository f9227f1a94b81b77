"""A later launch's whole time, until it has handed its arguments to the
running program and ended, beside the same binary's start up to its first
service (ended there by bench/exit_before_services.c). Run through
bench/second_launch.sh (a private namespace, display and session bus)."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import BUILD_DIR, Control, Desktop, control_bundle_files, install  # noqa: E402

RUNS = 30
SHIM = os.path.join(BUILD_DIR, "bench", "libexit_before_services.so")


def launch_time(binary, env):
    t0 = time.monotonic()
    status = subprocess.run([binary, "--from-the-bench"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    t = time.monotonic() - t0
    if status != 0:
        raise SystemExit(f"a launch ended with {status}")
    return t


def main():
    desktop = Desktop()
    try:
        binary = install(os.path.join(desktop.root, "prefix"), control_bundle_files())
        desktop.start_app(binary)
        Control().wait_ready()
        bare_env = dict(desktop.env, LD_PRELOAD=SHIM)
        handed, bare = [], []
        for _ in range(RUNS):  # alternating, so that drift falls on both alike
            handed.append(launch_time(binary, desktop.env))
            bare.append(launch_time(binary, bare_env))
        h, b = statistics.median(handed), statistics.median(bare)
        print(f"later launch, handed over and ended  {h * 1000:7.1f} ms  (median of {RUNS})")
        print(f"start up to the first service        {b * 1000:7.1f} ms  (median of {RUNS})")
        print(f"ratio                                {h / b:7.2f}  (goal <= 3)")
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
