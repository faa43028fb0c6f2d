# bash completion for vlt. The commands and their options are read from vlt's own help, so
# they never fall behind the program; values that name files or folders complete as paths.
_vlt() {
  local cur prev words cword
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local vlt=${COMP_WORDS[0]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    local commands
    commands=$("$vlt" --help 2>/dev/null | sed -n 's/^  \([a-z-]*\) .*/\1/p' | sort -u)
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return 0
  fi
  local command=${COMP_WORDS[1]}
  if [ "$command" = keys ] && [ "$COMP_CWORD" -eq 2 ]; then
    COMPREPLY=($(compgen -W "split -k --keys --json --help" -- "$cur"))
    return 0
  fi
  if [ "$command" = mail ] && [ "$COMP_CWORD" -eq 2 ]; then
    COMPREPLY=($(compgen -W "seal open" -- "$cur"))
    return 0
  fi
  if [ "$command" = keys ] && [ "${COMP_WORDS[2]}" = split ]; then command="keys split"; fi
  if [ "$command" = mail ]; then command="mail ${COMP_WORDS[2]}"; fi
  # An option that takes a value: its value is a path unless it is a name or a number.
  case "$prev" in
    -u|--user|-n|--name|-l|--length|-y|--year|--parts|--to|--cc|--bcc|--from|--charset)
      return 0 ;;
    -k|--keys|-d|--dir)
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0 ;;
    -*=*) ;;
    -s|--source|-o|--output)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    local options
    # shellcheck disable=SC2086
    options=$("$vlt" $command --help 2>/dev/null | grep -o -- '--[a-z-]*' | sort -u)
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _vlt vlt
