#!/bin/sh
# Runs the Windows build under Wine: every unit test executable, the check of
# the DLL's imports and exports, and, when the virtual printer is built, the
# end-to-end runs on a COM port mapped to its pseudo-terminal.
#
# Each run uses a fresh Wine prefix in a temporary folder. Skips (and succeeds)
# when Wine or mingw-w64 is not installed.
#
#   BUILD_WIN  the Windows build folder (build-win)
#   BUILD      the Linux build folder, for the simulator (build)
#   JEX_WINE_NO_BUILD=1  use build-win as it is instead of bringing it up to date
#   JEX_WINE_E2E_ONLY=1  run the end-to-end scripts only
#   JEX_WINE_KEEP=1      keep the prefix with the runs' files for a look afterwards
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build_win="${BUILD_WIN:-$root/build-win}"
build_linux="${BUILD:-build}"
case "$build_linux" in /*) ;; *) build_linux="$root/$build_linux" ;; esac

say() { echo "test-wine: $*"; }

for tool in wine wineboot wineserver x86_64-w64-mingw32-objdump; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    say "skipped: $tool is not installed (Debian packages wine, wine64, mingw-w64-tools)"
    exit 0
  fi
done
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && [ ! -f "$build_win/bin/jexserial.dll" ]; then
  say "skipped: no Windows build and no mingw-w64 compiler (Debian package g++-mingw-w64-x86-64)"
  exit 0
fi

if [ "${JEX_WINE_NO_BUILD:-0}" != 1 ]; then
  BUILD_WIN="$build_win" "$root/scripts/build-windows.sh"
fi
bin="$build_win/bin"
[ -f "$bin/jexserial.dll" ] || { say "no $bin/jexserial.dll"; exit 1; }

failures=""
fail() {
  say "FAILED: $*"
  failures="$failures
  $*"
}

# --- The DLL imports only system DLLs and exports the six names undecorated.
check_dll() {
  dump="$(x86_64-w64-mingw32-objdump -p "$bin/jexserial.dll")"
  imports="$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | sort -u)"
  for dll in $imports; do
    case "$dll" in
      kernel32.dll | advapi32.dll | shlwapi.dll | ole32.dll | xmllite.dll | bcrypt.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
      *) fail "jexserial.dll imports $dll" ;;
    esac
  done
  exports="$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')"
  want="Cleanup GetJobParameters GetUploadProgress InitializePrint PrintFile Query "
  [ "$exports" = "$want" ] || fail "jexserial.dll exports '$exports', expected '$want'"
  say "jexserial.dll imports: $(echo $imports)"
}
check_dll

# --- A fresh prefix, removed at the end with everything that runs in it.
prefix="$(mktemp -d "${TMPDIR:-/tmp}/jex-wine.XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
echo_pid=""
cleanup() {
  [ -n "$echo_pid" ] && kill "$echo_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ "${JEX_WINE_KEEP:-0}" = 1 ]; then say "kept $prefix"; else rm -rf "$prefix"; fi
}
trap cleanup EXIT INT TERM
say "prefix $prefix"
# One server for the whole run: by default it exits 3 s after its last
# client, and on a busy machine the next program can meet it on its way out
# ("recvmsg: Connection reset by peer", or a test that ends without a word).
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1 || { say "wineboot failed"; exit 1; }

# --- The registry entries a device installer leaves for one printer on COM7.
# The USB instance list is read from ControlSet001, everything else from
# CurrentControlSet; in a fresh prefix the two are separate trees.
# A busy machine can make a `wine reg` call fail while the wineserver is slow to
# answer; the write is idempotent, so it is tried three times.
reg_add() {  # key name value
  local try
  for try in 1 2 3; do
    wine reg add "HKLM\\$1" /v "$2" /t REG_SZ /d "$3" /f >/dev/null 2>&1 && return 0
    sleep "$try"
  done
  fail "wine reg add $1 $2"
}
usb='SYSTEM\ControlSet001\Enum\USB\VID_6B2E&PID_0A11\JEX0001'
current_usb='SYSTEM\CurrentControlSet\Enum\USB\VID_6B2E&PID_0A11\JEX0001'
printer='SYSTEM\CurrentControlSet\Enum\3DPrinter\M1\7&2f1e6b3&0&0000'
reg_add "$usb" ParentIdPrefix '7&2f1e6b3&0'
reg_add "$current_usb" ParentIdPrefix '7&2f1e6b3&0'
reg_add "$current_usb\\Device Parameters" PortName COM7
reg_add "$printer" PortName COM7
reg_add "$printer" ConfigurationXML 'jexserial\M1.xml'
export JEX_WINE_REG_FIXTURE=1

# --- COM8: a pseudo-terminal that echoes, for the serial backend's own test.
if command -v python3 >/dev/null 2>&1; then
  python3 "$root/tests/windows/pty_echo.py" "$prefix/echo-pty" &
  echo_pid=$!
  for _ in $(seq 50); do [ -f "$prefix/echo-pty" ] && break; sleep 0.1; done
  if [ -f "$prefix/echo-pty" ]; then
    ln -s "$(cat "$prefix/echo-pty")" "$prefix/dosdevices/com8"
    export JEX_WINE_COM_PORT=COM8
  else
    fail "no echoing pseudo-terminal"
  fi
else
  say "COM port test skipped: python3 is not installed"
fi

# --- The unit tests.
ran=0
for exe in "$bin"/*_test.exe; do
  [ -f "$exe" ] || continue
  [ "${JEX_WINE_E2E_ONLY:-0}" = 1 ] && { ran=1; continue; }
  name="$(basename "$exe")"
  ran=$((ran + 1))
  log="$prefix/$name.log"
  if (cd "$bin" && timeout 600 wine "$exe" >"$log" 2>&1); then
    say "$name: $(tr -d '\r' <"$log" | grep '^\[  PASSED  \]' | tail -1)"
    # Each skipped test with its reason.
    tr -d '\r' <"$log" | grep -A1 ': Skipped$' | grep -v -e ': Skipped$' -e '^--$' | sed 's/^/test-wine:   skipped: /' || true
  else
    cat "$log"
    fail "$name"
  fi
done
[ "$ran" -gt 0 ] || fail "no *_test.exe in $bin"

# --- End to end on the virtual printer, when the Linux build has it: each
# script in tests/windows/e2e/ starts the simulators it needs, maps COM7 of the
# prefix to their pseudo-terminals and writes the registry it needs.
sim="$build_linux/bin/jexsim"
if ! command -v bash >/dev/null 2>&1; then
  say "end-to-end runs skipped: bash is not installed"
elif [ ! -x "$sim" ] || [ ! -x "$build_linux/bin/jexhost" ] || [ ! -f "$build_linux/lib/libjexserial.so" ]; then
  say "end-to-end runs skipped: no $sim, $build_linux/bin/jexhost or $build_linux/lib/libjexserial.so (make all)"
elif [ ! -f "$bin/jexhost.exe" ]; then
  fail "no $bin/jexhost.exe"
else
  for script in "$root"/tests/windows/e2e/*.sh; do
    [ -f "$script" ] || continue
    name="$(basename "$script" .sh)"
    work="$prefix/e2e-$name"
    mkdir -p "$work"
    if JEX_ROOT="$root" JEX_WIN_BIN="$bin" JEX_LINUX_BUILD="$build_linux" JEX_E2E_WORK="$work" \
         timeout 600 bash "$script"; then
      say "$name: passed"
    else
      fail "$name"
    fi
  done
fi

if [ -n "$failures" ]; then
  say "failures:$failures"
  exit 1
fi
say "all passed"
