#!/usr/bin/env bash
# A cut run on one machine: what the plan, the ranges run as N processes at
# once, and the join cost, each against the run it stands in for. The runs
# of a round alternate, so that they share whatever the machine is doing;
# each ratio is the median of the rounds' own ratios.
#
#   bench/cluster.sh BANK FILE [N]
#
#   plan     `bank --plan=N FILE > plan` against `bank -j 1 FILE > /dev/null`
#   ranges   the plan's N ranges at once, each `bank --range=S:E --report=R
#            FILE`, their outputs into files beside the plan, and again to
#            /dev/null; against the default `bank FILE`, to /dev/null and
#            into a fresh file, and `bank -j N FILE` to /dev/null
#   join     `bank --join=plan FILE > out` against `cat plan.1.out ...
#            plan.N.out > out2`, into a fresh file each; and plan, ranges
#            into files and join together against the default into a file
#   wrong    an input made here whose guesses are all wrong (below): plan,
#            ranges into files and join one after the other, against
#            `bank -j 1` on it to /dev/null and into a fresh file; and the
#            default run on it against `bank -j 1`
#
# Before any run is timed, the join's output is compared with `bank -j 1`'s
# (on FILE at the start, on the made input before its rounds), and the
# script stops if they differ.
#
# The made input: batches of 1000 accounts all named end, then 100 creates
# of accounts named by numbers, then end. Right after an account named end
# the words read as a batch (a count, that many accounts named end, then
# "end"), so that is where every guess goes; right after a batch's real end
# comes the count 1000, whose accounts run past a look, so no guess is
# taken there. Words alternate, a name or command word then a number, so a
# range begun at such a guess reads small batches of accounts named end
# without fault and falls in step at the first real end: its output is
# whole, but not the one that belongs there, and the join runs the range
# again from where the one before stopped. The count of ranges so begun
# comes from the plan and the reports (a range whose start is not where the
# one before stopped).
#
# Environment: RUNS (rounds, default 7); WRONG_MB (the made input's size,
# default FILE's); WRONG=0 leaves it out. Scratch files go in a directory
# on FILE's file system (TMPDIR's if it is the same, else beside FILE).
# Wall times include starting each program (bench/timing.sh's start cost is
# printed, not taken off).
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then echo "usage: $0 BANK FILE [N]" >&2; exit 2; fi
bank=$(realpath "$1")
file=$(realpath "$2")
n=${3:-$(nproc)}
runs=${RUNS:-7}

base=${TMPDIR:-/tmp}
if [ "$(stat -c %d "$base")" != "$(stat -L -c %d "$file")" ]; then base=$(dirname "$file"); fi
tmp=$(mktemp -d "$base/bank-cluster.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

timing_file=$tmp/t
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"
measure_start_cost
cost=$start_cost
start_cost=0

ratio() { awk -v x="$1" -v y="$2" '$x > 0 { print $y / $x }' "$tmp/rows" | median; }
col() { awk -v c="$1" '{ print $c }' "$tmp/rows" | median; }

# The plan of IN as PREFIX (PREFIX.I.out and PREFIX.I.report beside it).
plan_of() { "$bank" --plan="$n" "$2" > "$1"; }

# Every range of the plan PREFIX on IN at once, each output to PREFIX.I.out
# ("file") or /dev/null ("null"), each report to REPORTS.I.report: "WALL
# CPU", CPU being all the ranges' user and system time. Outputs and reports
# are removed and the disk synced before the clock starts.
ranges_at_once() {
  local prefix=$1 in=$2 target=$3 reports=$4 i s e start end
  if [ "$target" = file ]; then rm -f "$prefix".*.out; fi
  rm -f "$reports".*.report "$tmp"/rt.*
  sync
  start=$(now)
  while IFS=$'\t' read -r i s e; do
    if [ "$target" = file ]; then
      "$measure_tool" "$tmp/rt.$i" "$bank" --range="$s:$e" --report="$reports.$i.report" "$in" \
        > "$prefix.$i.out" &
    else
      "$measure_tool" "$tmp/rt.$i" "$bank" --range="$s:$e" --report="$reports.$i.report" "$in" \
        > /dev/null &
    fi
  done < "$prefix"
  wait
  end=$(now)
  awk -v a="$start" -v b="$end" '{ c += $1 + $2 } END { printf "%.6f %.6f\n", b - a, c }' "$tmp"/rt.*
}

# One run of a command with its output into OUT, a fresh file: "WALL CPU
# PEAK_KIB". Each such file goes, and the disk is synced, before the clock
# starts and again after it stops, so that every run finds the file system
# as the others do (a large file removed or written back just before a run
# costs that run a tenth of a second and more, by where it falls).
into_fresh() {
  local out=$1 r
  shift
  rm -f "$out"
  r=$(OUT=$out measure /dev/null "$@")
  rm -f "$out"
  sync
  echo "$r"
}

# From the plan PREFIX's reports: "WRONG FAILED AGAIN", the ranges that
# begin where the one before did not stop (at a wrong guess), those that
# failed, and those that the join runs again, either.
wrong_starts() {
  local prefix=$1 i stopped=0 start ending wrong=0 failed=0 again=0 w
  for ((i = 1; i <= n; i++)); do
    read -r start ending w <<< "$(awk '$1 == "range" { s = $2 } $1 == "ending" { e = $2 }
      $1 == "stopped" { t = $2 } END { print s, e, t }' "$prefix.$i.report")"
    if [ "$i" -gt 1 ] && [ "$start" != "$stopped" ]; then
      wrong=$((wrong + 1))
      again=$((again + 1))
    elif [ "$ending" = failed ]; then
      again=$((again + 1))
    fi
    [ "$ending" = failed ] && failed=$((failed + 1))
    stopped=$w
  done
  echo "$wrong $failed $again"
}

# Plan, ranges into files and join of IN, and the join's output against
# `bank -j 1`'s: stops the script if they differ.
check() {
  local in=$1 prefix=$2 status=0
  plan_of "$prefix" "$in"
  ranges_at_once "$prefix" "$in" file "$prefix" > /dev/null
  "$bank" --join="$prefix" "$in" > "$tmp/joined" 2> "$tmp/join.err" || status=$?
  "$bank" -j1 "$in" > "$tmp/one" 2> /dev/null || true
  if [ "$status" -ne 0 ] || ! cmp -s "$tmp/joined" "$tmp/one"; then
    echo "$(basename "$in"): the join's output is not bank -j 1's (join exit status $status)" >&2
    cmp "$tmp/joined" "$tmp/one" >&2 || true
    sed 's/^/  /' "$tmp/join.err" >&2
    exit 1
  fi
  rm -f "$tmp/joined" "$tmp/one"
}

echo "$(nproc) processors, N = $n ranges, median of $runs rounds; wall times include starting a" \
  "program ($cost s under the timing wrapper)"
cat "$file" > /dev/null  # warm the page cache
check "$file" "$tmp/plan"
read -r wrong failed again <<< "$(wrong_starts "$tmp/plan")"
echo "$(basename "$file"): the join's output is bank -j 1's; of $n ranges, $wrong begun at a" \
  "wrong guess, $failed failed, $again run again by the join"

parts=()
for ((i = 1; i <= n; i++)); do parts+=("$tmp/plan.$i.out"); done
: > "$tmp/rows"
for _ in $(seq "$runs"); do
  read -r p _ _ <<< "$(OUT=$tmp/plan measure /dev/null "$bank" --plan="$n" "$file")"
  read -r j1 j1c _ <<< "$(measure /dev/null "$bank" -j1 "$file")"
  read -r rf rfc <<< "$(ranges_at_once "$tmp/plan" "$file" file "$tmp/plan")"
  read -r d dc _ <<< "$(measure /dev/null "$bank" "$file")"
  read -r rn rnc <<< "$(ranges_at_once "$tmp/plan" "$file" null "$tmp/null")"
  read -r dn _ _ <<< "$(measure /dev/null "$bank" -j "$n" "$file")"
  read -r df _ _ <<< "$(into_fresh "$tmp/default.out" "$bank" "$file")"
  # The parts are those of the ranges into files above.
  read -r jn _ _ <<< "$(into_fresh "$tmp/out" "$bank" --join="$tmp/plan" "$file")"
  read -r ct _ _ <<< "$(into_fresh "$tmp/out2" cat "${parts[@]}")"
  #      1  2     3   4     5  6     7   8     9   10  11  12  13
  echo "$p $j1 $rf $rfc $d $dc $rn $rnc $df $jn $ct $dn $j1c" >> "$tmp/rows"
done
printf '%s, N = %s: plan %.4f s, -j 1 %.3f s (CPU %.3f): plan/(-j1) = %.4f (at most 0.02)\n' \
  "$(basename "$file")" "$n" "$(col 1)" "$(col 2)" "$(col 13)" "$(ratio 2 1)"
printf '%s, N = %s: ranges to /dev/null %.3f s (CPU %.3f), default to /dev/null %.3f s (CPU %.3f): ranges/default = %.3f (at most 1.3); -j %s %.3f s: ranges/(-j %s) = %.3f\n' \
  "$(basename "$file")" "$n" "$(col 7)" "$(col 8)" "$(col 5)" "$(col 6)" "$(ratio 5 7)" "$n" "$(col 12)" \
  "$n" "$(ratio 12 7)"
printf '%s, N = %s: ranges into files %.3f s (CPU %.3f): over the default to /dev/null = %.3f, over the default into a file (%.3f s) = %.3f\n' \
  "$(basename "$file")" "$n" "$(col 3)" "$(col 4)" "$(ratio 5 3)" "$(col 9)" "$(ratio 9 3)"
printf '%s, N = %s: join %.3f s, cat of the parts %.3f s: join/cat = %.3f (at most 1.2)\n' \
  "$(basename "$file")" "$n" "$(col 10)" "$(col 11)" "$(ratio 11 10)"
# The whole cut run into one file, plan, ranges into files and join one
# after another, against the default run into a file: each round's sum.
whole=$(awk '$9 > 0 { print ($1 + $3 + $10) / $9 }' "$tmp/rows" | median)
printf '%s, N = %s: plan, ranges into files and join over the default into a file = %.3f\n' \
  "$(basename "$file")" "$n" "$whole"

[ "${WRONG:-1}" = 0 ] && exit 0

# The made input, about WRONG_MB megabytes of whole batches and the count 0.
bytes=$(( ${WRONG_MB:-$(( $(stat -L -c %s "$file") / 1000000 ))} * 1000000 ))
wrong_in=$tmp/wrong.in
awk 'BEGIN {
  print 1000
  for (i = 0; i < 1000; i++) print "end", 1 + i % 9
  for (i = 0; i < 100; i++) print "create", 1000 + i
  print "end"
}' > "$tmp/batch"
lines=$(wc -l < "$tmp/batch")
batches=$(( (bytes + $(stat -c %s "$tmp/batch") - 1) / $(stat -c %s "$tmp/batch") ))
{ yes "$(cat "$tmp/batch")" | head -n $((batches * lines)) || true; echo 0; } > "$wrong_in"
rm -f "$tmp/batch"
check "$wrong_in" "$tmp/wplan"
read -r wrong failed again <<< "$(wrong_starts "$tmp/wplan")"
echo "$(basename "$wrong_in") ($(awk -v b="$(stat -c %s "$wrong_in")" 'BEGIN { printf "%.0f", b / 1e6 }') MB):" \
  "the join's output is bank -j 1's; of $n ranges, $wrong begun at a wrong guess, $failed failed," \
  "$again run again by the join"
[ "$wrong" -gt 0 ] || { echo "the made input gave no wrong guess" >&2; exit 1; }

: > "$tmp/rows"
for _ in $(seq "$runs"); do
  start=$(now)
  plan_of "$tmp/wplan" "$wrong_in"
  mid=$(now)
  # ranges_at_once syncs before its clock: that is left out of the total.
  read -r wr _ <<< "$(ranges_at_once "$tmp/wplan" "$wrong_in" file "$tmp/wplan")"
  mid2=$(now)
  "$bank" --join="$tmp/wplan" "$wrong_in" > "$tmp/wout"
  end=$(now)
  rm -f "$tmp/wout" "$tmp"/wplan.*.out
  sync
  read -r tp tj <<< "$(awk -v a="$start" -v b="$mid" -v c="$mid2" -v d="$end" \
    'BEGIN { printf "%.6f %.6f", b - a, d - c }')"
  total=$(awk -v p="$tp" -v r="$wr" -v j="$tj" 'BEGIN { printf "%.6f", p + r + j }')
  read -r w1 _ _ <<< "$(measure /dev/null "$bank" -j1 "$wrong_in")"
  read -r w1f _ _ <<< "$(into_fresh "$tmp/wone" "$bank" -j1 "$wrong_in")"
  read -r wd _ _ <<< "$(measure /dev/null "$bank" "$wrong_in")"
  #      1      2   3   4   5   6    7
  echo "$total $tp $wr $tj $w1 $w1f $wd" >> "$tmp/rows"
done
printf '%s, N = %s: plan %.4f + ranges %.3f + join %.3f = %.3f s, -j 1 %.3f s (into a file %.3f): total/(-j1) = %.3f (at most 2), into a file %.3f; %s of %s ranges run again\n' \
  "$(basename "$wrong_in")" "$n" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 1)" "$(col 5)" "$(col 6)" \
  "$(ratio 5 1)" "$(ratio 6 1)" "$again" "$n"
printf '%s, N = %s: the default run on it %.3f s: default/(-j1) = %.3f\n' \
  "$(basename "$wrong_in")" "$n" "$(col 7)" "$(ratio 5 7)"
