#!/usr/bin/env bash
# Parallel efficiency: how much of the machine's cores the default run puts
# to use, T(-j 1) / (cores x T(default)), 1.0 being every core in full, for
# each input read as a FILE (bank FILE) and through a pipe (cat FILE | bank).
# The four runs of a round alternate, so that they share whatever the
# machine is doing; the figure is the median of the rounds' ratios. Also the
# median peak memory of the default run on each.
#
#   bench/parallel.sh BANK FILE...
#
# Environment: RUNS (rounds, default 9).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BANK FILE..." >&2; exit 2; }
bank=$1
shift
runs=${RUNS:-9}
cores=$(nproc)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

timing_file=$tmp/t
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

echo "$cores cores; efficiency = T(-j 1) / ($cores x T(default)), median of $runs rounds"
printf '%-20s %8s %8s %8s %8s %8s %8s %8s %8s\n' input file_j1 file_def file_eff file_MiB \
  pipe_j1 pipe_def pipe_eff pipe_MiB
for file in "$@"; do
  cat "$file" > /dev/null  # warm the page cache
  : > "$tmp/rows"
  for _ in $(seq "$runs"); do
    read -r a _ _ <<< "$(measure "$file" "$bank" -j1)"
    read -r b _ bm <<< "$(measure "$file" "$bank")"
    read -r c _ _ <<< "$(measure_piped "$file" "$bank" -j1)"
    read -r d _ dm <<< "$(measure_piped "$file" "$bank")"
    echo "$a $b $c $d $bm $dm" >> "$tmp/rows"
  done
  col() { awk -v c="$1" '{ print $c }' "$tmp/rows" | median; }
  eff() { awk -v x="$1" -v y="$2" -v n="$cores" '$y > 0 { print $x / (n * $y) }' "$tmp/rows" | median; }
  printf '%-20s %8.3f %8.3f %8.2f %8.1f %8.3f %8.3f %8.2f %8.1f\n' "$(basename "$file")" \
    "$(col 1)" "$(col 2)" "$(eff 1 2)" "$(awk -v k="$(col 5)" 'BEGIN { print k / 1024 }')" \
    "$(col 3)" "$(col 4)" "$(eff 3 4)" "$(awk -v k="$(col 6)" 'BEGIN { print k / 1024 }')"
done
