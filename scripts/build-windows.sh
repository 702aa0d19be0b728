#!/bin/sh
# Cross-builds the Windows DLL, the tools and the unit tests with mingw-w64
# into build-win/ (or $BUILD_WIN).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_WIN:-$root/build-win}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-dlltool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "build-windows: $tool is missing (Debian packages g++-mingw-w64-x86-64, mingw-w64-tools)" >&2
    exit 1
  fi
done
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DJEX_TESTS=ON -DJEX_BENCH=OFF ${CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
