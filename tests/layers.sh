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
# Layers, lowest first: base (memory pages, system calls); the console's
# input and output (bytes to tokens, amounts to text, reply lines); the
# accounts and their commands; the console's driver and the process above
# it, the threaded runner (console/threads/) among them. A unit includes
# nothing of a higher layer.
layer() {
  case $1 in
    base/*) echo 0 ;;
    console/format | console/parse | console/space | console/writer | console/reader | \
      console/command | console/reply) echo 1 ;;
    accounts/*) echo 2 ;;
    *) echo 3 ;;
  esac
}
fail=0
while read -r dep unit; do
  if [ "$(layer "$dep")" -gt "$(layer "$unit")" ]; then
    echo "$unit includes $dep, a higher layer"
    fail=1
  fi
done <<< "$pairs"
exit $fail
