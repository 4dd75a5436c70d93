#!/usr/bin/env bash
# Peak memory of bank on inputs that are large in ways that must not make it
# grow: a 100 MB word, a million batches, and a count of 2,000,000,000 with
# only three accounts behind it. Memory may follow the longest word and the
# accounts actually read, nothing else. Then the same with a reader of the
# output slower than bank writes, with threads (the default), as a file
# and through a pipe: what the threads hold for it is bounded too, on mix
# and on batches that write 27 times their input, at n and 4n.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=${BENCH_DATA:-$build/data}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBANK_TESTS=OFF -DBANK_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target bank bench_gen bench_slow_reader > /dev/null
mkdir -p "$data"
# The size of a file in MB, and the peak memory /usr/bin/time left in rss.
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN { print b / 1e6 }'; }
peak_mib() { awk 'END { print $1 / 1024 }' "$data/rss"; }

word=$data/word.in
[ -s "$word" ] || { printf '1 a1 1 create '; head -c 100000000 /dev/zero | tr '\0' w; printf ' deposit a1 1 end 0\n'; } > "$word"
batches=$data/batches.in
[ -s "$batches" ] || { (yes '1 a1 1 end' || true) | head -n 1000000; echo 0; } > "$batches"
count=$data/count.in
echo '2000000000 a1 1 b2 2 c3 3' > "$count"

printf '%-10s %10s %8s %8s %s\n' input MB status peak_MiB "standard error"
for f in word batches count; do
  file=$data/$f.in
  set +e
  /usr/bin/time -f %M -o "$data/rss" "$build/bank" < "$file" > /dev/null 2> "$data/err"
  status=$?
  set -e
  printf '%-10s %10.1f %8d %8.1f %s\n' "$f" "$(megabytes "$file")" "$status" "$(peak_mib)" \
    "$(head -c 80 "$data/err")"
done

# A reader that takes 64 KiB every 200 microseconds: 330 MB/s at most.
slow="$build/bench/bench_slow_reader 200"
[ -s "$data/loud-500.in" ] || "$build/bench/bench_gen" loud 500 > "$data/loud-500.in"
[ -s "$data/loud-2000.in" ] || "$build/bench/bench_gen" loud 2000 > "$data/loud-2000.in"
[ -s "$data/mix-2000000.in" ] || "$build/bench/bench_gen" mix 2000000 > "$data/mix-2000000.in"
echo
printf '%-16s %10s %12s %12s\n' "slow reader" MB file_MiB pipe_MiB
for f in mix-2000000 loud-500 loud-2000; do
  file=$data/$f.in
  /usr/bin/time -f %M -o "$data/rss" "$build/bank" "$file" | $slow
  as_file=$(peak_mib)
  # shellcheck disable=SC2002  # a pipe, not the file: the threads read it in order
  cat "$file" | /usr/bin/time -f %M -o "$data/rss" "$build/bank" | $slow
  as_pipe=$(peak_mib)
  printf '%-16s %10.1f %12.1f %12.1f\n' "$f" "$(megabytes "$file")" "$as_file" "$as_pipe"
done
