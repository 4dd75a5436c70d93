#!/usr/bin/env bash
# No include loop between units (a header and its source are one unit):
# every unit's includes can be put in an order, lower layers first.
set -u
src=$1
pairs=$(cd "$src" && find . \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort | while read -r f; do
  unit=${f%.*}
  sed -n 's/^#include "\(.*\)\.h"$/\1/p' "$f" | while read -r dep; do
    [ "$dep" != "$unit" ] && echo "$dep $unit"
  done
done)
if ! order=$(tsort <<< "$pairs" 2>&1); then
  echo "include loop between units:"
  echo "$order" | grep 'tsort'
  exit 1
fi
# Layers, lowest first, one folder each, so that a file is in its layer by
# where it stands: base (memory pages, system calls); console/text (bytes
# to tokens, amounts to text, reply lines: what the accounts answer
# through); accounts (the list and its commands); console/run (a run of
# batches on one console); console/threads (runs on several threads); and
# console/cli (the process: options, inputs, messages, main). A unit
# includes nothing of a higher layer; a file outside every folder is an
# error, so that no new one escapes the check.
layer() {
  case $1 in
    base/*) echo 0 ;;
    console/text/*) echo 1 ;;
    accounts/*) echo 2 ;;
    console/run/*) echo 3 ;;
    console/threads/*) echo 4 ;;
    console/cli/*) echo 5 ;;
    *) echo 9 ;;
  esac
}
fail=0
for f in $(cd "$src" && find . \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||'); do
  if [ "$(layer "${f%.*}")" = 9 ]; then
    echo "$f is in no layer's folder"
    fail=1
  fi
done
while read -r dep unit; do
  if [ "$(layer "$dep")" -gt "$(layer "$unit")" ]; then
    echo "$unit includes $dep, a higher layer"
    fail=1
  fi
done <<< "$pairs"
exit $fail
