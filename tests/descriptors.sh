#!/usr/bin/env bash
# Standard input is descriptor 0 only when it was open at the start: a FILE
# that the open gives descriptor 0 is a file like any other (a FIFO waits for
# its writer and is read blocking), and "-" with descriptor 0 closed names
# nothing.
set -u
bank=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

check() {  # NAME EXPECTED-STATUS EXPECTED-OUT EXPECTED-ERR STATUS
  local out err
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
  if [ "$5" != "$2" ] || [ "$out" != "$3" ] || [ "$err" != "$4" ]; then
    printf '%s: status %s (expected %s)\nout: %s\nexpected: %s\nerr: %s\nexpected: %s\n' \
      "$1" "$5" "$2" "$out" "$3" "$err" "$4"
    fail=1
  fi
}

printf '1\na 5\nx\nend\n0\n' > "$tmp/in"
answer=$'zustatek 5.000000\nend\n\ngoodbye'
for jobs in 1 2; do
  # The writer comes a while after bank opened the FIFO.
  rm -f "$tmp/fifo"
  mkfifo "$tmp/fifo"
  (sleep 1; cat "$tmp/in" > "$tmp/fifo") &
  timeout 20 "$bank" -j "$jobs" "$tmp/fifo" <&- > "$tmp/out" 2> "$tmp/err"
  check "a FIFO as descriptor 0, -j $jobs" 0 "$answer" "" $?
  wait
  # A writer already there.
  rm -f "$tmp/fifo"
  mkfifo "$tmp/fifo"
  cat "$tmp/in" > "$tmp/fifo" &
  sleep 0.2
  timeout 20 "$bank" -j "$jobs" "$tmp/fifo" <&- > "$tmp/out" 2> "$tmp/err"
  check "a FIFO with its writer as descriptor 0, -j $jobs" 0 "$answer" "" $?
  wait
  timeout 20 "$bank" -j "$jobs" "$tmp/in" <&- > "$tmp/out" 2> "$tmp/err"
  check "a file as descriptor 0, -j $jobs" 0 "$answer" "" $?
  for args in "-" "$tmp/in -"; do
    # shellcheck disable=SC2086
    timeout 20 "$bank" -j "$jobs" $args <&- > "$tmp/out" 2> "$tmp/err"
    check "'$args' with standard input closed, -j $jobs" 2 "" "bank: -: Bad file descriptor" $?
  done
done
exit $fail
