#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a set time
# (FUZZ_SECONDS, default 60), printing executions and findings. A crash stops
# the run with the reproducer left in build-fuzz/findings/.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJEX_FUZZ=ON -DJEX_SANITIZE=ON -DJEX_TESTS=OFF -DJEX_TOOLS=OFF \
  -DJEX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers >/dev/null
mkdir -p "$build/findings"
status=0
for program in "$build"/bin/*_fuzz; do
  name=$(basename "$program" _fuzz)
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  [ -d "$here/fuzz/corpus/$name" ] && cp -n "$here/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  log="$build/findings/$name.log"
  if "$program" "$corpus" -max_total_time="$seconds" -max_len=65536 -artifact_prefix="$build/findings/$name-" \
      -print_final_stats=1 >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "$name: $runs executions, no findings"
  else
    echo "$name: FINDING, see $log"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
