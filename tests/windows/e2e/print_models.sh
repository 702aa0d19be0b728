#!/bin/bash
# Prints the same job on the virtual printer of each model kind twice: through
# jexserial.dll under Wine (COM7 mapped to the simulator's pseudo-terminal, the
# device tree in the prefix's registry) and through the Linux library (the
# device tree as files). Each run must end as expected (printed and taken as
# good by the simulator, or refused by the firmware), and both runs must put
# the same bytes on the wire: the same commands, packets and replies, the same
# job, the same rewritten job file and 3w container, the same answers and log
# lines apart from time stamps and paths.
set -u
# shellcheck source=lib/common.sh
. "$(dirname "$0")/lib/common.sh"

# The runs, one a line: tag | model kind | the job's folder | its file name |
# the sample job in data/jobs | jexsim options | jexhost options | the outcome
# (ok: printed and taken as good; refused: the firmware refused it with an error
# line; raw: a 3w job sent to a printer without the key, which keeps the bytes
# as they arrived; hangup: the printer's terminal goes away during the upload).
# JEX_E2E_RUNS may name the tags to run.
all_runs=(
  "plain|plain|jobs|job.gcode|calibration-square.gcode|||ok"
  "encoding|encoding|jobs|job.gcode|calibration-square.gcode|||ok"
  "plus|plus|jobs|job.gcode|two-colour-tower.gcode|||ok"
  "super|super|jobs|job.gcode|calibration-square.gcode|||ok"
  "duo|duo|jobs|job.gcode|two-colour-tower.gcode||--more-queries|ok"
  "professional|professional|jobs|job.gcode|two-colour-tower.gcode|||ok"
  "unicode|encoding|Druckaufträge €|Teil ü.gcode|calibration-square.gcode|||ok"
  "refused|plus|jobs|job.gcode|two-colour-tower.gcode|--fault reply@packet#0=E3||refused"
  "raw|professional|jobs|job.gcode|two-colour-tower.gcode|||raw"
  "hangup|plain|jobs|job.gcode|two-colour-tower.gcode|--fault hangup@packet#1|--polls 2|hangup"
)
drive_c="$WINEPREFIX/drive_c"
system32="$drive_c/windows/system32"
# Wine turns its arguments into UTF-16 by the locale's character set.
export LC_ALL=C.UTF-8

# Each run's files: the simulator's in $JEX_E2E_WORK/{win,linux}-TAG; the
# host's (job, log, capabilities) in the Windows folder C:\jex-e2e\TAG and in
# the Linux run's folder.
win_files() { echo "$drive_c/jex-e2e/$1"; }
linux_files() { echo "$JEX_E2E_WORK/linux-$1"; }

# The fields of the run at hand.
tag="" kind="" folder="" name="" job="" sim_options="" host_options="" outcome=""

run_windows() {
  local port="USB_$tag"
  local dir="$JEX_E2E_WORK/win-$tag" files
  files="$(win_files "$tag")"
  local windows_dir="C:\\jex-e2e\\$tag"
  mkdir -p "$files/$folder" "$system32/MS3DPrint"
  cp "$JEX_ROOT/data/jobs/$job" "$files/$folder/$name"
  config_for "$kind" "$windows_dir\\jexserial.log" >"$system32/MS3DPrint/$kind.xml"
  register_windows "$kind" "$port"
  # shellcheck disable=SC2086
  start_sim "$dir" "$kind" $sim_options || return 1
  map_com "$dir"
  # shellcheck disable=SC2086
  (cd "$JEX_WIN_BIN" && timeout 120 wine jexhost.exe $host_options --capabilities "$windows_dir\\capabilities.xml" \
    "$port" "$windows_dir\\$folder\\$name") 2>"$dir/host.err" | tr -d '\r' >"$dir/host.out"
  local status=${PIPESTATUS[0]}
  stop_sim "$dir"
  [ "$status" = 0 ] || { fail "$tag: jexhost.exe exited with $status"; cat "$dir/host.out" "$dir/host.err"; }
}

run_linux() {
  local port="USB_$tag" dir
  dir="$(linux_files "$tag")"
  local tree="$dir/tree" ids vidpid hardware
  ids="$(model_ids "$kind")"
  vidpid="${ids%% *}"
  hardware="${ids#* }"
  # shellcheck disable=SC2086
  start_sim "$dir" "$kind" $sim_options || return 1
  # The same entries as in the Windows registry, with the pseudo-terminal as the COM port.
  local usb="$tree/SYSTEM/CurrentControlSet/Enum/USB/$vidpid/$E2E_INSTANCE"
  local printer="$tree/SYSTEM/CurrentControlSet/Enum/3DPrinter/${hardware//\\//}/$E2E_PARENT/Device Parameters"
  mkdir -p "$tree/SYSTEM/ControlSet001/Enum/USB/$vidpid/$E2E_INSTANCE" "$usb/Device Parameters" "$printer" \
    "$tree/SYSTEM/CurrentControlSet/Control/Print" "$dir/system/MS3DPrint" "$dir/$folder"
  printf '%s' "$E2E_PARENT" >"$usb/ParentIdPrefix"
  printf '%s' "$(readlink -f "$dir/pty")" >"$usb/Device Parameters/PortName"
  printf '%s' "$port" >"$printer/PortName"
  printf '%s' "MS3DPrint\\$kind.xml" >"$printer/ConfigurationXML"
  printf '%s' "$E2E_KEY" >"$tree/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey"
  config_for "$kind" "$dir/jexserial.log" >"$dir/system/MS3DPrint/$kind.xml"
  cp "$JEX_ROOT/data/jobs/$job" "$dir/$folder/$name"
  # shellcheck disable=SC2086
  JEX_DEVICE_TREE="$tree" JEX_SYSTEM_DIR="$dir/system" JEX_HOST_DIR="$JEX_LINUX_BUILD/bin" \
    timeout 120 "$JEX_LINUX_BUILD/bin/jexhost" $host_options --library "$JEX_LINUX_BUILD/lib/libjexserial.so" \
    --capabilities "$dir/capabilities.xml" "$port" "$dir/$folder/$name" >"$dir/host.out" 2>"$dir/host.err"
  local status=$?
  stop_sim "$dir"
  [ "$status" = 0 ] || { fail "$tag (Linux): jexhost exited with $status"; cat "$dir/host.out" "$dir/host.err"; }
}

compare_runs() {
  local win="$JEX_E2E_WORK/win-$tag" linux="$JEX_E2E_WORK/linux-$tag" win_host linux_host
  win_host="$(win_files "$tag")"
  linux_host="$(linux_files "$tag")"
  # On the wire: every command, packet (index and length) and reply in order.
  sed 's/^jexsim: //' "$win/sim.trace" >"$win/wire.txt"
  sed 's/^jexsim: //' "$linux/sim.trace" >"$linux/wire.txt"
  same_file "$win/wire.txt" "$linux/wire.txt" "$tag: the traffic with the printer"
  if [ "$outcome" = ok ] || [ "$outcome" = raw ]; then
    same_file "$win/saved.job" "$linux/saved.job" "$tag: the job the printer received"
  elif [ -e "$win/saved.job" ] || [ -e "$linux/saved.job" ]; then
    fail "$tag: the printer finished a job it did not take"
  fi
  same_file "$win/summary.json" "$linux/summary.json" "$tag: jexsim's summary"
  # The files beside the job: the job rewritten with CR LF, the scratch file
  # and, for 3w models, the padded text and the 3w container that was sent.
  local listing_win listing_linux file
  listing_win="$(ls "$win_host/$folder")"
  listing_linux="$(ls "$linux_host/$folder")"
  [ "$listing_win" = "$listing_linux" ] ||
    fail "$tag: different files beside the job: $(tr '\n' ' ' <<<"$listing_win")/ $(tr '\n' ' ' <<<"$listing_linux")"
  for file in "$linux_host/$folder"/*; do
    file="$(basename "$file")"
    same_file "$win_host/$folder/$file" "$linux_host/$folder/$file" "$tag: $file"
  done
  if [ "$(model_format "$kind")" = 3w ] && { [ "$outcome" = ok ] || [ "$outcome" = raw ]; }; then
    [ -f "$linux_host/$folder/$name.3w" ] || fail "$tag: no 3w file beside the job"
    local size
    size="$(stat -c %s "$linux_host/$folder/$name.3w")"
    grep -q "\"bytes\":$size," "$linux/summary.json" || fail "$tag: the upload is not the 3w file's $size bytes"
  fi
  # The host's view: the same answers, apart from the job path and the log's
  # path inside the capability text.
  local pair
  for pair in "$win:$win_host" "$linux:$linux_host"; do
    local out="${pair%%:*}" host="${pair#*:}"
    grep -v '^JobPath ' "$out/host.out" | sed 's/^\(GetDeviceCapabilities 0x[0-9A-F]*\) [0-9]* bytes$/\1/' \
      >"$out/answers.txt"
    sed 's#<psk3dx:log>[^<]*</psk3dx:log>#<psk3dx:log/>#' "$host/capabilities.xml" >"$out/capabilities.txt"
  done
  same_file "$win/answers.txt" "$linux/answers.txt" "$tag: the host's answers"
  same_file "$win/capabilities.txt" "$linux/capabilities.txt" "$tag: the capabilities text"
  # The log, apart from time stamps, paths, the handle values of the port and
  # the lines that depend on when the replies arrived. A terminal that has
  # been hung up still opens, but then fails a read at once on Linux and lets
  # it wait out its time under Wine: the same answer, different log lines.
  [ "$outcome" = hangup ] && return 0
  log_lines "$win_host/jexserial.log" 'C:\jex-e2e\'"$tag" 'C:\windows\system32' '\\.\COM7' 'COM7' |
    steady_lines >"$win/log.txt"
  log_lines "$linux_host/jexserial.log" "$linux_host/system" "$linux_host" "$(head -n 1 "$linux/sim.out")" |
    steady_lines >"$linux/log.txt"
  same_file "$win/log.txt" "$linux/log.txt" "$tag: the log lines"
  # The pauses while a reply is awaited: any number on a model that pauses
  # (the turns they stand for are bounded, and running out of them logs
  # "Send timeout...", which the comparison above keeps), none on another.
  local delays_win delays_linux
  delays_win="$(log_lines "$win_host/jexserial.log" | delay_lines)"
  delays_linux="$(log_lines "$linux_host/jexserial.log" | delay_lines)"
  if ! model_pauses "$kind" && [ "$delays_win$delays_linux" != 00 ]; then
    fail "$tag: $kind does not pause for its replies, yet the logs hold $delays_win (Wine) and $delays_linux (Linux) pauses"
  fi
}

# check_refused HOSTOUTPUT SIMDIR LABEL: the firmware's error line ended the
# upload after the first packet; PrintFile still succeeded and the status
# reads as completed.
check_refused() {
  local out="$1" summary="$2/summary.json" label="$3" line
  for line in 'InitializePrint 0x00000000' 'PrintFile 0x00000000' 'Cleanup 0x00000000' \
              'JobStatus 0x00000000 {"Status": "Completed"}'; do
    grep -qxF "$line" "$out" || fail "$label: no line '$line' from the host"
  done
  grep -q '^GetUploadProgress 0x00000000 8192 of [0-9]*$' "$out" || fail "$label: more than the first packet went out"
  grep -q '"end":"refused"' "$summary" || fail "$label: the upload was not refused: $(cat "$summary")"
  grep -q '"packets":1,' "$summary" || fail "$label: more than one packet arrived: $(cat "$summary")"
}

# check_hangup HOSTOUTPUT SIMDIR LABEL: the terminal went away at the second
# packet; PrintFile still succeeded and the status queries report the lost
# printer.
check_hangup() {
  local out="$1" summary="$2/summary.json" label="$3" line
  for line in 'InitializePrint 0x00000000' 'PrintFile 0x00000000' 'Cleanup 0x00000000'; do
    grep -qxF "$line" "$out" || fail "$label: no line '$line' from the host"
  done
  [ "$(grep -c '^JobStatus 0x00000000 Communication error$' "$out")" = 2 ] ||
    fail "$label: the job status does not report the lost printer: $(grep '^JobStatus' "$out")"
  grep -q '"end":"hung up"' "$summary" || fail "$label: the terminal was not hung up: $(cat "$summary")"
}

# check_raw HOSTFILES SIMDIR LABEL: the bytes that arrived are the 3w file
# the library left beside the job, byte for byte.
check_raw() {
  local files="$1" summary="$2/summary.json" label="$3"
  grep -q '"end":"finished","announced":[0-9]*,"bytes":[0-9]*,"packets":[0-9]*,"format":"3w"' "$summary" ||
    fail "$label: the 3w upload did not go through: $(cat "$summary")"
  cmp -s "$2/saved.job" "$files/$folder/$name.3w" || fail "$label: the bytes on the wire are not the 3w file"
}

for run in "${all_runs[@]}"; do
  IFS='|' read -r tag kind folder name job sim_options host_options outcome <<<"$run"
  if [ -n "${JEX_E2E_RUNS:-}" ] && ! [[ " $JEX_E2E_RUNS " == *" $tag "* ]]; then continue; fi
  before=$E2E_FAILED
  E2E_FAILED=0
  E2E_SIM_KEYLESS=0
  [ "$outcome" = raw ] && E2E_SIM_KEYLESS=1
  run_windows
  case "$outcome" in
    ok)
      check_host_output "$JEX_E2E_WORK/win-$tag/host.out" "$kind" "$tag" "$name"
      check_summary "$JEX_E2E_WORK/win-$tag" "$kind" "$tag (Wine)"
      ;;
    refused) check_refused "$JEX_E2E_WORK/win-$tag/host.out" "$JEX_E2E_WORK/win-$tag" "$tag (Wine)" ;;
    raw) check_raw "$(win_files "$tag")" "$JEX_E2E_WORK/win-$tag" "$tag (Wine)" ;;
    hangup) check_hangup "$JEX_E2E_WORK/win-$tag/host.out" "$JEX_E2E_WORK/win-$tag" "$tag (Wine)" ;;
  esac
  check_capabilities "$(win_files "$tag")/capabilities.xml" "$tag"
  if [[ " $host_options " == *" --more-queries "* ]]; then
    for line in 'JobCancel 0x00000000 Done' 'GCode 0x00000000 N/A' 'Connect 0x00000000 Printer connect' \
                'NoSuchKey 0x80004005'; do
      grep -qxF "$line" "$JEX_E2E_WORK/win-$tag/host.out" || fail "$tag: no line '$line' from the host"
    done
  fi
  run_linux
  case "$outcome" in
    ok) check_summary "$(linux_files "$tag")" "$kind" "$tag (Linux)" ;;
    refused) check_refused "$(linux_files "$tag")/host.out" "$(linux_files "$tag")" "$tag (Linux)" ;;
    raw) check_raw "$(linux_files "$tag")" "$(linux_files "$tag")" "$tag (Linux)" ;;
    hangup) check_hangup "$(linux_files "$tag")/host.out" "$(linux_files "$tag")" "$tag (Linux)" ;;
  esac
  compare_runs
  if [ "$E2E_FAILED" = 0 ]; then
    say "$tag: $kind, $outcome under Wine and on Linux, same bytes on the wire ($(grep -o '"bytes":[0-9]*,"packets":[0-9]*' \
      "$JEX_E2E_WORK/win-$tag/summary.json"))"
  fi
  [ "$before" = 0 ] || E2E_FAILED=1
done
exit "$E2E_FAILED"
