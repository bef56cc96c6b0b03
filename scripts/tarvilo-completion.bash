# bash completion for tarvilo: commands, each command's options, colour spaces and levels.
_tarvilo() {
  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
  local command="" word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in
      info|play|show|thumbs|register|configure|registry) command=$word; break ;;
    esac
  done
  case $previous in
    -v|--verbosity) COMPREPLY=($(compgen -W "quiet error info debug" -- "$current")); return ;;
    --video-format) COMPREPLY=($(compgen -W "YUY2 YV12 RGB24 RGB32 RGB565 RGB555 y4m png raw" -- "$current")); return ;;
    --audio-format) COMPREPLY=($(compgen -W "wav aac amr raw" -- "$current")); return ;;
    --set) COMPREPLY=($(compgen -W "YV12 YUY2 RGB32 RGB24 RGB565 RGB555" -- "$current")); return ;;
    --start|--stop|--seek-at|--seek-to|--frames|--count|--video-track|--audio-track) return ;;
  esac
  local options="-h --help -v --verbosity --module"
  case $command in
    "") COMPREPLY=($(compgen -W "info play show thumbs register configure registry --version $options" -- "$current")); return ;;
    info) options+=" --json" ;;
    play) options+=" --video-out --video-format --bottom-up --audio-out --audio-format --start --stop --seek-at --seek-to --frames --timestamps --realtime -y -n" ;;
    show) options+=" --start --video-track --audio-track --no-sound --fullscreen --log-presentation --log-sound" ;;
    thumbs) options+=" --count" ;;
    register) options+=" --unregister" ;;
    configure) options+=" --show --set" ;;
    registry) COMPREPLY=($(compgen -W "export" -- "$current")); return ;;
  esac
  if [[ $current == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$current"))
  else
    COMPREPLY=($(compgen -f -- "$current"))
  fi
}
complete -o filenames -F _tarvilo tarvilo
