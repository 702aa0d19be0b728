#!/bin/sh
# Runs every benchmark built into the given build directory (default: build),
# then the ones with goals for the job preparation and the upload once more
# held to two cores (taskset -c 0,1), when taskset is there and the machine
# has two.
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
if command -v taskset >/dev/null 2>&1 && [ "$(nproc 2>/dev/null || echo 1)" -ge 2 ]; then
  for name in flip_bench upload_memory_bench upload_bench; do
    bench="$build/bin/$name"
    [ -x "$bench" ] || continue
    echo "== $name, held to two cores (taskset -c 0,1)"
    taskset -c 0,1 "$bench"
  done
else
  echo "== the two-core runs are left out: no taskset or fewer than two cores"
fi
