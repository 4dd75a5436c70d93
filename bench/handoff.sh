#!/usr/bin/env bash
# One writer fed by other threads, against the floor: bank's default run on
# FILE beside bench/floor.cpp (reads FILE, writes as many bytes from one
# buffer it keeps in its cache) and bench/handoff_floor.cpp (writes as many
# bytes from one buffer, then from buffers that 1, 4 and all-but-one
# processors' threads fill and hand over in order, as bank's segments do,
# and from one buffer again in writes 120 bytes short of 256 KiB, so that
# none starts or ends on a page),
# into a fresh file and into a pipe read by `cat > /dev/null`. The runs of
# a round alternate; each figure is the median of the rounds, and each
# ratio is over the floor's median.
#
#   bench/handoff.sh BANK BUILD_BENCH_DIR FILE
#
# Environment: RUNS (rounds, default 7).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BANK BUILD_BENCH_DIR FILE" >&2; exit 2; }
bank=$1
floor=$2/bench_floor
handoff=$2/bench_handoff_floor
file=$3
runs=${RUNS:-7}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
timing_file=$tmp/t
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

cat "$file" > /dev/null  # warm the page cache
bytes=$("$bank" -j1 < "$file" | wc -c)
many=$(($(nproc) > 2 ? $(nproc) - 1 : 1))
names=(floor hot "fed_by_1" "fed_by_4" "fed_by_$many" hot_short bank)
commands=("$floor $bytes" "$handoff $bytes 0" "$handoff $bytes 1" "$handoff $bytes 4"
          "$handoff $bytes $many" "$handoff $bytes 0 16 120" "$bank")
for ((round = 0; round < runs; round++)); do
  for sink in file pipe; do
    for i in "${!names[@]}"; do
      if [ "$sink" = file ]; then out=$tmp/out; else out=pipe; fi
      # shellcheck disable=SC2086  # each command is split into its words
      read -r wall _ _ <<< "$(OUT=$out measure "$file" ${commands[$i]})"
      echo "$wall" >> "$tmp/$sink.$i"
      rm -f "$tmp/out"
    done
  done
done
echo "$(nproc) processors; $(basename "$file"), $bytes bytes out, median of $runs rounds"
printf '%-12s %9s %8s %9s %8s\n' run file_s /floor pipe_s /floor
for i in "${!names[@]}"; do
  f=$(median < "$tmp/file.$i")
  p=$(median < "$tmp/pipe.$i")
  f0=$(median < "$tmp/file.0")
  p0=$(median < "$tmp/pipe.0")
  printf '%-12s %9.3f %8.2f %9.3f %8.2f\n' "${names[$i]}" "$f" "$(echo "$f / $f0" | bc -l)" \
    "$p" "$(echo "$p / $p0" | bc -l)"
done
