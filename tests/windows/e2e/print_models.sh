#!/bin/bash
# Prints the same job on the virtual printer of each model kind twice: through
# jexserial.dll under Wine (COM7 mapped to the simulator's pseudo-terminal, the
# device tree in the prefix's registry) and through the Linux library (the
# device tree as files). Each run must succeed and be taken as good by the
# simulator, and both runs must put the same bytes on the wire: the same
# commands, packets and replies, the same job, the same rewritten job file and
# 3w container, the same log lines apart from time stamps and paths.
set -u
. "$(dirname "$0")/lib/common.sh"

kinds="${JEX_E2E_KINDS:-plain encoding plus super}"
job_source="$JEX_ROOT/data/jobs/calibration-square.gcode"
drive_c="$WINEPREFIX/drive_c"
system32="$drive_c/windows/system32"

run_windows() {  # KIND
  local kind="$1" port="USB_$1"
  local dir="$JEX_E2E_WORK/win-$kind" files="$drive_c/jex-e2e/$kind"
  local windows_dir="C:\\jex-e2e\\$kind"
  mkdir -p "$files" "$system32/MS3DPrint"
  cp "$job_source" "$files/job.gcode"
  config_for "$kind" "$windows_dir\\jexserial.log" >"$system32/MS3DPrint/$kind.xml"
  register_windows "$kind" "$port"
  start_sim "$dir" "$kind" || return 1
  map_com "$dir"
  (cd "$JEX_WIN_BIN" && timeout 120 wine jexhost.exe --capabilities "$windows_dir\\capabilities.xml" \
    "$port" "$windows_dir\\job.gcode") 2>"$dir/host.err" | tr -d '\r' >"$dir/host.out"
  local status=${PIPESTATUS[0]}
  stop_sim "$dir"
  [ "$status" = 0 ] || { fail "$kind: jexhost.exe exited with $status"; cat "$dir/host.out" "$dir/host.err"; }
  cp "$files"/* "$dir/" 2>/dev/null
}

run_linux() {  # KIND
  local kind="$1" port="USB_$1"
  local dir="$JEX_E2E_WORK/linux-$kind"
  local tree="$dir/tree" ids vidpid hardware
  ids="$(model_ids "$kind")"
  vidpid="${ids%% *}"
  hardware="${ids#* }"
  start_sim "$dir" "$kind" || return 1
  # The same entries as in the Windows registry, with the pseudo-terminal as the COM port.
  local usb="$tree/SYSTEM/CurrentControlSet/Enum/USB/$vidpid/$E2E_INSTANCE"
  local printer="$tree/SYSTEM/CurrentControlSet/Enum/3DPrinter/${hardware//\\//}/$E2E_PARENT/Device Parameters"
  mkdir -p "$tree/SYSTEM/ControlSet001/Enum/USB/$vidpid/$E2E_INSTANCE" "$usb/Device Parameters" "$printer" \
    "$tree/SYSTEM/CurrentControlSet/Control/Print" "$dir/system/MS3DPrint"
  printf '%s' "$E2E_PARENT" >"$usb/ParentIdPrefix"
  printf '%s' "$(readlink -f "$dir/pty")" >"$usb/Device Parameters/PortName"
  printf '%s' "$port" >"$printer/PortName"
  printf '%s' "MS3DPrint\\$kind.xml" >"$printer/ConfigurationXML"
  printf '%s' "$E2E_KEY" >"$tree/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey"
  config_for "$kind" "$dir/jexserial.log" >"$dir/system/MS3DPrint/$kind.xml"
  cp "$job_source" "$dir/job.gcode"
  JEX_DEVICE_TREE="$tree" JEX_SYSTEM_DIR="$dir/system" JEX_HOST_DIR="$JEX_LINUX_BUILD/bin" \
    timeout 120 "$JEX_LINUX_BUILD/bin/jexhost" --library "$JEX_LINUX_BUILD/lib/libjexserial.so" \
    --capabilities "$dir/capabilities.xml" "$port" "$dir/job.gcode" >"$dir/host.out" 2>"$dir/host.err"
  local status=$?
  stop_sim "$dir"
  [ "$status" = 0 ] || { fail "$kind (Linux): jexhost exited with $status"; cat "$dir/host.out" "$dir/host.err"; }
}

compare_runs() {  # KIND
  local kind="$1" win="$JEX_E2E_WORK/win-$kind" linux="$JEX_E2E_WORK/linux-$kind"
  # On the wire: every command, packet (index and length) and reply in order.
  sed 's/^jexsim: //' "$win/sim.trace" >"$win/wire.txt"
  sed 's/^jexsim: //' "$linux/sim.trace" >"$linux/wire.txt"
  same_file "$win/wire.txt" "$linux/wire.txt" "$kind: the traffic with the printer"
  same_file "$win/saved.job" "$linux/saved.job" "$kind: the job the printer received"
  same_file "$win/summary.json" "$linux/summary.json" "$kind: jexsim's summary"
  # The job file, rewritten with CR LF, and the 3w container that was sent.
  same_file "$win/job.gcode" "$linux/job.gcode" "$kind: the rewritten job file"
  if [ "$(model_format "$kind")" = 3w ]; then
    same_file "$win/job.gcode.3w" "$linux/job.gcode.3w" "$kind: the 3w file"
    local size
    size="$(stat -c %s "$linux/job.gcode.3w")"
    grep -q "\"bytes\":$size," "$linux/summary.json" || fail "$kind: the upload is not the 3w file's $size bytes"
  fi
  # The host's view: the same answers, apart from the job path and the log's
  # path inside the capability text.
  local side
  for side in "$win" "$linux"; do
    grep -v '^JobPath ' "$side/host.out" | sed 's/^\(GetDeviceCapabilities 0x[0-9A-F]*\) [0-9]* bytes$/\1/' \
      >"$side/answers.txt"
    sed 's#<psk3dx:log>[^<]*</psk3dx:log>#<psk3dx:log/>#' "$side/capabilities.xml" >"$side/capabilities.txt"
  done
  same_file "$win/answers.txt" "$linux/answers.txt" "$kind: the host's answers"
  same_file "$win/capabilities.txt" "$linux/capabilities.txt" "$kind: the capabilities text"
  # The log, apart from time stamps, paths, the handle values of the port and
  # the lines that depend on when the replies arrived.
  log_lines "$win/jexserial.log" 'C:\jex-e2e\'"$kind" 'C:\windows\system32' '\\.\COM7' 'COM7' |
    steady_lines >"$win/log.txt"
  log_lines "$linux/jexserial.log" "$linux/system" "$linux" "$(head -n 1 "$linux/sim.out")" |
    steady_lines >"$linux/log.txt"
  same_file "$win/log.txt" "$linux/log.txt" "$kind: the log lines"
}

for kind in $kinds; do
  before=$E2E_FAILED
  E2E_FAILED=0
  run_windows "$kind"
  check_host_output "$JEX_E2E_WORK/win-$kind/host.out" "$kind"
  check_summary "$JEX_E2E_WORK/win-$kind" "$kind" "$kind (Wine)"
  check_capabilities "$JEX_E2E_WORK/win-$kind/capabilities.xml" "$kind"
  run_linux "$kind"
  check_summary "$JEX_E2E_WORK/linux-$kind" "$kind" "$kind (Linux)"
  compare_runs "$kind"
  if [ "$E2E_FAILED" = 0 ]; then
    say "$kind: printed under Wine and on Linux, same bytes on the wire ($(grep -o '"bytes":[0-9]*,"packets":[0-9]*' \
      "$JEX_E2E_WORK/win-$kind/summary.json"))"
  fi
  [ "$before" = 0 ] || E2E_FAILED=1
done
exit "$E2E_FAILED"
