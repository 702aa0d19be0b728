#!/bin/sh
# Runs every benchmark built into the given build directory (default: build).
set -e
build="${1:-build}"
found=0
for bench in "$build"/bin/*_bench; do
  [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench"
done
if [ "$found" = 0 ]; then
  echo "bench.sh: no benchmark in $build/bin (configure with -DJEX_BENCH=ON)" >&2
  exit 1
fi
