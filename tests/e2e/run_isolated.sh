#!/usr/bin/env bash
# Runs a command in private network, process and mount namespaces, with only
# loopback up and a display socket folder of its own: nothing it starts can
# reach another host or another test's display, and everything it started
# ends with it. The X server's compiled keyboard maps get a folder of their
# own too: they are named by display number, which every test's display
# shares, and two servers writing one map at once fail to start.
set -euo pipefail
mkdir -p /tmp/.X11-unix 2>/dev/null && chmod 1777 /tmp/.X11-unix 2>/dev/null || true
inner='ip link set lo up && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix &&
  { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } && exec "$@"'
if unshare -n -p -f --mount-proc --kill-child true 2>/dev/null; then
  exec unshare -n -p -f --mount-proc --kill-child bash -c "$inner" bash "$@"
fi
# Without root, a user namespace gives the same isolation.
exec unshare -r -n -p -f --mount-proc --kill-child bash -c "$inner" bash "$@"
