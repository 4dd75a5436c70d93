#!/usr/bin/env bash
# What two cores can give on this machine, whatever bank does: a file cut in
# two at the batch boundary nearest its middle, each half run by its own
# `bank -j 1` at the same time, against one `bank -j 1` on the whole file;
# and the same through pipes (`cat HALF | bank -j 1`, two at once, against
# `cat FILE | bank -j 1`). The ratio T(whole) / (2 x T(halves at once)) is
# the parallel efficiency of two processes that share nothing; those of
# bench/parallel.sh for the default run are to be read against it. Rounds
# alternate; medians.
#
#   bench/halves.sh BANK FILE...
#
# The cut is after the first line "end" past the middle, which is a batch's
# end in the inputs bench_gen writes. Environment: RUNS (default 9).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BANK FILE..." >&2; exit 2; }
bank=$1
shift
runs=${RUNS:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

timing_file=$tmp/t
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

# Both halves at once, each on the standard input of its own COMMAND...:
# the seconds that took. What bank exits with is not measured.
halves_at_once() {
  local start end
  start=$(now)
  "$@" < "$tmp/a" > /dev/null 2>&1 &
  "$@" < "$tmp/b" > /dev/null 2>&1 || true
  wait || true
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

printf '%-20s %8s %8s %8s %8s %8s %8s\n' input whole halves eff pipe_whole pipe_halves pipe_eff
for file in "$@"; do
  size=$(stat -L -c %s "$file")
  half=$((size / 2))
  # From the first whole line past the middle. grep and head stop early:
  # tail may then die of SIGPIPE.
  half=$((half + $(tail -c +$((half + 1)) "$file" | head -n 1 | wc -c || true)))
  at=$(tail -c +$((half + 1)) "$file" | grep -b -m1 -x end | cut -d: -f1 || true)
  [ -n "$at" ] || { echo "$file: no line \"end\" past the middle" >&2; exit 1; }
  cut=$((half + at + 4))
  head -c "$cut" "$file" > "$tmp/a"
  tail -c +$((cut + 1)) "$file" > "$tmp/b"
  : > "$tmp/rows"
  for _ in $(seq "$runs"); do
    read -r w _ _ <<< "$(measure "$file" "$bank" -j1)"
    h=$(halves_at_once "$bank" -j1)
    read -r pw _ _ <<< "$(measure_piped "$file" "$bank" -j1)"
    # shellcheck disable=SC2016  # the inner shell expands them
    ph=$(halves_at_once sh -c 'cat | "$0" "$@"' "$bank" -j1)
    echo "$w $h $pw $ph" >> "$tmp/rows"
  done
  col() { awk -v c="$1" '{ print $c }' "$tmp/rows" | median; }
  eff() { awk -v x="$1" -v y="$2" '$y > 0 { print $x / (2 * $y) }' "$tmp/rows" | median; }
  printf '%-20s %8.3f %8.3f %8.2f %8.3f %8.3f %8.2f\n' "$(basename "$file")" "$(col 1)" "$(col 2)" \
    "$(eff 1 2)" "$(col 3)" "$(col 4)" "$(eff 3 4)"
done
