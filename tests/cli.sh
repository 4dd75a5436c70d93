#!/usr/bin/env bash
# The command line as a user meets it: FILE operands read as one stream, "-"
# for standard input, options parsed as GNU tools parse theirs, usage errors
# and missing files reported before anything is read, messages that name
# the file, and one case for each exit status.
set -u
bank=$1
cases=$2  # the directory of sample cases
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
cd "$tmp"

# How long a check may run before it counts as hung. The large inputs below
# take seconds under ThreadSanitizer, and longer beside other tests.
limit=10
# A bank that hangs in a few checks most likely hangs in all: the rest are
# not run, so that such a fault fails in half a minute, not in ten.
hung=0
max_hung=3
# A FIFO that this shell holds open for writing and never writes to: a
# read from it waits for ever, and no process has to stay behind to keep
# it so (a writer of its own would outlive the check).
mkfifo never
exec 7<> never
check() {  # NAME EXPECTED-STATUS EXPECTED-STDOUT-FILE EXPECTED-STDERR -- COMMAND...
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  # Standard input is a pipe nobody writes to: reading it would hang.
  timeout "$limit" "$@" > out 2> err < never 7>&-
  local status=$?
  if [ "$status" = 124 ]; then
    hung=$((hung + 1))
    echo "$name: no end within $limit s"
  fi
  if [ "$status" != "$want_status" ] || ! cmp -s out "$want_out" || [ "$(cat err)" != "$want_err" ]; then
    echo "$name: status $status (expected $want_status)"
    diff "$want_out" out | head -n 5
    echo "standard error: $(cat err)"
    echo "expected:       $want_err"
    fail=1
  fi
  if [ "$hung" -ge "$max_hung" ]; then
    echo "bank hung in $hung checks: the checks after \"$name\" are not run"
    exit 1
  fi
}

# Files read in order are the same bytes as on standard input; a file may
# end inside a token that the next one finishes.
head -c 23 "$cases/worked.in" > part1
tail -c +24 "$cases/worked.in" > part2
cp "$cases/worked.in" worked.in
: > empty
"$bank" < worked.in > from_stdin
check "one file" 0 from_stdin "" -- "$bank" worked.in
check "two files cut inside a token" 0 from_stdin "" -- "$bank" part1 part2
check "empty file between" 0 from_stdin "" -- "$bank" part1 empty part2
check "file and standard input" 0 from_stdin "" -- bash -c "\"$bank\" part1 - < part2"
check "options after files" 0 from_stdin "" -- "$bank" worked.in --progress
# A file after the closing 0 is opened (it must exist) but never read: a
# FIFO that nobody writes to would hang a read.
mkfifo silent
"$bank" < "$cases/zero.in" > zero_out
check "files after the closing 0 are not read" 0 zero_out "" -- "$bank" "$cases/zero.in" silent

# Usage errors and files that cannot be opened: reported at once, nothing
# read or written, status 2.
try="Try 'bank --help' for more information."
check "unknown long option" 2 empty "bank: unrecognized option '--frobnicate'
$try" -- "$bank" --frobnicate
check "unknown short option" 2 empty "bank: invalid option -- 'V'
$try" -- "$bank" -V
check "option with an argument it does not take" 2 empty "bank: option '--help' doesn't allow an argument
$try" -- "$bank" --help=yes
check "missing argument" 2 empty "bank: option requires an argument -- 'j'
$try" -- "$bank" -j
check "bad argument" 2 empty "bank: invalid number of jobs: 'two'
$try" -- "$bank" --jobs two
check "missing file" 2 empty "bank: day2.txt: No such file or directory" -- "$bank" worked.in day2.txt
check "-- ends the options" 2 empty "bank: --help: No such file or directory" -- "$bank" -- --help
"$bank" --help > help
check "a prefix of a long option" 0 help "" -- "$bank" --hel
check "-h" 0 help "" -- "$bank" -h

# A message from inside a file names it, with the line and column in it.
printf '1\nx1 5\nend\n' > day1.txt
printf '1\nalice1 100\ndeposit alice1 ten\n' > day2.txt
printf 'end\n\n' > day1.out
check "message names the file" 1 day1.out 'bank: day2.txt:3:16: expected an amount, found "ten"' -- "$bank" day1.txt day2.txt
printf '2\n' > count.txt
printf 'a1 1\nb1 \n x' > accounts.txt
check "position counted within the second file" 1 empty 'bank: accounts.txt:3:2: expected an amount, found "x"' -- "$bank" count.txt accounts.txt
# A file that ends without a line feed, inside a command the next one
# finishes: the position is counted in the next file from its first byte.
printf '2\na1 5\nb1 5\ntransfer a1\nb1' > f1
printf ' bad\n' > f2
check "position after a file without a final line feed" 1 empty 'bank: f2:1:2: expected an amount, found "bad"' -- "$bank" f1 f2
printf '1\nx1' > g1
check "position after a file that ends inside the accounts" 1 empty 'bank: f2:1:2: expected an amount, found "bad"' -- "$bank" g1 f2
printf 'bad\n' > h2
check "position at the first byte after an empty file" 1 empty 'bank: h2:1:1: expected an account count, found "bad"' -- "$bank" empty h2
printf '1 alice1 ten\n' > day3.txt
check "error on the first line of a second file" 1 day1.out 'bank: day3.txt:1:10: expected an amount, found "ten"' -- "$bank" day1.txt day3.txt
# Standard input, named or not, is - in messages.
printf '1\nx1 ten\n' > ten.txt
check "standard input by default" 1 empty 'bank: -:2:4: expected an amount, found "ten"' -- bash -c "\"$bank\" < ten.txt"
check "standard input as -" 1 empty 'bank: -:2:4: expected an amount, found "ten"' -- bash -c "\"$bank\" - < ten.txt"
check "standard input as - after a file" 1 day1.out 'bank: -:2:4: expected an amount, found "ten"' -- bash -c "\"$bank\" day1.txt - < ten.txt"

# File names in messages quoted as coreutils quotes them, in open errors and
# input messages alike.
cp ten.txt 'a b'
check "a name with a space" 1 empty "bank: 'a b':2:4: expected an amount, found \"ten\"" -- "$bank" 'a b'
check "a missing name with a space" 2 empty "bank: 'no such': No such file or directory" -- "$bank" 'no such'
check "an empty name" 2 empty "bank: '': No such file or directory" -- "$bank" ""
check "a name with a quote" 2 empty "bank: \"it's\": No such file or directory" -- "$bank" "it's"
check "a name with a quote and a dollar" 2 empty "bank: 'it'\\''s \$5': No such file or directory" -- "$bank" "it's \$5"
check "a name with a line feed" 2 empty "bank: 'a'\$'\\n''b': No such file or directory" -- "$bank" "$(printf 'a\nb')"
check "a name with an escape" 2 empty "bank: ''\$'\\033''[2J': No such file or directory" -- "$bank" "$(printf '\033[2J')"

# A leading UTF-8 byte order mark is still no whitespace, but the message
# says what the odd bytes are.
printf '\357\273\2771\nx1 5\nend\n0\n' > bom.txt
check "a byte order mark" 1 empty 'bank: bom.txt:1:1: expected an account count, found "\xef\xbb\xbf1" (the input starts with a UTF-8 byte order mark)' -- "$bank" bom.txt
printf '\357\273\2771\n' > bom2.txt
check "a byte order mark at the start of a later file" 1 day1.out 'bank: bom2.txt:1:1: expected an account count, found "\xef\xbb\xbf1" (the input starts with a UTF-8 byte order mark)' -- "$bank" day1.txt bom2.txt
printf '1\nx1 \357\273\2775\n' > bom3.txt
check "the same bytes later in a file get no hint" 1 empty 'bank: bom3.txt:2:4: expected an amount, found "\xef\xbb\xbf5"' -- "$bank" bom3.txt

# More files than descriptors, even after raising the limit: those that do
# not fit are looked at by name and opened in their turn.
mkdir many
printf '1\nx1 5\n' > many/first
for i in $(seq 300); do printf 'deposit x1 1\n' > "many/$i"; done
printf 'end\n0\n' > many/last
cat many/first $(seq -f 'many/%g' 300) many/last | "$bank" > many_out
check "more files than descriptors" 0 many_out "" -- bash -c "ulimit -n 40 && \"$bank\" many/first \$(seq -f 'many/%g' 300) many/last"
check "a missing file beyond the descriptors" 2 empty "bank: many/none: No such file or directory" -- bash -c "ulimit -n 40 && \"$bank\" many/first \$(seq -f 'many/%g' 300) many/none many/last"

# Inputs that cannot be read are named alone, without a position in them.
mkdir dir
check "a directory after a file" 2 empty "bank: dir: Is a directory" -- "$bank" day1.txt dir
check "a read error names the file that failed" 2 day1.out "bank: /proc/self/mem: Input/output error" -- "$bank" day1.txt /proc/self/mem

# A FIFO is opened once and read whole: whether its writer is waiting when
# bank starts, or comes later, or comes and writes nothing.
# Every writer gives up after a while, should bank never open the FIFO.
mkfifo ff
fifo_fail=0
for i in $(seq 40); do
  # The writer has its bytes at hand before it opens the FIFO, and is
  # waiting in open when bank starts: it writes the moment bank opens it.
  (timeout "$limit" bash -c 'w=$(cat worked.in); printf "%s\n" "$w" > ff' &)
  sleep 0.02
  timeout "$limit" "$bank" ff > fifo_out 2> fifo_err || fifo_fail=1
  cmp -s fifo_out from_stdin || fifo_fail=1
done
cat day1.txt worked.in | "$bank" > day1_worked
for i in $(seq 5); do
  (timeout "$limit" "$bank" day1.txt ff > fifo_out 2> fifo_err; echo $? > fifo_status) &
  sleep 0.1
  timeout "$limit" bash -c 'cat worked.in > ff'
  wait
  [ "$(cat fifo_status)" = 0 ] || fifo_fail=1
  cmp -s fifo_out day1_worked || fifo_fail=1
done
(timeout "$limit" "$bank" ff > fifo_out 2> fifo_err; echo $? > fifo_status) &
sleep 0.1
timeout "$limit" bash -c ': > ff'
wait
printf 'goodbye\n' > goodbye
{ [ "$(cat fifo_status)" = 0 ] && cmp -s fifo_out goodbye; } || fifo_fail=1
# A pipe named as a file whose writer is gone ends at once: no writer can
# come to it any more.
timeout "$limit" bash -c "true | (sleep 0.2; \"$bank\" /dev/stdin)" > fifo_out 2> fifo_err || fifo_fail=1
cmp -s fifo_out goodbye || fifo_fail=1
if [ $fifo_fail != 0 ]; then
  echo "FIFO: lost or hung (status $(cat fifo_status 2>/dev/null), error $(cat fifo_err))"
  fail=1
fi

# The number of jobs in each form GNU tools take; 0 is the default.
for form in "-j1" "-j 1" "-j2" "-j 2" "--jobs=2" "--jobs 2" "--jobs=1" "--job=2" "-j 2 --" "--progress -j2" \
            "-j0" "-j 0" "--jobs=0" "--jobs 0" "-j 00"; do
  # shellcheck disable=SC2086
  check "jobs as $form" 0 from_stdin "" -- "$bank" $form worked.in
done
check "jobs after the file" 0 from_stdin "" -- "$bank" worked.in -j 2
# More jobs than can help are taken, and run as many as can.
check "jobs beyond the processors" 0 from_stdin "" -- "$bank" -j 99999 worked.in
check "jobs beyond any number" 0 from_stdin "" -- "$bank" --jobs=999999999999999999999 worked.in
for form in "-j -1" "-j 2x" "--jobs=" "-j ''"; do
  value=${form#-j}; value=${value#--jobs}; value=${value#[= ]}; value=${value#\'}; value=${value%\'}
  # shellcheck disable=SC2086
  eval "set -- $form"
  check "jobs as $form" 2 empty "bank: invalid number of jobs: '$value'
$try" -- "$bank" "$@" worked.in
done

# getopt_long's conventions: options acted on in order, POSIXLY_CORRECT.
check "help before an unknown option" 0 help "" -- "$bank" --help --frobnicate
"$bank" --version > version
check "version before help" 0 version "" -- "$bank" --version --help
check "an unknown option before help" 2 empty "bank: unrecognized option '--frobnicate'
$try" -- "$bank" --frobnicate --help
check "POSIXLY_CORRECT: options end at the first operand" 2 empty "bank: -j1: No such file or directory" -- env POSIXLY_CORRECT=1 "$bank" worked.in -j1
check "POSIXLY_CORRECT: options before it" 0 from_stdin "" -- env POSIXLY_CORRECT=1 "$bank" -j1 worked.in
# --version as GNU tools print it; --help with examples and where to read more.
if ! grep -qx 'bank [0-9]*\.[0-9]*\.[0-9]*' <(head -n 1 version) || ! grep -q '^Copyright (C) [0-9]' version ||
  ! grep -q '^License: MIT <https://opensource.org/licenses/MIT>' version || ! grep -q 'NO WARRANTY' version; then
  echo "--version: not as GNU tools print it:"; cat version; fail=1
fi
if ! grep -q '^Usage: bank \[OPTION\]\.\.\. \[FILE\]\.\.\.$' help || ! grep -q '^Examples:' help || ! grep -q '^Full documentation: man bank$' help ||
  [ "$(awk 'length > 79' help)" != "" ]; then
  echo "--help: not as expected:"; cat help; fail=1
fi

# Large inputs run on threads, read from a pipe or from several files as
# from one file (past the first 4 MiB, which run on one thread): the same
# lines, and a fault in a later file, where threads run, has the same
# message and status as on one thread.
awk 'BEGIN { for (b = 0; b < 1500; b++) { print "3 acc" b " 100 b" b " 50 end 7";
  for (c = 0; c < 600; c++) print (c % 3 == 0 ? "deposit acc" b " 1.25" : c % 3 == 1 ? \
    "transfer acc" b " b" b " 0.5" : "withdraw end 0.1"); print "end" } print "0" }' > big.txt
"$bank" -j1 big.txt > big.out
limit=120
if [ "$(wc -c < big.txt)" -lt 16000000 ]; then echo "big.txt: too small for threads"; fail=1; fi
check "a large pipe on threads" 0 big.out "" -- bash -c "cat big.txt | \"$bank\" -j 2"
check "a large file with -j 0, the default" 0 big.out "" -- "$bank" -j 0 big.txt
split -n 3 big.txt piece.
check "large files on threads" 0 big.out "" -- "$bank" -j 2 piece.aa piece.ab piece.ac
line=$(awk 'NR >= 150000 && /^deposit/ { print NR; exit }' piece.ab)
if [ "$(($(wc -c < piece.aa) + $(head -n "$line" piece.ab | wc -c)))" -lt 9000000 ]; then
  echo "bad.ab: the fault is not where threads run"; fail=1
fi
awk -v n="$line" 'NR == n { sub(/1.25/, "ten") } { print }' piece.ab > bad.ab
"$bank" -j1 piece.aa bad.ab piece.ac > bad.out 2> bad.err
check "a fault in a later file on threads" 1 bad.out "$(cat bad.err)" -- "$bank" -j 2 piece.aa bad.ab piece.ac
if ! grep -q "^bank: bad.ab:$line:" bad.err; then echo "bad.err: $(cat bad.err)"; fail=1; fi
check "a fault in a pipe on threads" 1 bad.out "$(sed "s/bad.ab:$line:/-:$(($(wc -l < piece.aa) + line)):/" bad.err)" \
  -- bash -c "cat piece.aa bad.ab piece.ac | \"$bank\" -j 2"
# A file that ends inside its last batch, 200 KB past the batch's count:
# the message names the line of the count, on one thread as on threads,
# read as a file and through a pipe.
sed '$d' big.txt > open.txt
count_line=$(($(wc -l < open.txt) + 1))
awk 'BEGIN { print 1; print "a1 5"; for (i = 0; i < 15000; i++) print "deposit a1 1" }' >> open.txt
open_err="bank: open.txt:$((count_line + 15002)):1: input ended inside the batch that began on line $count_line (no \"end\")"
"$bank" -j1 open.txt > open.out 2> open.err
[ "$(cat open.err)" = "$open_err" ] || { echo "open.err: $(cat open.err)"; fail=1; }
check "a file that ends inside a batch, on threads" 1 open.out "$open_err" -- "$bank" -j 2 open.txt
check "a pipe that ends inside a batch, on threads" 1 open.out "${open_err/open.txt/-}" \
  -- bash -c "cat open.txt | \"$bank\" -j 2"

# Standard input that is a regular file already read into: the run starts
# where its offset stands, on one thread and on threads, as the same bytes
# run from the start of a file of their own. Before the offset lie 5 MiB
# of batches, the last cut short and its last byte a digit that a run from
# anywhere else would read; past it, 6 MiB, enough for threads.
awk -v max=6291456 '{ print; n += length($0) + 1 } /^end$/ && n >= max { exit }' big.txt > tail.txt
echo 0 >> tail.txt
{ head -c 5242879 big.txt; printf 1; cat tail.txt; } > offset.txt
skip='dd bs=1048576 count=5 of=/dev/null 2> /dev/null'
if ! bash -c "{ $skip; cat; } < offset.txt" | cmp -s - tail.txt || [ "$(wc -c < tail.txt)" -lt 6000000 ]; then
  echo "offset.txt: dd does not leave the offset where tail.txt starts"; fail=1
fi
"$bank" -j1 < tail.txt > tail.out
for jobs in "" "-j 1" "-j 2"; do
  check "standard input from its offset${jobs:+ with $jobs}" 0 tail.out "" -- bash -c "{ $skip; \"$bank\" $jobs; } < offset.txt"
done
# Input that ends where a count is due, with no closing 0, is read to the
# file's end: that end is where the bytes past the offset end, not short
# of the file's size. Small (one thread) and large (threads), 7 bytes in.
head -n -1 tail.txt > tail_open.txt
"$bank" -j1 < tail_open.txt > tail_open.out
{ head -c 5242879 big.txt; printf 1; cat tail_open.txt; } > offset_open.txt
head -n -1 "$cases/worked.in" > worked_open.txt
"$bank" -j1 < worked_open.txt > worked_open.out
{ printf 'garbage'; cat worked_open.txt; } > worked_offset.txt
for jobs in "" "-j 1" "-j 2"; do
  check "standard input from its offset to its end${jobs:+ with $jobs}" 0 tail_open.out "" \
    -- bash -c "{ $skip; \"$bank\" $jobs; } < offset_open.txt"
  check "standard input 7 bytes in${jobs:+ with $jobs}" 0 worked_open.out "" \
    -- bash -c "{ dd bs=7 count=1 of=/dev/null 2> /dev/null; \"$bank\" $jobs; } < worked_offset.txt"
done
# A fault near the end, where threads run: the lines before it, and its
# line counted from the offset.
line=$(awk -v from="$(($(wc -l < tail.txt) - 2000))" 'NR >= from && /^deposit/ { print NR; exit }' tail.txt)
awk -v n="$line" 'NR == n { sub(/1.25/, "ten") } { print }' tail.txt > tail_bad.txt
"$bank" -j1 < tail_bad.txt > tail_bad.out 2> tail_bad.err
if ! grep -q "^bank: -:$line:" tail_bad.err; then echo "tail_bad.err: $(cat tail_bad.err)"; fail=1; fi
{ head -c 5242879 big.txt; printf 1; cat tail_bad.txt; } > offset.txt
check "a fault in standard input from its offset on threads" 1 tail_bad.out "$(cat tail_bad.err)" \
  -- bash -c "{ $skip; \"$bank\" -j 2; } < offset.txt"

limit=10

# One case for each row of the exit status table.
check "status 0: the run ended normally" 0 from_stdin "" -- "$bank" worked.in
check "status 1: malformed content" 1 empty 'bank: day2.txt:3:16: expected an amount, found "ten"' -- "$bank" day2.txt
printf '1\nalice1 100\ndeposit alice1' > cut.txt
check "status 1: cut short" 1 empty 'bank: cut.txt:3:15: expected an amount, found end of input' -- "$bank" cut.txt
check "status 2: usage error" 2 empty "bank: unrecognized option '--x'
$try" -- "$bank" --x
check "status 2: input cannot be read" 2 empty "bank: -: Is a directory" -- bash -c "\"$bank\" < ."
check "status 2: output cannot be written" 2 empty "bank: write error: No space left on device" -- bash -c "\"$bank\" worked.in > /dev/full"
exit $fail
