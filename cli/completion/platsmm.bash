# bash completion for platsmm: subcommands, options, engines and help
# topics, as platsmm itself lists them (platsmm __complete WORDS... CUR).
_platsmm() {
  local cur="${COMP_WORDS[COMP_CWORD]}" IFS=$'\n'
  local words=("${COMP_WORDS[@]:1:COMP_CWORD-1}")
  # shellcheck disable=SC2207
  COMPREPLY=($("${COMP_WORDS[0]}" __complete "${words[@]}" "$cur" 2>/dev/null))
}
complete -o default -F _platsmm platsmm
