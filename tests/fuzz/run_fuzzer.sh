#!/usr/bin/env bash
# Runs one fuzz target for a bounded time; new inputs go to a scratch corpus,
# the seeds in the source tree are only read. With a largest input size, the
# target also gets JSON seeds nested as deep as that size allows.
set -euo pipefail
bin=$1 seeds=$2 seconds=${3:-20} max_len=${4:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$seeds" "$scratch/new" "$scratch/deep"
limits=()
if [[ -n $max_len ]]; then
  limits=(-max_len="$max_len")
  # Arrays in arrays, and objects in objects, each filling max_len.
  depth=$(((max_len - 2) / 2))
  { head -c "$depth" /dev/zero | tr '\0' '['; head -c "$depth" /dev/zero | tr '\0' ']'; } > "$scratch/deep/arrays"
  depth=$(((max_len - 8) / 6))
  { head -c "$depth" /dev/zero | tr '\0' '{' | sed 's/{/{"a":/g'; printf 'null'; head -c "$depth" /dev/zero | tr '\0' '}'; } \
    > "$scratch/deep/objects"
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 "${limits[@]}" -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch/new" "$seeds" "$scratch/deep"
