#!/usr/bin/env bash
# alone_test.sh ALONE: the check that a test leaves no process behind fails
# a test that does, kills what it left, and otherwise keeps the test's own
# status.
set -u
alone=$1
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
expect() {  # NAME WANTED-STATUS COMMAND...
  local name=$1 want=$2
  shift 2
  bash "$alone" "$@" > "$tmp/out" 2>&1
  local status=$?
  if [ "$status" != "$want" ]; then
    echo "$name: status $status (expected $want): $(cat "$tmp/out")"
    fail=1
  fi
}
expect "a clean test" 0 true
expect "a failing test keeps its status" 3 bash -c 'exit 3'
expect "a skipped test keeps its status" 77 bash -c 'exit 77'
# The leftover writes its pid first, so that the test can look for it.
expect "a process left behind" 1 bash -c "sleep 300 & echo \$! > '$tmp/pid'"
# Killed: gone, or a zombie until its new parent reaps it.
state=$(sed 's/.*) \(.\).*/\1/' "/proc/$(cat "$tmp/pid")/stat" 2> /dev/null)
if [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]; then
  echo "the process left behind still runs"
  kill "$(cat "$tmp/pid")"
  fail=1
fi
grep -q "sleep 300" "$tmp/out" || { echo "the process left behind is not named: $(cat "$tmp/out")"; fail=1; }
expect "a process left behind by a failing test" 4 bash -c "sleep 300 & exit 4"
# Gone by itself soon after: a process on its way out is no leftover.
expect "a process that ends soon after" 0 bash -c "sleep 0.2 &"
exit $fail
