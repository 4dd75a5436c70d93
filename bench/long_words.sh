#!/usr/bin/env bash
# Long words on threads against one thread: for each shape of `gen long`
# (words of a few MiB in every batch, or a long run of spaces), the default
# run's wall and CPU time over `-j 1`'s, run alternately on the same file,
# named on the command line (file), redirected to standard input (stdin),
# or fed through a pipe by cat (pipe, whose CPU time includes cat's); the
# calls to mremap(2) of one run of each, and the median of their minor
# page faults and peak memory. The threads should cost no more than one
# thread does: their buffers are not grown again for every segment.
#
#   bench/long_words.sh [BANK]
#
# Environment: RUNS (default 5), SHAPES (default "unknown:5 account:5
# names:5 transfer:3 spaces:5", each SHAPE:MIB), SIZES (the inputs' MB,
# default "200 800": n and 4n), MODES (default "file stdin"; pipe too),
# BENCH_DATA (default build-bench/data).
# Without BANK, bank is built in build-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=${BENCH_DATA:-$build/data}
runs=${RUNS:-5}
shapes=${SHAPES:-unknown:5 account:5 names:5 transfer:3 spaces:5}
sizes=${SIZES:-200 800}
modes=${MODES:-file stdin}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBANK_TESTS=OFF -DBANK_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target bank bench_gen > /dev/null
bank=${1:-$build/bank}
gen=$build/bench/bench_gen
mkdir -p "$data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
timing_file=$tmp/t
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
command -v strace > /dev/null || echo "(no strace: mremap calls not counted)"

# One run's "WALL CPU PEAK_KIB MINOR_FAULTS": MODE file names FILE, stdin
# redirects it, pipe feeds it through cat.
run() {
  local mode=$1 file=$2
  shift 2
  if [ "$mode" = file ]; then
    read -r w c _ <<< "$(measure /dev/null "$bank" "$@" "$file")"
  elif [ "$mode" = pipe ]; then
    read -r w c _ <<< "$(measure_piped "$file" "$bank" "$@")"
  else
    read -r w c _ <<< "$(measure "$file" "$bank" "$@")"
  fi
  echo "$w $c $(awk '{ print $3, $4 }' "$timing_file")"
}
# The calls to mremap(2) of one run, all threads.
remaps() {
  local mode=$1 file=$2
  shift 2
  command -v strace > /dev/null || { echo -; return; }
  if [ "$mode" = file ]; then
    strace -f -qq -c -e trace=mremap -o "$tmp/st" "$bank" "$@" "$file" > /dev/null 2>&1 || true
  elif [ "$mode" = pipe ]; then
    # shellcheck disable=SC2002  # a pipe, not the file
    cat "$file" | strace -f -qq -c -e trace=mremap -o "$tmp/st" "$bank" "$@" > /dev/null 2>&1 || true
  else
    strace -f -qq -c -e trace=mremap -o "$tmp/st" "$bank" "$@" < "$file" > /dev/null 2>&1 || true
  fi
  awk '$NF == "mremap" { n = $(NF - 1) } END { print n + 0 }' "$tmp/st"
}

echo "$(nproc) processors, median of $runs pairs; ratios are the default run's over -j 1's"
printf '%-22s %-5s %7s %7s %7s %7s %7s %7s %8s %8s %8s %8s\n' input mode j1_wall wall_x \
  j1_cpu cpu_x j1_remap remap j1_faults faults j1_MiB MiB
for size in $sizes; do
  for entry in $shapes; do
    shape=${entry%%:*}
    mib=${entry#*:}
    file=$data/long-$shape-$mib-$size.in
    [ -s "$file" ] || "$gen" long "$shape" "$mib" "$size" > "$file"
    cat "$file" > /dev/null  # warm the page cache
    # Both give the same output, or the figures mean nothing.
    cmp -s <("$bank" -j1 < "$file") <("$bank" < "$file") ||
      { echo "$0: $file: the threads' output differs from one thread's" >&2; exit 1; }
    for mode in $modes; do
      : > "$tmp/rows"
      for _ in $(seq "$runs"); do
        echo "$(run "$mode" "$file" -j1) $(run "$mode" "$file")" >> "$tmp/rows"
      done
      col() { awk -v c="$1" '{ print $c }' "$tmp/rows" | median; }
      ratio() { awk -v x="$1" -v y="$2" '$x > 0 { print $y / $x }' "$tmp/rows" | median; }
      printf '%-22s %-5s %7.3f %7.2f %7.3f %7.2f %7s %7s %8d %8d %8.1f %8.1f\n' \
        "$(basename "$file" .in)" "$mode" "$(col 1)" "$(ratio 1 5)" "$(col 2)" "$(ratio 2 6)" \
        "$(remaps "$mode" "$file" -j1)" "$(remaps "$mode" "$file")" "$(col 4)" "$(col 8)" \
        "$(awk -v k="$(col 3)" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="$(col 7)" 'BEGIN { print k / 1024 }')"
    done
  done
done
