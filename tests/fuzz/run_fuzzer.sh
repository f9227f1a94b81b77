#!/usr/bin/env bash
# Runs one fuzz target for a bounded time (and inputs up to max_len bytes when
# given); new inputs go to a scratch corpus, the seeds in the source tree are
# only read.
set -euo pipefail
bin=$1 seeds=$2 seconds=${3:-20} max_len=${4:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$seeds"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
  ${max_len:+-max_len="$max_len"} -artifact_prefix="$scratch/" "$scratch" "$seeds"
