#!/bin/sh
# The endurance run: jobs back to back through the exported functions on the
# virtual printer of every model kind, with a printer fault every few jobs.
# Usage: scripts/soak.sh [build directory]   (default: build)
# SOAK_MINUTES (default 5), SOAK_FAULT_EVERY (default 5) and SOAK_RSS_KB (the
# allowed growth of resident memory, default 8192) tune it.
set -e
build="${1:-build}"
soak="$build/bin/jexsoak"
if [ ! -x "$soak" ]; then
  echo "soak.sh: $soak is missing (configure with -DJEX_TESTS=ON -DJEX_BENCH=ON on Linux)" >&2
  exit 1
fi
echo "== jexsoak, ${SOAK_MINUTES:-5} min"
exec "$soak"
