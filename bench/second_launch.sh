#!/usr/bin/env bash
# A later launch's hand-over against the same binary's start up to its first service.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export ZANFER_BUILD_DIR=${1:-$here/../build}
exec "$here/../tests/e2e/run_isolated.sh" /usr/bin/python3 "$here/second_launch.py"
