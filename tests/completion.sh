#!/usr/bin/env bash
# The bash completion as bash runs it: options, numbers of jobs in each form
# of -j, and files, also files that look like options after "--".
set -u
completion=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
touch worked.in words.txt -- -x
fail=0
# shellcheck source=/dev/null
source "$completion"

complete_words() {  # WORD... (the last is the one completed): the candidates, sorted
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _bank
  [ ${#COMPREPLY[@]} = 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

check() {  # NAME EXPECTED -- WORD...
  local name=$1 want=$2
  shift 3
  local got
  got=$(complete_words "$@")
  if [ "$got" != "$want" ]; then
    echo "$name: got '$got', expected '$want'"
    fail=1
  fi
}

# The numbers offered are those of the processors this test may run on, as
# for bank itself: the expectations follow from what nproc says here.
cores=$(nproc)
numbers=$(seq 0 "$cores" | sort | tr '\n' ' ')  # 0: the default
begun_with_1=$(seq 1 "$cores" | grep '^1' | sort | tr '\n' ' ')
check "long options" "-- --help --jobs= --join= --plan= --progress --range= --report= --size= --strict --version --warn " -- bank --
check "a prefix" "--jobs= " -- bank --job
check "a prefix of --strict" "--strict " -- bank --st
check "short options" "-- --help --jobs= --join= --plan= --progress --range= --report= --size= --strict --version --warn -h -j " -- bank -
check "jobs after -j" "$numbers" -- bank -j ""
check "jobs after --jobs" "$numbers" -- bank --jobs ""
check "jobs after --jobs=" "$numbers" -- bank --jobs =
check "a job number begun" "$begun_with_1" -- bank --jobs = 1
check "a job number begun after -j" "$begun_with_1" -- bank -j 1
check "a job number past the processors" "" -- bank -j "$((cores + 1))"
check "files" "words.txt worked.in " -- bank w
check "files after options" "worked.in " -- bank -j 2 work
check "files that look like options after --" "-x " -- bank -- -x
check "unknown text" "" -- bank zzz
exit $fail
