#!/usr/bin/env bash
# Peak memory of bank on inputs that are large in ways that must not make it
# grow: a 100 MB word, a million batches, and a count of 2,000,000,000 with
# only three accounts behind it. Memory may follow the longest word and the
# accounts actually read, nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=${BENCH_DATA:-$build/data}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBANK_TESTS=OFF -DBANK_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target bank > /dev/null
mkdir -p "$data"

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
  printf '%-10s %10.1f %8d %8.1f %s\n' "$f" "$(awk -v b="$(stat -c %s "$file")" 'BEGIN { print b / 1e6 }')" \
    "$status" "$(awk 'END { print $1 / 1024 }' "$data/rss")" "$(head -c 80 "$data/err")"
done
