#!/bin/sh
# The demo: what the library can do so far, on the sample data.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -x "$build/bin/jexprint" ]; then
  exec "$build/bin/jexprint" demo --data "$here/data"
fi
echo "The library is built: $build/lib/libjexserial.so"
echo "Sample catalogue: $here/data/MS3DPrint/SupportDevices.xml"
grep -o '<Model>[^<]*</Model>' "$here/data/MS3DPrint/SupportDevices.xml" | sed 's/<[^>]*>//g; s/^/  model: /'
