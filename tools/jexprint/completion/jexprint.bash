# Bash completion for jexprint: commands, their options, model families,
# the registered printers' port names (from `jexprint list --port-names`) and
# files and folders where an option takes one.
_jexprint() {
  local cur prev program command="" i
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  program="${COMP_WORDS[0]}"
  local commands="list setup print status cancel queue capabilities demo serve"
  local global="--help --help-all --version --library --device-tree --system-dir --host-dir --log --quiet --json"
  # The global options before the command carry over to the port lookup.
  local -a settings=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      --library|--device-tree|--system-dir|--host-dir)
        settings+=("${COMP_WORDS[i]}" "${COMP_WORDS[i+1]}")
        ((i++)) ;;
      --log) ((i++)) ;;
      -*) ;;
      *) command="${COMP_WORDS[i]}"; break ;;
    esac
  done

  case "$prev" in
    --library|--log|--template|--simulator|--job|--key-file)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --device-tree|--system-dir|--host-dir|--data|--sys-root|--spool)
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --simulate|--model)
      COMPREPLY=($(compgen -W "plain duo encoding professional plus super" -- "$cur")); return ;;
    --port)
      COMPREPLY=($(compgen -W "$("$program" "${settings[@]}" list --port-names 2>/dev/null)" -- "$cur")); return ;;
    --tty)
      COMPREPLY=($(compgen -W "$(cd /sys/class/tty 2>/dev/null && ls -d ttyACM* ttyUSB* 2>/dev/null)" -- "$cur"))
      return ;;
    --pool)
      # A pool of the running print server, when it lists them (serve takes NAME=PORT,...).
      if [[ "$command" != serve ]]; then
        COMPREPLY=($(compgen -W "$("$program" "${settings[@]}" queue --pool-names 2>/dev/null)" -- "$cur"))
      fi
      return ;;
    --timeout|--port-name|--printer|--listen|--max-upload|--probe-seconds|--history-jobs|--history-size)
      return ;;
  esac

  if [[ -z "$command" ]]; then
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "$global" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi
  local options=""
  case "$command" in
    list) options="--sys-root --port-names" ;;
    setup) options="--sys-root --tty --port-name --template --dry-run --force --log --verbose-log" ;;
    print) options="--port --pool --printer --simulate --simulator --timeout --keep-scratch --strict --force" ;;
    status|cancel) options="--port --printer" ;;
    queue) options="--port --pool" ;;
    capabilities) options="--port --printer --xml" ;;
    demo) options="--data --model --job --simulator --keep" ;;
    serve) options="--foreground --listen --spool --key-file --max-upload --probe-seconds --simulate --no-queue
      --pool --history-jobs --history-size" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "--help --help-all $options" -- "$cur"))
  elif [[ "$command" == print ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _jexprint jexprint
