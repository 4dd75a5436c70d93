#!/usr/bin/env bash
# --warn and --strict on the real binary: a word in command position that is
# no command is warned of where it stands, once for it and the words after
# it on its line that are none either, in input order, and summed up at the
# end; or it ends the run;
# the same standard error, output and status for every number of jobs, on a
# file and on a pipe, with typos early, at the cuts between threads' parts
# and in the last command.
set -u
bank=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

say() { echo "$*"; fail=1; }

# The words, as a user sees them.
printf '1\na1 5\ndepost a1 5\nend\n0\n' > "$tmp/small"
out=$(timeout 60 "$bank" --warn "$tmp/small" 2> "$tmp/err"); status=$?
[ "$status" = 0 ] || say "--warn: status $status"
[ "$out" = $'zustatek 5.000000\nzustatek 5.000000\nzustatek 5.000000\nend\n\ngoodbye' ] || say "--warn: output $out"
expected="bank: $tmp/small:3:1: warning: unknown command \"depost\", followed by 2 more unknown words
bank: warning: 3 unknown command words on 1 line"
[ "$(cat "$tmp/err")" = "$expected" ] || say "--warn: standard error $(cat "$tmp/err")"
# Driven a line at a time: the answers to a mistyped line come when the
# line does, not when the next one does.
coproc driven { timeout 60 "$bank" --warn 2> "$tmp/err"; }
pid=$driven_PID to=${driven[1]} from=${driven[0]}
printf '1\na1 5\ndepost a1 5\n' >&"$to"
answers=()
for _ in 1 2 3; do
  IFS= read -r -t 20 line <&"$from" || break
  answers+=("$line")
done
[ "${answers[*]-}" = "zustatek 5.000000 zustatek 5.000000 zustatek 5.000000" ] ||
  say "--warn, a line at a time: the answers to the mistyped line were ${answers[*]-none}"
printf 'end\n0\n' >&"$to"
exec {to}>&-
cat <&"$from" > /dev/null
wait "$pid" || say "--warn, a line at a time: status $?"
[ "$(cat "$tmp/err")" = "${expected//$tmp\/small/-}" ] || say "--warn, a line at a time: standard error $(cat "$tmp/err")"
for args in "--strict" "--warn --strict" "--strict --warn"; do
  # shellcheck disable=SC2086
  out=$(timeout 60 "$bank" $args < "$tmp/small" 2> "$tmp/err"); status=$?
  [ "$status" = 1 ] || say "$args: status $status"
  [ -z "$out" ] || say "$args: output $out"
  [ "$(cat "$tmp/err")" = 'bank: -:3:1: unknown command "depost"' ] || say "$args: standard error $(cat "$tmp/err")"
done

# Large enough for threads, as a file and through a pipe: typos in the
# first batch, just past each MiB and 512 KiB, and in the last command.
awk 'BEGIN {
  unit = "2 a1 5 b2 3\ndeposit a1 1 transfer a1 b2 2\nwithdraw b2 1\nend\n"
  while (size < 12 * 1048576) {
    u = unit
    if (n == 0 || (next_cut > 0 && size >= next_cut)) { sub("deposit", "dxposit", u); next_cut += 524288 }
    if (next_cut == 0) next_cut = 524288
    printf "%s", u; size += length(u); n++
  }
  printf "1 a1 1\ndeposit a1 1\nwithdrax a1 1\nend\n0\n"
}' > "$tmp/big"
for check in --warn --strict; do
  timeout 120 "$bank" -j 1 $check "$tmp/big" > "$tmp/out1" 2> "$tmp/err1"; echo $? > "$tmp/status1"
  for run in "file" "pipe"; do
    for jobs in 2 default; do
      args=$check
      [ "$jobs" = default ] || args="$args -j $jobs"
      if [ "$run" = file ]; then
        # shellcheck disable=SC2086
        timeout 120 "$bank" $args "$tmp/big" > "$tmp/out" 2> "$tmp/err"; status=$?
        sed "s|^bank: $tmp/big:|bank: F:|" "$tmp/err" > "$tmp/err.n"
      else
        # shellcheck disable=SC2086
        timeout 120 "$bank" $args < "$tmp/big" > "$tmp/out" 2> "$tmp/err"; status=$?
        sed "s|^bank: -:|bank: F:|" "$tmp/err" > "$tmp/err.n"
      fi
      sed "s|^bank: $tmp/big:|bank: F:|" "$tmp/err1" > "$tmp/err1.n"
      [ "$status" = "$(cat "$tmp/status1")" ] || say "$check, $run, -j $jobs: status $status"
      cmp -s "$tmp/out" "$tmp/out1" || say "$check, $run, -j $jobs: the output differs from one thread's"
      cmp -s "$tmp/err.n" "$tmp/err1.n" || say "$check, $run, -j $jobs: standard error differs: $(diff "$tmp/err1.n" "$tmp/err.n" | head -5)"
    done
  done
done
# What one thread said: a warning for every typo, the last one included.
typos=$(grep -c -e dxposit -e withdrax "$tmp/big")
timeout 120 "$bank" -j 1 --warn "$tmp/big" 2> "$tmp/err1" > /dev/null
[ "$(grep -c -e 'unknown command "dxposit", followed by 2' -e 'unknown command "withdrax", followed by 2' "$tmp/err1")" = "$typos" ] ||
  say "--warn: $typos typos, warned of $(grep -c 'unknown command' "$tmp/err1")"
# Each typo is a line of three words that are no command.
[ "$(tail -n 1 "$tmp/err1")" = "bank: warning: $((typos * 3)) unknown command words on $typos lines" ] ||
  say "--warn: $typos typos, summed up as $(tail -n 1 "$tmp/err1")"
exit $fail
