#!/usr/bin/env bash
# Prints the page-call round trip through the bridge (a program command and
# a service's getter) beside the bare WebKit transport, and the bridge's cost
# over it. Runs under its own Xvfb.
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
out=$(HOME=$(mktemp -d) timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/bridge_bench")
echo "$out"
python3 - "$out" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
if "error" in r: sys.exit("bench page failed: " + r["error"])
for mode in ("sequential", "in_flight"):
    b, t = r[f"bridge_{mode}_us"], r[f"bare_{mode}_us"]
    print(f"{mode:10s}  bridge {b:8.1f} us/call   bare {t:8.1f} us/call   bridge/bare {b / t:5.2f}  (goal <= 1.15)")
# A service's getter (plugin:window|is_maximized) through the same bridge.
for mode in ("sequential", "in_flight"):
    g, t = r[f"getter_{mode}_us"], r[f"bare_{mode}_us"]
    print(f"{mode:10s}  getter {g:8.1f} us/call   bare {t:8.1f} us/call   getter/bare {g / t:5.2f}  (goal <= 1.1)")
PY
