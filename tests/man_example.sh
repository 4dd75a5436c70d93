#!/usr/bin/env bash
# The manual's worked example must be what the program really does: run
# bank on the example input from man/bank.1 and compare with its output.
set -euo pipefail
bank=$1
page=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The lines of an .EX block between two marker comments, roff escapes undone.
extract() {
  awk -v begin=".\\\\\" example $1 begins" -v end=".\\\\\" example $1 ends" '
    $0 == begin { on = 1; next }
    $0 == end { on = 0 }
    on && $0 != ".PP" && $0 != ".EX" && $0 != ".EE" { print }
  ' "$page" | sed -e 's/\\-/-/g' -e 's/\\e/\\/g'
}

extract input > "$tmp/in"
extract output > "$tmp/expected"
[ -s "$tmp/in" ] && [ -s "$tmp/expected" ] || { echo "no example found in $page"; exit 1; }
timeout 20 "$bank" < "$tmp/in" > "$tmp/out"
diff -u "$tmp/expected" "$tmp/out"

# The page names the version the program reports.
version=$(timeout 20 "$bank" --version | head -n 1)
grep -q "^\.TH BANK 1 .* \"$version\"" "$page" || { echo "man page is not for $version"; exit 1; }

# --help's last example is a command line, then its output, indented.
timeout 20 "$bank" --help > "$tmp/help"
command=$(awk '/^Examples:$/ { on = 1 } on && /^  printf / { sub(/^  /, ""); print; exit }' "$tmp/help")
awk '/^Examples:$/ { on = 1 } on == 2 && /^Full documentation/ { exit } on == 2 { print } on && /^  printf / { on = 2 }' "$tmp/help" |
  sed -e 's/^  //' | sed -e '$ { /^$/d }' > "$tmp/help_expected"
[ -n "$command" ] && [ -s "$tmp/help_expected" ] || { echo "no example in --help"; exit 1; }
(cd "$tmp" && ln -s "$bank" bank && PATH=$tmp:$PATH timeout 20 bash -c "$command") > "$tmp/help_out"
diff -u "$tmp/help_expected" "$tmp/help_out"
