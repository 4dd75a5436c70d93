#!/usr/bin/env bash
# A run cut into ranges and joined (--plan, --range, --join) writes what one
# run writes: the same standard output, message and status as `bank -j 1`
# on the same FILEs, whatever the plan: the plan's own, and plans cut by
# hand where no batch begins (inside words, among accounts named end),
# with empty ranges and ranges with no batch start; on inputs with a fault
# in a middle range, a closing 0 in the middle, no "end" at the end, no
# closing 0, and several FILEs cut anywhere. Then what the new options do
# with bad plans and reports: a clear message, status 2, nothing on
# standard output.
set -u
bank=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
say() { echo "$*"; fail=1; }

# The ranges of the plan in file $1 run one by one, then joined: join.out,
# join.err, and the status in $joined.
run_plan() {
  local plan=$1
  shift
  local i start end
  while IFS=$'\t' read -r i start end; do
    "$bank" --range="$start:$end" --report="$plan.$i.report" "$@" > "$plan.$i.out" 2> range.err ||
      say "range $i ($start:$end) of $plan: status $?, $(head -c 300 range.err)"
  done < "$plan"
  timeout 60 "$bank" --join="$plan" "$@" > join.out 2> join.err
  joined=$?
}

# One run's answer, in one.out, one.err and $one.
one_run() {
  timeout 60 "$bank" -j 1 "$@" > one.out 2> one.err
  one=$?
}

# The join is one run's answer.
same_as_one() {  # LABEL
  cmp -s join.out one.out || say "$1: the output differs from one run's: $(cmp join.out one.out 2>&1)"
  cmp -s join.err one.err || say "$1: standard error '$(head -c 300 join.err)', one run's '$(head -c 300 one.err)'"
  [ "$joined" = "$one" ] || say "$1: status $joined, one run's $one"
}

# Plans by hand for FILEs of $1 bytes in all: the cuts given, sorted, from
# 0 to the end.
plan_of() {  # SIZE CUT...
  python3 - "$@" <<'EOF'
import sys
size = int(sys.argv[1])
cuts = sorted(min(int(c), size) for c in sys.argv[2:])
edges = [0] + cuts + [size]
for i in range(len(edges) - 1):
    print(f"{i + 1}\t{edges[i]}\t{edges[i + 1]}")
EOF
}

# The inputs: batches of a few accounts and commands, some accounts named
# end (so that a cut right after such a word is a wrong guess); then the
# edge classes, made from them.
python3 - <<'EOF'
import random
rng = random.Random(7)
def batches(n, start=0):
    out = []
    for b in range(start, start + n):
        names = ["a%d" % b] + (["end"] if b % 3 == 0 else []) + ["b%d" % b]
        out.append("%d\n" % len(names))
        out += ["%s %d\n" % (x, rng.randint(0, 99)) for x in names]
        for _ in range(rng.randint(0, 12)):
            x, y = rng.choice(names), rng.choice(names)
            out.append(rng.choice(["deposit %s %d\n" % (x, rng.randint(1, 9)),
                                   "withdraw %s 2.5\n" % x,
                                   "transfer %s %s 1\n" % (x, y),
                                   "create c%d\n" % rng.randint(0, 5)]))
        # Now and then "end" on the line of the command before it.
        out.append("end\n" if b % 7 else " end\n")
    return "".join(out)
open("clean", "w").write(batches(300) + "0\n")
body = batches(300)
cut = body.index("deposit", len(body) // 2)
open("fault", "w").write(body[:cut] + "deposit a1 ten\n" + body[cut:] + "0\n")
open("zero", "w").write(batches(150) + "0\n" + batches(150, 150) + "0\n")
open("noend", "w").write(batches(200) + "2\nq 1\nr 2\ndeposit q 1\n")
open("noclose", "w").write(batches(200))
EOF
inputs=(clean fault zero noend noclose)

for input in "${inputs[@]}"; do
  size=$(stat -c %s "$input")
  one_run "$input"
  # The plan's own.
  for n in 1 2 3 7 40; do
    "$bank" --plan=$n "$input" > plan || say "$input: --plan=$n: status $?"
    [ "$(wc -l < plan)" = $n ] || say "$input: --plan=$n gave $(wc -l < plan) lines"
    run_plan plan "$input"
    same_as_one "$input, --plan=$n"
  done
  # By hand: right after every word end (accounts named end among them),
  # anywhere at all, and the same cut twice (an empty range).
  ends=$(grep -bo 'end' "$input" | awk -F: '{ print $1 + 3 }' | awk 'NR % 5 == 1' | head -n 40 | tr '\n' ' ')
  # shellcheck disable=SC2086
  plan_of "$size" $ends > plan
  run_plan plan "$input"
  same_as_one "$input, cut after words end"
  for seed in 1 2 3; do
    # shellcheck disable=SC2046
    plan_of "$size" $(python3 -c "
import random; r = random.Random($seed * 1000 + $size)
c = [r.randrange($size + 1) for _ in range(9)]
print(' '.join(map(str, c + c[:2] + [0, $size])))") > plan
    run_plan plan "$input"
    same_as_one "$input, cut anywhere ($seed)"
  done
done

# Several FILEs, cut anywhere (inside words and numbers too), an empty one
# among them: the names and lines in messages are each file's.
for input in clean fault noend; do
  size=$(stat -c %s "$input")
  head -c 777 "$input" > p1
  : > p2
  tail -c +778 "$input" | head -c $((size / 2)) > p3
  tail -c +$((778 + size / 2)) "$input" > p4
  one_run p1 p2 p3 p4
  for n in 1 3 9; do
    "$bank" --plan=$n p1 p2 p3 p4 > plan
    run_plan plan p1 p2 p3 p4
    same_as_one "$input in four files, --plan=$n"
  done
  plan_of "$size" 777 778 $((777 + size / 2)) 5000 > plan
  run_plan plan p1 p2 p3 p4
  same_as_one "$input in four files, cut at the files' edges"
done

# A range that starts where no batch can begin (inside a word, or after a
# word that is not "end") says so, and runs nothing; a range right after
# an account named end cannot tell, and runs.
for start in 1 $(($(grep -bo 'deposit' clean | head -n 1 | cut -d: -f1) + 3)); do
  "$bank" --range=$start:$((start + 500)) --report=r clean > r.out || say "range from $start: status $?"
  grep -qx 'ending not-a-start' r || say "range from $start: $(grep ending r)"
  [ ! -s r.out ] || say "range from $start: wrote $(stat -c %s r.out) bytes"
done
named=$(grep -bo '^end [0-9]' clean | head -n 1 | cut -d: -f1)
"$bank" --range=$((named + 3)):$((named + 500)) --report=r clean > r.out
grep -qx 'ending not-a-start' r && say "a range right after an account named end: not a start"

# More ranges than the process may hold descriptors: the join opens one
# part at a time.
one_run clean
"$bank" --plan=200 clean > plan
(
  ulimit -n 20
  run_plan plan clean
  same_as_one "clean, --plan=200, 20 descriptors at most"
  exit $fail
) || fail=1

# Bad plans and reports: status 2, a message, nothing on standard output.
refused() {  # LABEL COMMAND...
  local label=$1
  shift
  "$@" > bad.out 2> bad.err
  local status=$?
  [ "$status" = 2 ] || say "$label: status $status, not 2"
  [ ! -s bad.out ] || say "$label: wrote $(stat -c %s bad.out) bytes to standard output"
  grep -q '^bank: ' bad.err || say "$label: no message: $(head -c 200 bad.err)"
}
"$bank" --plan=4 clean > good
run_plan good clean
cmp -s join.out <("$bank" -j 1 clean) || say "the good plan does not join"
keep() { for f in good.*; do cp "$f" "saved.${f#good.}"; done; }
restore() { for f in saved.*; do cp "$f" "good.${f#saved.}"; done; }
keep
refused "a plan of another input" "$bank" --join=good fault
# Another input of the same size, a byte apart from the first: its
# report is refused. A copy of the same bytes is the same input.
cp clean other
printf 'X' | dd of=other bs=1 seek=1 conv=notrunc 2> /dev/null
start=$(awk -F'\t' 'NR == 1 { print $2 ":" $3 }' good)
"$bank" --range="$start" --report=good.1.report other > /dev/null
refused "a report of another input of the same size" "$bank" --join=good clean
restore
cp clean copy
touch -d '2001-01-01' copy
"$bank" --join=good copy > join.out 2> join.err
joined=$?
one_run clean
same_as_one "the reports of a copy of the input, with a time of its own"
cp good.1.report good.2.report
refused "a report repeated" "$bank" --join=good clean
restore
rm good.3.report
refused "a report missing" "$bank" --join=good clean
restore
rm good.3.out
refused "an output missing" "$bank" --join=good clean
restore
head -c 10 saved.2.out > good.2.out
refused "an output cut short" "$bank" --join=good clean
restore
head -c 60 saved.2.report > good.2.report
refused "a report cut short" "$bank" --join=good clean
restore
echo 'not a report' > good.4.report
refused "a file that is no report" "$bank" --join=good clean
restore
awk -F'\t' 'NR == 2 { l = $0; next } NR == 3 { print; print l; next } { print }' saved.2.out > /dev/null
awk 'NR == 2 { l = $0; next } NR == 3 { print; print l; next } { print }' good > swapped
refused "a plan out of order" "$bank" --join=swapped clean
head -n 3 good > short
refused "a plan that stops short of the input's end" "$bank" --join=short clean
"$bank" --plan=2 clean > two
for i in 1 2; do cp "good.$i.out" "two.$i.out"; cp "good.$i.report" "two.$i.report"; done
refused "reports of another plan" "$bank" --join=two clean
refused "a plan that is no file" "$bank" --join=nothing clean
size=$(stat -c %s clean)
refused "a range past the input's end" "$bank" --range=$((size + 1)):$((size + 5)) clean
refused "a plan of standard input" "$bank" --plan=2 - < clean
refused "a range of a FIFO" "$bank" --range=0:10 <(cat clean)
refused "--plan=0" "$bank" --plan=0 clean
refused "a range that ends before it starts" "$bank" --range=9:3 clean
refused "--report without --range" "$bank" --report=r clean
refused "--plan with -j" "$bank" --plan=2 -j 2 clean
refused "--range with --warn" "$bank" --range=0:9 --warn clean
refused "--plan and --join at once" "$bank" --plan=2 --join=good clean
printf 'Y' | dd of=clean bs=1 seek=$((size - 2)) conv=notrunc 2> /dev/null
refused "an input changed since the ranges ran" "$bank" --join=good clean

exit $fail
