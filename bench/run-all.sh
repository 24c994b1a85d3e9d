#!/usr/bin/env bash
# Runs every benchmark that was built into BUILD/bench, then the live ones against kivd.
set -euo pipefail
build=${1:-build}
here=$(dirname "$0")
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
# These start kivd itself: only one can run at a time.
for live in "$here"/bridge-live.py "$here"/api-live.py; do
  echo "=== $(basename "$live")"
  python3 "$live" "$build"
done
