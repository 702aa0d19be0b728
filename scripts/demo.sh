#!/bin/sh
# The demo: a sample job printed end to end on the virtual printer, through the
# library's exports, with a temporary device tree. Needs the build (make).
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$build/bin/jexprint" ] || [ ! -x "$build/bin/jexsim" ]; then
  echo "demo: $build/bin/jexprint and $build/bin/jexsim are needed; run 'make' first" >&2
  exit 1
fi
exec "$build/bin/jexprint" demo --data "$here/data"
