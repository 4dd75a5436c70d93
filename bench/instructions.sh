#!/usr/bin/env bash
# The instructions bank runs on an input, counted by callgrind: a figure
# that, unlike a time, is the same from run to run, so that a change of
# 1 % shows. The index's hash key comes from getrandom(2), and with it how
# long the probe runs are; a preloaded shim (fixed_key.c) fixes it.
#
#   bench/instructions.sh BANK FILE... [-- BANK ARGUMENTS]   (default: -j1)
#
# Prints, for each file, the instructions and their count per command (a
# balance line answers every command but "end"). OUT=FILE keeps the last
# callgrind profile, for callgrind_annotate.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BANK FILE... [-- ARGS]" >&2; exit 2; }
bank=$1
shift
files=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do files+=("$1"); shift; done
[ $# -gt 0 ] && shift
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-j1)
command -v valgrind > /dev/null || { echo "$0: needs valgrind" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"${CC:-cc}" -O2 -shared -fPIC -o "$tmp/fixed_key.so" "$(dirname "$0")/fixed_key.c"
printf '%-24s %14s %11s\n' input instructions per_command
for file in "${files[@]}"; do
  LD_PRELOAD=$tmp/fixed_key.so valgrind --tool=callgrind \
    --callgrind-out-file="${OUT:-$tmp/profile}" "$bank" "${args[@]}" < "$file" \
    > "$tmp/out" 2> "$tmp/err" || true
  count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/err")
  [ -n "$count" ] || { cat "$tmp/err" >&2; exit 1; }
  commands=$(grep -c '^zustatek' "$tmp/out" || true)
  printf '%-24s %14s %11s\n' "$(basename "$file")" "$count" "$(( count / (commands > 0 ? commands : 1) ))"
done
