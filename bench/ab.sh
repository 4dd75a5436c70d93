#!/usr/bin/env bash
# A/B: runs two builds of bank alternately on the same inputs and prints,
# for each input, the median wall and CPU time of each and the median of the
# per-pair ratios B/A. Alternating runs share whatever the machine is doing,
# so the ratio holds where the absolute figures drift.
#
#   bench/ab.sh BANK_A BANK_B FILE... [-- BANK ARGUMENTS]
#
# Environment: RUNS (default 7); PIPE=1 feeds each run through a pipe,
# `cat FILE | bank` (its CPU time then includes cat's); OUT=PATH writes the
# output to that regular file instead of /dev/null, and OUT=pipe into a pipe
# that `cat > /dev/null` reads.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 BANK_A BANK_B FILE... [-- ARGS]" >&2; exit 2; }
a=$1
b=$2
shift 2
files=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do files+=("$1"); shift; done
[ $# -gt 0 ] && shift
args=("$@")
runs=${RUNS:-7}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

timing_file=$tmp/t
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

# One run of a build on a file, read as a file or through a pipe.
run() {
  if [ -n "${PIPE:-}" ]; then
    measure_piped "$@"
  else
    measure "$@"
  fi
}

printf '%-24s %9s %9s %9s %9s %8s %8s\n' input A_wall B_wall A_cpu B_cpu wall_B/A cpu_B/A
for file in "${files[@]}"; do
  cat "$file" > /dev/null  # warm the page cache
  : > "$tmp/rows"
  for _ in $(seq "$runs"); do
    read -r aw ac _ <<< "$(run "$file" "$a" "${args[@]}")"
    read -r bw bc _ <<< "$(run "$file" "$b" "${args[@]}")"
    echo "$aw $bw $ac $bc" >> "$tmp/rows"
  done
  col() { awk -v c="$1" '{ print $c }' "$tmp/rows" | median; }
  ratio() { awk -v x="$1" -v y="$2" '$x > 0 { print $y / $x }' "$tmp/rows" | median; }
  printf '%-24s %9.3f %9.3f %9.3f %9.3f %8.3f %8.3f\n' "$(basename "$file")" \
    "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(ratio 1 2)" "$(ratio 3 4)"
done
