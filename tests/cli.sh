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

check() {  # NAME EXPECTED-STATUS EXPECTED-STDOUT-FILE EXPECTED-STDERR -- COMMAND...
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  # Standard input is a pipe nobody writes to: reading it would hang.
  mkfifo never
  timeout 10 "$@" > out 2> err < <(sleep 30; true)
  local status=$?
  rm -f never
  if [ "$status" != "$want_status" ] || ! cmp -s out "$want_out" || [ "$(cat err)" != "$want_err" ]; then
    echo "$name: status $status (expected $want_status)"
    diff "$want_out" out | head -n 5
    echo "standard error: $(cat err)"
    echo "expected:       $want_err"
    fail=1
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
check "empty file name" 2 empty "bank: : No such file or directory" -- "$bank" ""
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
# Standard input, named or not, is <stdin> in messages.
printf '1\nx1 ten\n' > ten.txt
check "standard input by default" 1 empty 'bank: <stdin>:2:4: expected an amount, found "ten"' -- bash -c "\"$bank\" < ten.txt"
check "standard input as -" 1 empty 'bank: <stdin>:2:4: expected an amount, found "ten"' -- bash -c "\"$bank\" - < ten.txt"
check "standard input as - after a file" 1 day1.out 'bank: <stdin>:2:4: expected an amount, found "ten"' -- bash -c "\"$bank\" day1.txt - < ten.txt"

# The number of jobs in each form GNU tools take; 0 is no number of jobs.
for form in "-j1" "-j 1" "-j2" "-j 2" "--jobs=2" "--jobs 2" "--jobs=1" "--jo=2" "-j 2 --" "--progress -j2"; do
  # shellcheck disable=SC2086
  check "jobs as $form" 0 from_stdin "" -- "$bank" $form worked.in
done
check "jobs after the file" 0 from_stdin "" -- "$bank" worked.in -j 2
for form in "-j0" "-j 0" "--jobs=0" "--jobs 0" "-j -1" "-j 2x" "--jobs=" "-j ''"; do
  value=${form#-j}; value=${value#--jobs}; value=${value#[= ]}; value=${value#\'}; value=${value%\'}
  # shellcheck disable=SC2086
  eval "set -- $form"
  check "jobs as $form" 2 empty "bank: invalid number of jobs: '$value'
$try" -- "$bank" "$@" worked.in
done

# One case for each row of the exit status table.
check "status 0: the run ended normally" 0 from_stdin "" -- "$bank" worked.in
check "status 1: malformed content" 1 empty 'bank: day2.txt:3:16: expected an amount, found "ten"' -- "$bank" day2.txt
printf '1\nalice1 100\ndeposit alice1' > cut.txt
check "status 1: cut short" 1 empty 'bank: cut.txt:3:15: expected an amount, found end of input' -- "$bank" cut.txt
check "status 2: usage error" 2 empty "bank: unrecognized option '--x'
$try" -- "$bank" --x
check "status 2: input cannot be read" 2 empty "bank: <stdin>:1:1: read error: Is a directory" -- bash -c "\"$bank\" < ."
check "status 2: output cannot be written" 2 empty "bank: <stdout>: write error: No space left on device" -- bash -c "\"$bank\" worked.in > /dev/full"
exit $fail
