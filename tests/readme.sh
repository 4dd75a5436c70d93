#!/usr/bin/env bash
# README's examples are what the program really does. In README.md:
# - a fenced block right after a line "<!-- file: NAME -->" is the file
#   NAME, which the examples may read;
# - a ```console block is a session: each "$ " line is a command, and the
#   lines up to the next are what it writes, standard output and standard
#   error together;
# - ```sh blocks are the set-up and install commands, which CI runs; the
#   test command among them must be the one CI runs, byte for byte.
# Every session runs in one directory that holds the files, with bank on
# PATH, and must write exactly what README shows.
set -euo pipefail
bank=$1
readme=$2
ci=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/run"
ln -s "$bank" "$tmp/bin/bank"

# The files, then each session as a script and its expected output.
awk -v dir="$tmp" '
  /^<!-- file: [^ ]+ -->$/ { file = $3; next }
  /^```/ && !inside {
    inside = 1
    kind = substr($0, 4)
    if (file != "") { out = dir "/run/" file; printf "" > out; name = file; file = "" }
    else if (kind == "console") { sessions++; out = ""; printf "" > (dir "/s" sessions ".sh"); printf "" > (dir "/s" sessions ".want") }
    else out = "/dev/null"
    next
  }
  /^```$/ && inside { inside = 0; if (out != "" && out != "/dev/null") close(out); out = ""; kind = ""; next }
  inside && kind == "console" && out == "" {
    if (substr($0, 1, 2) == "$ ") print substr($0, 3) >> (dir "/s" sessions ".sh")
    else print >> (dir "/s" sessions ".want")
    next
  }
  inside && out != "" { print >> out; next }
  { file = "" }
  END { print sessions + 0 > (dir "/count") }
' "$readme"

sessions=$(cat "$tmp/count")
[ "$sessions" -ge 4 ] || { echo "only $sessions sessions found in $readme"; exit 1; }
fail=0
for ((i = 1; i <= sessions; i++)); do
  (cd "$tmp/run" && PATH=$tmp/bin:$PATH timeout 20 bash "$tmp/s$i.sh" 2>&1) > "$tmp/s$i.got" || true
  if ! cmp -s "$tmp/s$i.want" "$tmp/s$i.got"; then
    echo "README's session $i differs:"
    sed 's/^/  $ /' "$tmp/s$i.sh"
    diff -u "$tmp/s$i.want" "$tmp/s$i.got" || true
    fail=1
  fi
done

# The test command, as README gives it, is what CI runs.
test_command=$(grep -m1 '^cmake -B build && cmake --build build -j2 && ctest ' "$readme" || true)
if [ -z "$test_command" ] || ! grep -qxF "$test_command" "$ci"; then
  echo "README's test command is not in $ci: $test_command"
  fail=1
fi
exit $fail
