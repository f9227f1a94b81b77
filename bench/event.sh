#!/usr/bin/env bash
# An event from the shell to a page listener beside a bare script evaluation
# in the same page. Runs under its own Xvfb.
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
HOME=$(mktemp -d) DBUS_SESSION_BUS_ADDRESS= timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/event_bench"
