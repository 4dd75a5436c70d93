#!/usr/bin/env bash
# Builds bank in Release, generates the benchmark inputs and reports, for
# each, commands per second, megabytes per second, nanoseconds per command
# and peak resident memory, each the median of RUNS runs. Every run of bank
# alternates with a run of `wc -w` on the same file (the floor: reading and
# splitting it into words), and the ratio of the two medians is printed.
#
#   bench/run.sh            full sizes (about 1.2 GB of inputs in BENCH_DATA)
#   QUICK=1 bench/run.sh    small sizes, to check that the script works
#
# Environment: RUNS (default 5), BENCH_DATA (default build-bench/data),
# BANK_ARGS (options for bank, such as -j1 for one thread).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
runs=${RUNS:-5}
data=${BENCH_DATA:-$build/data}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBANK_TESTS=OFF -DBANK_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target bank bench_gen > /dev/null
bank=$build/bank
gen=$build/bench/bench_gen
mkdir -p "$data"

if [ -n "${QUICK:-}" ]; then
  sizes=(mix:20000 wide:20000 mix10:200000)
else
  sizes=(mix:2000000 wide:2000000 mix10:20000000)
fi

now() { echo "${EPOCHREALTIME/,/.}"; }

# Prints "SECONDS PEAK_KIB" for one run of a command on a file.
measure() {
  local file=$1
  shift
  local start end
  start=$(now)
  /usr/bin/time -f %M -o "$data/rss" "$@" < "$file" > /dev/null
  end=$(now)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') $(tail -n 1 "$data/rss")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A ns_per_command rss_mib ratio
printf '%-6s %8s %10s %8s %8s %8s %9s %8s %8s %9s\n' input MB commands bank_s wc_s bank/wc Mcmd/s MB/s ns/cmd peak_MiB
for entry in "${sizes[@]}"; do
  name=${entry%%:*}
  count=${entry#*:}
  file=$data/$name-$count.in
  if [ ! -s "$file" ]; then
    case $name in
      wide) "$gen" wide "$count" > "$file" ;;
      *) "$gen" mix "$count" > "$file" ;;
    esac
  fi
  # Every command word but "end" gets a balance line: that counts commands.
  commands=$("$bank" < "$file" | grep -c '^zustatek')
  bytes=$(stat -c %s "$file")
  : > "$data/bank.times"
  : > "$data/wc.times"
  : > "$data/bank.rss"
  LC_ALL=C wc -w < "$file" > /dev/null  # warm the page cache
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086
    read -r t m <<< "$(measure "$file" "$bank" ${BANK_ARGS:-})"
    echo "$t" >> "$data/bank.times"
    echo "$m" >> "$data/bank.rss"
    read -r t _ <<< "$(LC_ALL=C measure "$file" wc -w)"
    echo "$t" >> "$data/wc.times"
  done
  bank_s=$(median < "$data/bank.times")
  wc_s=$(median < "$data/wc.times")
  rss=$(median < "$data/bank.rss")
  read -r r mcps mbps nspc mib <<< "$(awk -v b="$bank_s" -v w="$wc_s" -v c="$commands" -v by="$bytes" -v k="$rss" \
    'BEGIN { printf "%.2f %.2f %.1f %.1f %.1f", b / w, c / b / 1e6, by / b / 1e6, b / c * 1e9, k / 1024 }')"
  printf '%-6s %8.1f %10d %8.3f %8.3f %8.2f %9.2f %8.1f %8.1f %9.1f\n' \
    "$name" "$(awk -v by="$bytes" 'BEGIN { print by / 1e6 }')" "$commands" "$bank_s" "$wc_s" "$r" "$mcps" "$mbps" "$nspc" "$mib"
  ns_per_command[$name]=$nspc
  rss_mib[$name]=$mib
  ratio[$name]=$r
done

verdict() { awk "BEGIN { exit !($1) }" && echo met || echo MISSED; }
wide_vs_mix=$(awk -v a="${ns_per_command[wide]}" -v b="${ns_per_command[mix]}" 'BEGIN { printf "%.2f", a / b }')
echo
if [ "${BANK_ARGS:-}" != -j1 ]; then
  echo "(the targets are for one thread: BANK_ARGS=-j1 bench/run.sh checks them)"
  exit 0
fi
echo "targets (one thread):"
echo "  mix: bank/wc -w = ${ratio[mix]} (at most 2): $(verdict "${ratio[mix]} <= 2")"
echo "  wide: ns per command, wide/mix = $wide_vs_mix (at most 2): $(verdict "$wide_vs_mix <= 2")"
echo "  memory: mix ${rss_mib[mix]} MiB, mix10 ${rss_mib[mix10]} MiB (at most 8), wide ${rss_mib[wide]} MiB (at most 40):" \
  "$(verdict "${rss_mib[mix]} <= 8 && ${rss_mib[mix10]} <= 8 && ${rss_mib[wide]} <= 40")"
