#!/bin/sh
# The endurance run, in three parts:
#  1. jexsoak: jobs back to back through the exported functions on the virtual
#     printer of every model kind, with a printer fault every few jobs;
#  2. the endurance cycles (InitializePrint, capabilities, PrintFile, job
#     status, Cleanup) SOAK_CYCLES times (default 200) in one process of the
#     AddressSanitizer build, with LeakSanitizer at its end;
#  3. two threads querying while a third prints, on one context, over and over
#     for SOAK_MINUTES (default 10) in the ThreadSanitizer build.
# Each part that has no build directory is left out with a note. Prints a
# summary of each part and exits with 1 when any part failed.
# Usage: scripts/soak.sh [build] [ASan build] [TSan build]
#   (defaults: build, build-asan, build-tsan; `make soak` builds all three)
# jexsoak reads SOAK_MINUTES (its own default 5), SOAK_FAULT_EVERY (default 5)
# and SOAK_RSS_KB (the allowed growth of resident memory, default 8192).
set -u
build="${1:-build}"
asan="${2:-build-asan}"
tsan="${3:-build-tsan}"
cycles="${SOAK_CYCLES:-200}"
minutes="${SOAK_MINUTES:-10}"
logs="$(mktemp -d "${TMPDIR:-/tmp}/jexsoak.XXXXXX")"
status=0
summary=""

note() { summary="$summary$1
"; }

# 1. jexsoak
soak="$build/bin/jexsoak"
if [ -x "$soak" ]; then
  echo "== jexsoak, ${SOAK_MINUTES:-5} min"
  if "$soak" | tee "$logs/jexsoak.txt"; then
    note "jexsoak: $(grep -E '^soak: [0-9]+ min' "$logs/jexsoak.txt" | sed 's/^soak: //'); PASS"
  else
    status=1
    note "jexsoak: FAIL (see above)"
  fi
else
  echo "soak.sh: $soak is missing (configure with -DJEX_TESTS=ON -DJEX_BENCH=ON on Linux)" >&2
  status=1
  note "jexsoak: not built"
fi

# 2. the endurance cycles under AddressSanitizer and LeakSanitizer
cycle_test="$asan/bin/endurance_test"
if [ -x "$cycle_test" ]; then
  echo "== $cycles endurance cycles under AddressSanitizer"
  if JEX_ENDURANCE_CYCLES="$cycles" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$cycle_test" --gtest_filter='Endurance.*' >"$logs/cycles.txt" 2>&1; then
    result=PASS
  else
    result=FAIL
    status=1
    cat "$logs/cycles.txt"
  fi
  grep '^endurance:' "$logs/cycles.txt"
  leaks=$(grep -c 'ERROR: LeakSanitizer' "$logs/cycles.txt")
  note "cycles (ASan): $(grep -m1 '^endurance: ' "$logs/cycles.txt" | sed 's/^endurance: //'); leak reports $leaks; $result"
  note "cycles (ASan): $(grep '^endurance: live heap' "$logs/cycles.txt" | sed 's/^endurance: //')"
else
  echo "soak.sh: $cycle_test is missing (configure $asan with -DJEX_SANITIZE=ON)" >&2
  status=1
  note "cycles (ASan): not built"
fi

# 3. queries while printing under ThreadSanitizer, ten scenarios per process
query_test="$tsan/bin/endurance_test"
if [ -x "$query_test" ]; then
  echo "== queries while printing under ThreadSanitizer, $minutes min"
  deadline=$(( $(date +%s) + minutes * 60 ))
  processes=0
  scenarios=0
  failed=0
  races=0
  while [ "$(date +%s)" -lt "$deadline" ]; do
    processes=$((processes + 1))
    out="$logs/tsan-$processes.txt"
    if TSAN_OPTIONS="second_deadlock_stack=1" \
       "$query_test" --gtest_filter='QueryWhilePrinting.*' --gtest_repeat=10 >"$out" 2>&1; then
      rm -f "$out"
      scenarios=$((scenarios + 10))
    else
      failed=$((failed + 1))
      races=$((races + $(grep -c 'WARNING: ThreadSanitizer' "$out")))
      scenarios=$((scenarios + $(grep -c '^\[       OK \]' "$out") + $(grep -c '^\[  FAILED  \] QueryWhilePrinting' "$out")))
      echo "soak.sh: process $processes failed, its output is in $out"
      tail -40 "$out"
    fi
  done
  [ "$failed" -eq 0 ] || status=1
  note "queries while printing (TSan): $minutes min, $scenarios scenarios in $processes processes, $failed processes failed, $races race reports"
else
  echo "soak.sh: $query_test is missing (configure $tsan with -DJEX_TSAN=ON)" >&2
  status=1
  note "queries while printing (TSan): not built"
fi

echo "== summary"
printf '%s' "$summary"
if [ "$status" -eq 0 ]; then
  echo "soak: PASS"
  rm -rf "$logs"
else
  echo "soak: FAIL (logs in $logs)"
fi
exit "$status"
