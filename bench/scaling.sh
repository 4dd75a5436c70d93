#!/usr/bin/env bash
# The scaling curve: for jobs 1, 2, 4, ... up to the processors this
# process may use (and that number itself), the wall time of `bank -j N`
# on a FILE written to /dev/null, to a regular file, into a pipe read by
# `cat > /dev/null`, and with the FILE fed through a pipe (`cat FILE |
# bank -j N > /dev/null`), beside the floor (bench/floor.cpp writing as
# many bytes to /dev/null, to a file and into the pipe), with the peak
# memory of each run on a FILE. The runs of a round alternate, so that they share
# whatever the machine is doing; each figure is the median of the rounds.
# Speedup is T(-j 1) / T(-j N) on the FILE to /dev/null.
#
#   bench/scaling.sh BANK FLOOR FILE
#
# Environment: RUNS (rounds, default 5); JOBS (the list, default as above).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BANK FLOOR FILE" >&2; exit 2; }
bank=$1
floor=$2
file=$3
runs=${RUNS:-5}
cores=$(nproc)
if [ -n "${JOBS:-}" ]; then
  read -r -a jobs <<< "$JOBS"
else
  jobs=()
  for ((j = 1; j < cores; j *= 2)); do jobs+=("$j"); done
  jobs+=("$cores")
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
timing_file=$tmp/t
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

cat "$file" > /dev/null  # warm the page cache
out_bytes=$("$bank" -j1 < "$file" | wc -c)
# One run's wall time and peak KiB: STDOUT TARGET ("null", "file", or
# "pipe": read by cat), then the command.
timed() {
  local target=$1 start end
  shift
  local to=/dev/null
  [ "$target" = file ] && to=$tmp/out
  start=$(now)
  if [ "$target" = pipe ]; then
    "$measure_tool" "$timing_file" "$@" < "$file" 2> /dev/null | cat > /dev/null || true
  else
    "$measure_tool" "$timing_file" "$@" < "$file" > "$to" 2> /dev/null || true
  fi
  end=$(now)
  awk -v a="$start" -v b="$end" '{ printf "%.6f %s\n", b - a, $3 }' "$timing_file"
  rm -f "$tmp/out"
}
for ((round = 0; round < runs; round++)); do
  for j in "${jobs[@]}"; do
    echo "$j $(timed null "$bank" -j "$j") $(timed file "$bank" -j "$j") \
$(timed null sh -c 'cat | "$0" "$@"' "$bank" -j "$j") $(timed pipe "$bank" -j "$j")" >> "$tmp/rows"
  done
  echo "$(timed null "$floor" "$out_bytes") $(timed file "$floor" "$out_bytes") \
$(timed pipe "$floor" "$out_bytes")" >> "$tmp/floor"
done
col() { awk -v j="$1" -v c="$2" '$1 == j { print $c }' "$tmp/rows" | median; }
fnull=$(awk '{ print $1 }' "$tmp/floor" | median)
ffile=$(awk '{ print $3 }' "$tmp/floor" | median)
fpipe=$(awk '{ print $5 }' "$tmp/floor" | median)
one=$(col "${jobs[0]}" 2)
echo "$cores processors; $(basename "$file"), median of $runs rounds;" \
  "floor: /dev/null $fnull s, file $ffile s, into a pipe $fpipe s"
echo "in_pipe: the FILE fed through a pipe; out_pipe: the output read through a pipe by cat"
printf '%5s %9s %8s %9s %9s %9s %9s %9s %9s %9s\n' jobs null_s speedup null_MiB file_s file/floor \
  in_pipe_s in_MiB out_pipe_s out/floor
for j in "${jobs[@]}"; do
  n=$(col "$j" 2)
  printf '%5s %9.3f %8.2f %9.1f %9.3f %9.2f %9.3f %9.1f %9.3f %9.2f\n' "$j" "$n" \
    "$(awk -v a="$one" -v b="$n" 'BEGIN { print a / b }')" \
    "$(awk -v k="$(col "$j" 3)" 'BEGIN { print k / 1024 }')" \
    "$(col "$j" 4)" "$(awk -v a="$(col "$j" 4)" -v b="$ffile" 'BEGIN { print a / b }')" \
    "$(col "$j" 6)" "$(awk -v k="$(col "$j" 7)" 'BEGIN { print k / 1024 }')" \
    "$(col "$j" 8)" "$(awk -v a="$(col "$j" 8)" -v b="$fpipe" 'BEGIN { print a / b }')"
done
