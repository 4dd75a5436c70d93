#!/usr/bin/env bash
# `cmake --install` puts every file where its reader looks for it, and the
# installed program and completion work.
set -u
build=$1
tests=$2  # this directory
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null || { echo "install failed"; exit 1; }
fail=0
for path in bin/bank share/man/man1/bank.1.gz share/doc/bank/copyright share/doc/bank/changelog.gz \
  share/doc/bank/README.md.gz share/bash-completion/completions/bank share/zsh/vendor-completions/_bank; do
  [ -s "$prefix/$path" ] || { echo "not installed: $path"; fail=1; }
done
"$prefix/bin/bank" < "$tests/cases/worked.in" | cmp -s - "$tests/cases/worked.out" || { echo "the installed bank is not right"; fail=1; }
bash "$tests/completion.sh" "$prefix/share/bash-completion/completions/bank" || fail=1
exit $fail
