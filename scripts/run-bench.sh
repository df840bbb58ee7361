#!/usr/bin/env bash
# Runs every benchmark of the release build and prints its ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
for b in build/release/bench/*/bench_* bench/*/*.sh; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b"
done
