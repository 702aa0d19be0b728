#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on) and
# runs each for FUZZ_SECONDS (default 60) on its seeds from fuzz/corpus/<name>/
# and what earlier runs found (build-fuzz/corpus/<name>/). Prints a table of
# executions and findings per target; exits non-zero when any target found a
# crash, a leak, a time-out or an out-of-memory. Reproducers and logs are left
# in build-fuzz/findings/. FUZZ_TARGETS="a b" runs only the named targets.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJEX_FUZZ=ON -DJEX_SANITIZE=ON -DJEX_TESTS=OFF -DJEX_TOOLS=OFF \
  -DJEX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers >/dev/null
findings="$build/findings"
mkdir -p "$findings" "$build/tmp"
# The targets' scratch directories; one left by a crashed run stays in the build.
TMPDIR="$build/tmp"
export TMPDIR

if [ -n "${FUZZ_TARGETS:-}" ]; then
  names=$FUZZ_TARGETS
else
  # From the sources, so that a stale program of a removed target is not run.
  names=$(for s in "$here"/fuzz/*_fuzz.cpp; do basename "$s" _fuzz.cpp; done)
fi

status=0
total_runs=0
total_found=0
count=0
table=""
for name in $names; do
  program="$build/bin/${name}_fuzz"
  [ -x "$program" ] || { echo "no fuzz target $name" >&2; exit 2; }
  corpus="$build/corpus/$name"
  seeds="$here/fuzz/corpus/$name"
  mkdir -p "$corpus" "$seeds"
  log="$findings/$name.log"
  rm -f "$findings/$name"-crash-* "$findings/$name"-leak-* "$findings/$name"-timeout-* "$findings/$name"-oom-*
  echo "fuzzing $name for ${seconds}s" >&2
  # New inputs go to the first directory; the seeds are only read.
  "$program" "$corpus" "$seeds" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$name-" -print_final_stats=1 >"$log" 2>&1 || true
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1 || true)
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#' || true)
  [ -n "$runs" ] || runs=0
  found=$(find "$findings" -maxdepth 1 -type f \( -name "$name-crash-*" -o -name "$name-leak-*" \
    -o -name "$name-timeout-*" -o -name "$name-oom-*" \) | wc -l)
  if [ "$found" -gt 0 ]; then
    status=1
    echo "---- $name: finding, the end of $log:" >&2
    tail -n 40 "$log" >&2
  fi
  inputs=$(find "$corpus" "$seeds" -type f | wc -l)
  table="$table$(printf '%-22s %12s %8s %9s' "$name" "$runs" "$inputs" "$found")
"
  total_runs=$((total_runs + runs))
  total_found=$((total_found + found))
  count=$((count + 1))
done

printf '\n%-22s %12s %8s %9s\n' target executions corpus findings
printf '%s' "$table"
printf '%-22s %12s %8s %9s\n' "all $count targets" "$total_runs" "" "$total_found"
[ "$status" -eq 0 ] || echo "findings: reproducers in $findings/" >&2
exit $status
