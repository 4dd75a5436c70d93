#!/usr/bin/env bash
# Under a limit on the address space (ulimit -v), the default run completes
# wherever one thread does, through a pipe as from a file: threads start
# only where they have room, since a pipe cannot be read again.
set -u
bank=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
say() { echo "$*"; fail=1; }

# A sanitizer reserves far more address space than any limit here.
printf '1 a 1 end 0\n' > "$tmp/tiny"
if ! (ulimit -v 65536; "$bank" -j 1 "$tmp/tiny") > /dev/null 2>&1; then
  echo "skipped: one thread cannot run under 64 MiB of address space (a sanitizer?)"
  exit 77
fi

awk 'BEGIN { while (size < 6 * 1048576) { u = "3 a1 5\nb2 7\nc1 1\ndeposit a1 1.5\ntransfer a1 b2 2\nwithdraw c1 0.5\ncreate d" n++ "\nend\n"; printf "%s", u; size += length(u) } }' > "$tmp/batches"
name=$(head -c 3145728 /dev/zero | tr '\0' n)
for _ in 1 2 3; do printf '1 %s 5\ndeposit %s 1\nend\n' "$name" "$name"; done > "$tmp/names"
for shape in batches names; do
  timeout 60 "$bank" -j 1 "$tmp/$shape" > "$tmp/$shape.out"
  for how in file pipe; do
    run() {  # LIMIT_MIB ARGS...
      local mib=$1
      shift
      if [ "$how" = file ]; then
        (ulimit -v $((mib * 1024)); timeout 60 "$bank" "$@" "$tmp/$shape") > "$tmp/out" 2> "$tmp/err"
      else
        (ulimit -v $((mib * 1024)); cat "$tmp/$shape" | timeout 60 "$bank" "$@") > "$tmp/out" 2> "$tmp/err"
      fi
    }
    least=""
    for mib in 6 8 10 12 16 20 24 32 48 64; do
      if run "$mib" -j 1 && cmp -s "$tmp/out" "$tmp/$shape.out"; then least=$mib; break; fi
    done
    [ -n "$least" ] || { say "$shape, $how: one thread needs more than 64 MiB"; continue; }
    for mib in "$least" $((least + 4)) $((least * 2)) $((least * 4)) 128; do
      for jobs in 2 4 16; do
        run "$mib" -j "$jobs" && cmp -s "$tmp/out" "$tmp/$shape.out" ||
          say "$shape, $how, $mib MiB (one thread from $least): -j $jobs did not complete: $(head -c 200 "$tmp/err")"
      done
    done
  done
done
exit $fail
