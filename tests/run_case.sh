#!/usr/bin/env bash
# Runs BANK on CASE.in and compares, byte for byte, its standard output with
# CASE.out, its standard error with CASE.err (empty when there is none) and
# its exit status with CASE.status (0 when there is none).
set -u
bank=$1
case=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

timeout 20 "$bank" < "$case.in" > "$tmp/out" 2> "$tmp/err"
status=$?

expected_err=/dev/null
[ -f "$case.err" ] && expected_err=$case.err
expected_status=0
[ -f "$case.status" ] && expected_status=$(cat "$case.status")

fail=0
if ! cmp -s "$case.out" "$tmp/out"; then
  echo "standard output differs from $case.out:"
  diff -u "$case.out" "$tmp/out" | head -n 60
  fail=1
fi
if ! cmp -s "$expected_err" "$tmp/err"; then
  echo "standard error differs from $expected_err:"
  diff -u "$expected_err" "$tmp/err" | head -n 60
  fail=1
fi
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  fail=1
fi
exit $fail
