#!/usr/bin/env bash
# Output and input that fail underneath bank: a full disk, a closed standard
# output, a reader that goes away, and standard input that cannot be read.
set -u
bank=$1
input=$2   # a complete sample input
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

expect() {  # NAME STATUS EXPECTED-STDERR ACTUAL-STATUS ACTUAL-STDERR-FILE
  if [ "$4" != "$2" ] || [ "$(cat "$5")" != "$3" ]; then
    echo "$1: status $4 (expected $2), standard error:"
    cat "$5"
    echo "expected: $3"
    fail=1
  fi
}

timeout 20 "$bank" < "$input" > /dev/full 2> "$tmp/err"
expect "full disk" 2 "bank: write error: No space left on device" $? "$tmp/err"

timeout 20 "$bank" < "$input" >&- 2> "$tmp/err"
expect "closed standard output" 2 "bank: write error: Bad file descriptor" $? "$tmp/err"

timeout 20 "$bank" < "$tmp" > "$tmp/out" 2> "$tmp/err"
expect "directory as input" 2 "bank: -: Is a directory" $? "$tmp/err"

# A reader that stops after one line: bank dies of SIGPIPE, silently, even
# when started with SIGPIPE ignored.
{ echo 1; echo a1 1; yes deposit a1 1 | head -n 200000; echo end; echo 0; } > "$tmp/long"
for ignore in no yes; do
  if [ $ignore = yes ]; then trap '' PIPE; fi
  ( timeout 20 "$bank" < "$tmp/long" 2> "$tmp/err"; echo $? > "$tmp/status" ) | head -n 1 > /dev/null
  trap - PIPE
  expect "closed pipe (SIGPIPE ignored: $ignore)" 141 "" "$(cat "$tmp/status")" "$tmp/err"
done
exit $fail
