#!/usr/bin/env bash
# Builds bank in Release, generates the benchmark inputs and reports, for
# each, the median over RUNS runs of bank's wall time and CPU time (threads
# make them differ), its peak resident memory, and two floors run alternately
# with it on the same file: `wc -w` (reading and splitting into words) and
# bench/floor.cpp (read(2), SIMD word boundaries, and writing as many bytes
# as bank writes), with bank's wall time over each.
#
#   bench/run.sh            full sizes (about 1.5 GB of inputs in BENCH_DATA)
#   QUICK=1 bench/run.sh    small sizes, to check that the script works
#
# Environment: RUNS (default 5), BENCH_DATA (default build-bench/data),
# BANK_ARGS (options for bank, such as -j1 for one thread). Two builds are
# compared with bench/ab.sh; bench/parallel.sh gives the parallel efficiency
# for files and pipes, which the default run reports at its end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
runs=${RUNS:-5}
data=${BENCH_DATA:-$build/data}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBANK_TESTS=OFF -DBANK_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target bank bench_gen bench_floor > /dev/null
bank=$build/bank
gen=$build/bench/bench_gen
floor=$build/bench/bench_floor
mkdir -p "$data"

if [ -n "${QUICK:-}" ]; then
  sizes=(mix:20000 wide:20000 wide16:20000 mix10:200000 million:10000)
else
  sizes=(mix:2000000 wide:2000000 wide16:2000000 mix10:20000000 million:1000000)
fi

timing_file=$data/time
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# Starting a program under the measuring wrapper would swamp the floor's few
# milliseconds: it is taken off every wall time.
measure_start_cost
echo "(wall times less $start_cost s of starting a program)"

declare -A cpu_ns rss_mib floor_ratio wc_ratio
printf '%-7s %7s %9s %7s %7s %7s %7s %7s %8s %7s %7s %8s\n' \
  input MB commands wall_s cpu_s wc_s floor_s bank/wc bank/floor ns/cmd cpu_ns peak_MiB
for entry in "${sizes[@]}"; do
  name=${entry%%:*}
  count=${entry#*:}
  file=$data/$name-$count.in
  [ -s "$file" ] || "$gen" "${name%10}" "$count" > "$file"
  # Every command word but "end" gets a balance line: that counts commands.
  out_bytes=$("$bank" < "$file" | wc -c)
  commands=$("$bank" < "$file" | grep -c '^zustatek' || true)
  bytes=$(stat -L -c %s "$file")
  : > "$data/rows"
  LC_ALL=C wc -w < "$file" > /dev/null  # warm the page cache
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086
    read -r w c m <<< "$(measure "$file" "$bank" ${BANK_ARGS:-})"
    read -r ww _ _ <<< "$(LC_ALL=C measure "$file" wc -w)"
    read -r fw _ _ <<< "$(measure "$file" "$floor" "$out_bytes")"
    echo "$w $c $m $ww $fw" >> "$data/rows"
  done
  col() { awk -v c="$1" '{ print $c }' "$data/rows" | median; }
  wall=$(col 1) cpu=$(col 2) rss=$(col 3) wc_s=$(col 4) floor_s=$(col 5)
  # Per command only where there are enough commands for it to mean much.
  read -r rw rf nspc cnspc mib <<< "$(awk -v w="$wall" -v c="$cpu" -v wc="$wc_s" -v f="$floor_s" \
    -v n="$commands" -v k="$rss" 'BEGIN {
      printf "%.2f %.1f ", (wc > 0 ? w / wc : 0), (f > 0 ? w / f : 0)
      if (n >= 1000) printf "%.1f %.1f ", w / n * 1e9, c / n * 1e9; else printf "- - "
      printf "%.1f", k / 1024 }')"
  printf '%-7s %7.1f %9d %7.3f %7.3f %7.3f %7.3f %7.2f %8.1f %7s %7s %8.1f\n' \
    "$name" "$(awk -v by="$bytes" 'BEGIN { print by / 1e6 }')" "$commands" "$wall" "$cpu" "$wc_s" \
    "$floor_s" "$rw" "$rf" "$nspc" "$cnspc" "$mib"
  cpu_ns[$name]=$cnspc
  rss_mib[$name]=$mib
  floor_ratio[$name]=$rf
  wc_ratio[$name]=$rw
done

verdict() { awk "BEGIN { exit !($1) }" && echo met || echo MISSED; }
wide_vs_mix=$(awk -v a="${cpu_ns[wide16]}" -v b="${cpu_ns[mix]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo
echo "targets:"
echo "  million accounts in one batch: ${rss_mib[million]} MiB (at most 56): $(verdict "${rss_mib[million]} <= 56")"
if [ "${BANK_ARGS:-}" != -j1 ]; then
  echo "  mix: bank/floor = ${floor_ratio[mix]} (at most 14): $(verdict "${floor_ratio[mix]} <= 14")"
  echo
  # How much of the cores the default run puts to use, for a file and for a
  # pipe (bench/parallel.sh).
  RUNS=$runs "$root/bench/parallel.sh" "$bank" "$data/mix-${sizes[0]#*:}.in" "$data/mix10-${sizes[3]#*:}.in"
  echo "(the one-thread targets: BANK_ARGS=-j1 bench/run.sh)"
  exit 0
fi
echo "  mix: bank/floor = ${floor_ratio[mix]} on one thread (at most 5): $(verdict "${floor_ratio[mix]} <= 5")"
echo "  mix: bank/wc -w = ${wc_ratio[mix]} (at most 2): $(verdict "${wc_ratio[mix]} <= 2")"
echo "  wide16: CPU ns per command over mix's = $wide_vs_mix (at most 2): $(verdict "$wide_vs_mix <= 2")"
echo "  memory: mix ${rss_mib[mix]} MiB, mix10 ${rss_mib[mix10]} MiB (at most 8), wide ${rss_mib[wide]} MiB (at most 40):" \
  "$(verdict "${rss_mib[mix]} <= 8 && ${rss_mib[mix10]} <= 8 && ${rss_mib[wide]} <= 40")"
