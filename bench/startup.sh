#!/usr/bin/env bash
# Launch-to-login time of the program against the demo server's own start.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export ZANFER_BUILD_DIR=${1:-$here/../build}
exec "$here/../tests/e2e/run_isolated.sh" /usr/bin/python3 "$here/startup.py"
