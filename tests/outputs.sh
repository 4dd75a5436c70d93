#!/usr/bin/env bash
# Standard output as a regular file, on threads: what the file holds, and
# where its offset is left, are what one writer gives, so that what writes
# after bank (another bank, echo) goes on where bank ended; `>>` appends; a
# fault leaves the lines before it.
set -u
bank=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
say() { echo "$*"; fail=1; }

# 6 MiB: enough for threads.
awk 'BEGIN { while (size < 6 * 1048576) { u = "2 a1 5\nb2 7\ndeposit a1 1.5\ntransfer a1 b2 2\ncreate c" n++ "\nend\n"; printf "%s", u; size += length(u) } }' > "$tmp/a"
sed 's/deposit a1 1.5/deposit a1 2.5/' "$tmp/a" > "$tmp/b"
for f in a b; do timeout 60 "$bank" -j 1 "$tmp/$f" > "$tmp/$f.one"; done
for jobs in 2 default; do
  args=()
  [ "$jobs" = default ] || args=(-j "$jobs")
  timeout 60 "$bank" "${args[@]}" "$tmp/a" > "$tmp/out"
  cmp -s "$tmp/out" "$tmp/a.one" || say "-j $jobs: the file differs from one thread's output"
  { timeout 60 "$bank" "${args[@]}" "$tmp/a"; timeout 60 "$bank" "${args[@]}" "$tmp/b"; } > "$tmp/out"
  cat "$tmp/a.one" "$tmp/b.one" | cmp -s - "$tmp/out" || say "-j $jobs: two runs into one file"
  (timeout 60 "$bank" "${args[@]}" "$tmp/a"; echo x) > "$tmp/out"
  { cat "$tmp/a.one"; echo x; } | cmp -s - "$tmp/out" || say "-j $jobs: a line written after the run"
  echo before > "$tmp/out"
  timeout 60 "$bank" "${args[@]}" "$tmp/a" >> "$tmp/out"
  { echo before; cat "$tmp/a.one"; } | cmp -s - "$tmp/out" || say "-j $jobs: appended with >>"
  # Written over a longer file: what lies past the output stays, as with
  # one writer that does not truncate (1<>).
  head -c 20000000 /dev/zero | tr '\0' z > "$tmp/out"
  timeout 60 "$bank" "${args[@]}" "$tmp/a" 1<> "$tmp/out"
  { cat "$tmp/a.one"; head -c $((20000000 - $(stat -c %s "$tmp/a.one"))) /dev/zero | tr '\0' z; } |
    cmp -s - "$tmp/out" || say "-j $jobs: written over a longer file"
  # A fault in the middle: the lines before it, nothing after.
  awk 'NR >= 100000 && !done && /deposit/ { sub("1.5", "x"); done = 1 } { print }' "$tmp/a" > "$tmp/bad"
  timeout 60 "$bank" -j 1 "$tmp/bad" > "$tmp/bad.one" 2> "$tmp/err.one"; one=$?
  timeout 60 "$bank" "${args[@]}" "$tmp/bad" > "$tmp/out" 2> "$tmp/err"; many=$?
  [ "$one" = 1 ] && [ "$many" = 1 ] || say "-j $jobs: bad input: status $many, one thread $one"
  cmp -s "$tmp/out" "$tmp/bad.one" || say "-j $jobs: bad input: the file differs from one thread's"
  cmp -s "$tmp/err" "$tmp/err.one" || say "-j $jobs: bad input: $(cat "$tmp/err")"
done
exit $fail
