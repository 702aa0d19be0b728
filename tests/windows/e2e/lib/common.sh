# shellcheck shell=bash
# Helpers of the end-to-end scripts (bash), sourced by each script that
# scripts/test-wine.sh runs. It sets:
#   WINEPREFIX       the fresh prefix (its dosdevices and drive_c are used here)
#   JEX_ROOT         the source tree
#   JEX_WIN_BIN      the Windows build's bin folder (jexserial.dll, jexhost.exe)
#   JEX_LINUX_BUILD  the Linux build folder (bin/jexsim, bin/jexhost, lib/libjexserial.so)
#   JEX_E2E_WORK     an empty folder for this script's files

E2E_KEY='TestKey-3w-0123456789-abcdefghij'
E2E_PARENT='8&e2e&0'
E2E_INSTANCE='JEXE2E0001'
E2E_COM=COM7
E2E_FAILED=0

say() { echo "e2e: $*"; }
fail() {
  echo "e2e: FAILED: $*"
  E2E_FAILED=1
}

# The catalogue entry of a model kind: "VIDPID HardwareID".
model_ids() {
  case "$1" in
    plain) echo 'VID_6B2E&PID_0A11 3DPrinter\JEX_TamberM1' ;;
    duo) echo 'VID_6B2E&PID_0A14 3DPrinter\JEX_TamberM2' ;;
    encoding) echo 'VID_6B2E&PID_0B21 3DPrinter\JEX_JetOne' ;;
    professional) echo 'VID_6B2E&PID_0B31 3DPrinter\JEX_JetPro' ;;
    plus) echo 'VID_6B2E&PID_0A21 3DPrinter\JEX_TamberPlus' ;;
    super) echo 'VID_6B2E&PID_0C41 3DPrinter\JEX_JetSuper' ;;
    *) return 1 ;;
  esac
}

# Whether the model's upload pauses for each turn it waits on its reply (the
# plus series): each such turn logs "PrintFile() Waiting delay...", so how
# many there are depends on when the replies arrive.
model_pauses() {
  [ "$1" = plus ]
}

# The job format the model takes.
model_format() {
  case "$1" in
    encoding | professional | super) echo 3w ;;
    *) echo plain ;;
  esac
}

# --- The virtual printer ------------------------------------------------------
# start_sim DIR KIND [jexsim options]: a simulator of KIND whose files go to DIR
# (pty link, stdout, trace, saved job). Its stdin stays open on descriptor 7
# until stop_sim, which closes it and waits for the summary. It knows the job
# key unless E2E_SIM_KEYLESS is 1; then it saves a 3w job as it arrived.
SIM_PID=""
start_sim() {
  local dir="$1" kind="$2"
  shift 2
  mkdir -p "$dir"
  printf '%s\n' "$E2E_KEY" >"$dir/key.txt"
  rm -f "$dir/sim.in" "$dir/pty"
  mkfifo "$dir/sim.in"
  local key=(--key-file "$dir/key.txt")
  [ "${E2E_SIM_KEYLESS:-0}" = 1 ] && key=()
  "$JEX_LINUX_BUILD/bin/jexsim" --model "$kind" --link "$dir/pty" "${key[@]}" \
    --save "$dir/saved.job" --trace "$@" <"$dir/sim.in" >"$dir/sim.out" 2>"$dir/sim.trace" &
  SIM_PID=$!
  exec 7>"$dir/sim.in"
  local _
  for _ in $(seq 100); do
    [ -e "$dir/pty" ] && return 0
    sleep 0.05
  done
  fail "jexsim made no pseudo-terminal in $dir"
  return 1
}

# stop_sim DIR: ends the simulator; its summary is then in DIR/summary.json.
stop_sim() {
  local dir="$1" _
  exec 7>&-
  for _ in $(seq 100); do
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  kill "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
  tail -n 1 "$dir/sim.out" >"$dir/summary.json"
}

stop_sim_on_exit() {
  if [ -n "$SIM_PID" ]; then
    exec 7>&- 2>/dev/null || true
    kill "$SIM_PID" 2>/dev/null || true
  fi
}
trap stop_sim_on_exit EXIT

# --- The Windows side ---------------------------------------------------------
# A busy machine can make a `wine reg` call fail while the wineserver is slow to
# answer; the registry write itself is idempotent, so it is tried three times.
wine_reg() {
  local try
  for try in 1 2 3; do
    wine reg "$@" >/dev/null 2>&1 && return 0
    sleep "$try"
  done
  return 1
}
reg_add() {  # key name value
  wine_reg add "HKLM\\$1" /v "$2" /t REG_SZ /d "$3" /f || fail "wine reg add $1 $2"
}

# register_windows KIND PORTNAME: the entries a device installer leaves for a
# printer of KIND whose spooler port is PORTNAME and whose COM port is COM7, and
# the job key. The instance list is read from ControlSet001, all else from
# CurrentControlSet.
register_windows() {
  local kind="$1" port="$2" ids vidpid hardware
  ids="$(model_ids "$kind")" || { fail "no model kind $kind"; return 1; }
  vidpid="${ids%% *}"
  hardware="${ids#* }"
  wine_reg add "HKLM\\SYSTEM\\ControlSet001\\Enum\\USB\\$vidpid\\$E2E_INSTANCE" /f ||
    fail "wine reg add the USB instance of $kind"
  local usb="SYSTEM\\CurrentControlSet\\Enum\\USB\\$vidpid\\$E2E_INSTANCE"
  local printer="SYSTEM\\CurrentControlSet\\Enum\\3DPrinter\\$hardware\\$E2E_PARENT\\Device Parameters"
  reg_add "$usb" ParentIdPrefix "$E2E_PARENT"
  reg_add "$usb\\Device Parameters" PortName "$E2E_COM"
  reg_add "$printer" PortName "$port"
  reg_add "$printer" ConfigurationXML "MS3DPrint\\$kind.xml"
  reg_add 'SYSTEM\CurrentControlSet\Control\Print' jex3djobkey "$E2E_KEY"
}

# config_for KIND LOGPATH: the sample configuration of KIND with its log
# switched on at LOGPATH (the templates leave it off): the log element right
# after the debug element, where the library takes it.
config_for() {
  local log
  log="$(printf '%s' "$2" | sed -e 's/[\\#&]/\\&/g')"
  sed -e "s#</psk3dx:debug>#</psk3dx:debug><psk3dx:log>$log</psk3dx:log>#" "$JEX_ROOT/data/configs/$1.xml"
}

# map_com DIR: COM7 of the prefix becomes the simulator's pseudo-terminal.
map_com() {
  rm -f "$WINEPREFIX/dosdevices/com7"
  ln -s "$(readlink -f "$1/pty")" "$WINEPREFIX/dosdevices/com7"
}

# --- Checks ---------------------------------------------------------------------
# check_host_output FILE KIND LABEL JOBNAME: every call succeeded, the status
# ran to completion and the job path names the file that was sent.
check_host_output() {
  local out="$1" kind="$2" label="$3" name="$4" line
  for line in 'InitializePrint 0x00000000' 'PrintFile 0x00000000' 'Cleanup 0x00000000' \
              'JobStatus 0x00000000 {"Status": "Completed"}' 'JobStatus 0x00000000 Printing'; do
    grep -qxF "$line" "$out" || fail "$label: no line '$line' from the host"
  done
  grep -q '^GetDeviceCapabilities 0x00000000 [1-9][0-9]* bytes$' "$out" || fail "$label: no capabilities"
  grep -q '^GetUploadProgress 0x00000000 \([1-9][0-9]*\) of \1$' "$out" || fail "$label: the upload did not go through whole"
  local want="$name"
  [ "$(model_format "$kind")" = 3w ] && want="$name.3w"
  local path
  path="$(grep '^JobPath ' "$out")"
  case "$path" in
    *"\\$want") ;;
    *) fail "$label: the job path is not ...\\$want: $path" ;;
  esac
}

# check_summary DIR KIND LABEL: the simulator took the job as good and in the model's format.
check_summary() {
  local summary="$1/summary.json" kind="$2" label="$3"
  grep -q '"verdict":"ok"' "$summary" || fail "$label: jexsim's verdict: $(cat "$summary")"
  grep -q "\"format\":\"$(model_format "$kind")\"" "$summary" || fail "$label: job format: $(cat "$summary")"
  grep -q '"errors":\[\]' "$summary" || fail "$label: jexsim found errors: $(cat "$summary")"
}

# check_capabilities FILE LABEL: the merged capability text of the printer.
check_capabilities() {
  grep -q 'PrintCapabilities' "$1" || fail "$2: the capabilities are no Print Schema document"
  grep -q 'Job3DOutputAreaWidth' "$1" || fail "$2: the capabilities lack the output area"
}

# delay_lines: of log_lines, how many are the pause of a turn spent waiting
# for a reply.
delay_lines() {
  grep -c '^PrintFile() Waiting delay\.\.\.$' || true
}

# same_file A B WHAT: the two files are byte for byte equal.
same_file() {
  if ! cmp -s "$1" "$2"; then
    fail "$3 differs between the Windows and the Linux run ($1, $2)"
    diff "$1" "$2" | head -20 | sed 's/^/e2e:   /'
  fi
}

# log_lines LOGFILE DIRTEXT...: the UTF-16 log as UTF-8 lines without time
# stamps (a logged reply may hold line feeds, so a stamp can follow one), each
# DIRTEXT replaced by <dir>, path separators as "/", the value of an opened
# port's handle (a number of the system's) as <handle>.
log_lines() {
  local log="$1" text
  shift
  local sed_args=()
  for text in "$@"; do
    sed_args+=(-e "s#$(printf '%s' "$text" | sed -e 's/[\\#.*[^$]/\\&/g')#<dir>#g")
  done
  iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r' | sed -e 's/[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9] //g' \
    "${sed_args[@]}" -e "s#\(Acquired COM port '[^']*': \)[0-9A-F]\{8\}#\1<handle>#g" | tr '\\' '/'
}

# steady_lines: log_lines without what depends on when the printer's replies
# arrive: the wait's read and write events of the transfer and the "ok" lines
# read during it (models that do not wait for them read them whenever they
# come), the pause lines of the turns spent waiting for a reply (their count
# is checked apart: delay_lines), a read that ended with ERROR_TIMEOUT (0x5B4)
# and nothing read (on a busy machine Wine now and then completes a pending
# read on a COM port so while it waits for the next reply; the transfer starts
# a new read, and the bytes on the wire stay the same), a wait that timed out
# once an error reply had ended the upload already (the loop's next wait ends
# either when the packet's write is collected or after its time-out, whichever
# the timing gives; the upload has ended either way), and the replies left
# over from the transfer that a later status exchange reads before its own
# "j:" line. Every other line keeps its place.
steady_lines() {
  awk '
    /^PrintFile\(\) WaitForMultipleObjects\(\) (read|write) data\.$/ { next }
    /^PrintFile\(\) Waiting delay\.\.\.$/ { next }
    /^PrintFile\(\) GetOverlappedResult failed with 0x000005B4$/ { next }
    /^PrintFile\(\) Error response: (E[0-9]|TAMAPP_(ERR|ACK)@)/ { ended = 1; print; next }
    ended && /^PrintFile\(\) WaitForMultipleObjects\(\) wait timeout\.\.\., nPacketNumber = [0-9]+$/ { next }
    /^PrintFile\(\) Job sent to the printer$/ { ended = 0 }
    /^PrintFile\(\) Firmware response: ok, nPacketNumber = [0-9]+$/ { next }
    skipping && /^j:/ { print "AsyncCommand() Firmware response status: \047" $0; skipping = 0; next }
    skipping && /^\047/ { print "AsyncCommand() Firmware response status: \047"; skipping = 0 }
    skipping { next }
    /^AsyncCommand\(\) Firmware response status: \047/ {
      rest = substr($0, length("AsyncCommand() Firmware response status: \047") + 1)
      if (rest !~ /^j:/ && rest !~ /^\047/) { skipping = 1; next }
    }
    { print }
  '
}
