#!/usr/bin/env bash
# Packs a server tree as a gzip-compressed tar of relative paths, reproducibly.
# usage: pack.sh <tree> <archive>
set -euo pipefail
tree=$1 out=$2
tmp="$out.tmp"
tar --sort=name --mtime='2024-01-01 00:00:00Z' --owner=0 --group=0 --numeric-owner \
    --format=gnu -C "$tree" -cf - . | gzip -n -9 > "$tmp"
mv "$tmp" "$out"
