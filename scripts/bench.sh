#!/usr/bin/env bash
# Runs every benchmark and prints its figures.
set -euo pipefail
build_dir=$1
for bench in "$build_dir"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
