# bash completion for bank: options, numbers of jobs, files.
# Installed as share/bash-completion/completions/bank, where bash-completion
# loads it when `bank` is first completed; `source` it to try it alone.

_bank() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # After "--" every word is a file.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
    fi
  done

  # A number of jobs: -j N, --jobs N, --jobs=N (bash splits the last at "=").
  local jobs=false
  case $prev in
    -j | --jobs) jobs=true ;;
    =) ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --jobs ]] && jobs=true ;;
  esac
  if [[ $cur == = && $prev == --jobs ]]; then
    jobs=true
    cur=
  fi
  if $jobs; then
    local cores
    cores=$(nproc 2>/dev/null) || cores=1
    # 0 is the default, as the manual says.
    mapfile -t COMPREPLY < <(compgen -W "$(seq 0 "$cores")" -- "$cur")
    return 0
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-j --jobs= --warn --strict --progress --size= --plan= --range= --report= --join= -h --help --version --' -- "$cur")
    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
  fi

  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _bank bank
