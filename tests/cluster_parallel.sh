#!/usr/bin/env bash
# cluster_parallel.sh BANK: README's recipe for running across machines,
# through GNU parallel's remote path as it runs over ssh: a plan, its
# ranges run by `parallel -S 2/h1,2/h2` with ssh_standin.sh in place of
# ssh (each "host" a login of its own, its home a directory of its own,
# the ranges' answers and reports in a directory both see), then the
# join. The join writes what `bank -j 1` writes on the same FILEs
# (standard output byte for byte, the message, the status) on a clean
# input, on one with a malformed amount in a middle range, on one whose
# closing 0 is in a middle range with input after it that would be bad to
# read, and on several FILEs cut anywhere. The jobs must have gone through
# the stand-in, to both hosts, and on the clean inputs the ranges alone
# must have written the whole answer.
set -u
if ! parallel --version 2> /dev/null | grep -q '^GNU parallel'; then
  echo "GNU parallel is not installed: skipping the run across machines through it"
  exit 77
fi
bank=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
mkdir shared homes parallel-home remote-tmp
cp "$here/ssh_standin.sh" ssh && chmod +x ssh
# Nothing of the user's: no configuration, no options from the
# environment, GNU parallel's own files and every temporary file in here.
unset PARALLEL
export PARALLEL_HOME=$tmp/parallel-home PARALLEL_REMOTE_TMPDIR=$tmp/remote-tmp TMPDIR=$tmp/remote-tmp
export STANDIN_HOMES=$tmp/homes
fail=0
say() { echo "$*"; fail=1; }

# The inputs, each about 3 MB: batches of one to four accounts and up to
# twenty commands, with amounts in cents, words that are no command, and
# "end" now and then on the line before. clean ends with 0; fault has a
# batch with a malformed amount half way; zero has its closing 0 half way,
# then more batches, a malformed amount and a batch with no end. Half way's
# offset goes to NAME.at.
cd shared || exit 1
awk -v size=3000000 'BEGIN {
  srand(11)
  split("deposit withdraw transfer create balance", verbs, " ")
  n = 0
  while (n < size) {
    accounts = 1 + int(rand() * 4)
    batch = accounts "\n"
    for (j = 0; j < accounts; j++) {
      name[j] = "u" b "x" j int(rand() * 3)
      batch = batch name[j] " " int(rand() * 1000) "." int(rand() * 100) "\n"
    }
    commands = int(rand() * 21)
    for (c = 0; c < commands; c++) {
      verb = verbs[1 + int(rand() * 5)]
      x = name[int(rand() * accounts)]; y = name[int(rand() * accounts)]
      amount = int(rand() * 400) "." int(rand() * 100)
      if (verb == "transfer") line = verb " " x " " y " " amount
      else if (verb == "create") line = verb " u" b "n" int(rand() * 9)
      else if (verb == "balance") line = verb
      else line = verb " " x " " amount
      batch = batch line (c == commands - 1 && b % 5 == 0 ? " " : "\n")
    }
    batch = batch "end\n"
    b++
    if (!half && n >= size / 2) {
      half = 1
      printf "%s", "1\nq1 10\ndeposit q1 ten\nend\n" > "fault"
      printf "%s", "0\n" > "zero"
      print n > "fault.at"
      print n > "zero.at"
    }
    printf "%s", batch > "clean"; printf "%s", batch > "fault"; printf "%s", batch > "zero"
    n += length(batch)
  }
  printf "%s", "0\n" > "clean"; printf "%s", "0\n" > "fault"
  printf "%s", "1\nq1 10\ndeposit q1 ten\nend\n2\nr1 1\nr2 2\ntransfer r1 r2 1\n" > "zero"
}'
# Several FILEs: clean and fault, each in three pieces cut at odd offsets
# (inside words and numbers, most likely); fault's malformed amount is in
# the second piece.
for input in clean fault; do
  size=$(stat -c %s "$input")
  a=$((size / 3 + 17)) b=$((2 * size / 3 + 5))
  head -c "$a" "$input" > "$input.1"
  tail -c +$((a + 1)) "$input" | head -c $((b - a)) > "$input.2"
  tail -c +$((b + 1)) "$input" > "$input.3"
done
cd "$tmp" || exit 1

# The recipe on the FILEs given, its files named after NAME in shared/:
# NAME.out, NAME.err and the status in $joined; one run's in one.out,
# one.err and $one. The FILEs are named as the jobs see them, from shared/.
run() {  # NAME FILE...
  local name=$1 plan=$1.plan
  shift
  cd shared || exit 1
  : > "$tmp/hosts"
  timeout 60 "$bank" --plan=8 "$@" > "$plan" || say "$name: --plan=8: status $?"
  STANDIN_LOG=$tmp/hosts timeout 120 parallel --will-cite --ssh "$tmp/ssh" -S 2/h1,2/h2 \
    --workdir "$tmp/shared" --joblog "$tmp/$name.joblog" --colsep '\t' \
    "$bank" --range='{2}:{3}' --report="$plan.{1}.report" "$@" '>' "$plan.{1}.out" :::: "$plan" \
    2> "$tmp/parallel.err" || say "$name: parallel: status $?, $(head -c 300 "$tmp/parallel.err")"
  timeout 60 "$bank" --join="$plan" "$@" > "$name.out" 2> "$name.err"
  joined=$?
  timeout 60 "$bank" -j 1 "$@" > one.out 2> one.err
  one=$?
  cmp -s "$name.out" one.out || say "$name: the join's output differs from one run's: $(cmp "$name.out" one.out 2>&1)"
  cmp -s "$name.err" one.err || say "$name: the join's standard error '$(head -c 300 "$name.err")', one run's '$(head -c 300 one.err)'"
  [ "$joined" = "$one" ] || say "$name: the join's status $joined, one run's $one"
  # Every range was a job run on h1 or h2 (the joblog's second field is
  # the host), it succeeded, and each host was reached through the stand-in.
  local ranges
  ranges=$(wc -l < "$plan")
  [ "$(awk -F'\t' 'NR > 1 && ($2 == "h1" || $2 == "h2") && $7 == 0' "$tmp/$name.joblog" | wc -l)" = "$ranges" ] ||
    say "$name: not every one of the $ranges ranges ran on h1 or h2 and succeeded: $(cat "$tmp/$name.joblog")"
  if ! grep -qx h1 "$tmp/hosts" || ! grep -qx h2 "$tmp/hosts"; then
    say "$name: the stand-in for ssh was not asked for both hosts: $(sort "$tmp/hosts" | uniq -c | tr '\n' ' ')"
  fi
  cd "$tmp" || exit 1
}

# The range of the plan that holds the byte at offset $2 in NAME's run is
# neither the first nor the last: else the input does not try what it is
# meant to.
in_middle() {  # NAME OFFSET
  awk -F'\t' -v at="$2" '$2 <= at && at < $3 { i = $1 } END { exit !(i > 1 && i < NR) }' "shared/$1.plan" ||
    say "$1: offset $2 is not in a middle range of the plan: $(tr '\t\n' ': ' < "shared/$1.plan")"
}

# The ranges' outputs, in order, are the whole answer.
whole_from_ranges() {  # NAME
  local i ranges
  ranges=$(wc -l < "shared/$1.plan")
  for ((i = 1; i <= ranges; i++)); do cat "shared/$1.plan.$i.out"; done | cmp -s - "shared/$1.out" ||
    say "$1: the ranges' outputs together are not the whole answer"
}

run clean clean
if [ "$one" != 0 ] || [ "$(tail -n 1 shared/one.out)" != goodbye ]; then say "clean: one run's status $one, or no goodbye"; fi
whole_from_ranges clean

run fault fault
if [ "$one" != 1 ] || ! grep -q 'fault:.*expected an amount, found "ten"' shared/one.err; then
  say "fault: one run's status $one, $(cat shared/one.err)"
fi
in_middle fault "$(cat shared/fault.at)"

run zero zero
[ "$one" = 0 ] || say "zero: one run's status $one"
in_middle zero "$(cat shared/zero.at)"

run pieces clean.1 clean.2 clean.3
whole_from_ranges pieces
cmp -s shared/pieces.out shared/clean.out || say "pieces: not the answer to the same input in one file"

run fault-pieces fault.1 fault.2 fault.3
grep -q 'fault\.2:.*expected an amount, found "ten"' shared/one.err || say "fault-pieces: one run's message $(cat shared/one.err)"

exit $fail
