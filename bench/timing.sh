# shellcheck shell=bash
# Timing helpers shared by run.sh and ab.sh; source it with timing_file set
# to a scratch file.
: "${timing_file:?set timing_file before sourcing timing.sh}"

now() { echo "${EPOCHREALTIME/,/.}"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# What starting a program costs, taken off every wall time; 0 until
# measure_start_cost sets it.
start_cost=0

# bench/measure.cpp, built beside this script's scratch file on first use:
# CPU time to the microsecond, where /usr/bin/time gives hundredths.
measure_tool=${measure_tool:-$(dirname "$timing_file")/bench_measure}
if [ ! -x "$measure_tool" ]; then
  ${CXX:-c++} -O2 -o "$measure_tool" "$(dirname "${BASH_SOURCE[0]}")/measure.cpp"
fi

# Prints "WALL CPU PEAK_KIB" for one run of a command on a file: wall time
# to the microsecond less start_cost, CPU time (user and system) to the
# microsecond. The output goes to OUT (/dev/null unless set), truncated
# before each run; OUT=pipe sends it into a pipe that `cat > /dev/null`
# reads.
measure() {
  local file=$1 start end
  shift
  # Emptied and synced before the clock starts: dropping the last run's
  # pages, or writing them back meanwhile, is no part of this one.
  if [ -n "${OUT:-}" ] && [ "$OUT" != pipe ]; then : > "$OUT" && sync; fi
  start=$(now)
  if [ "${OUT:-}" = pipe ]; then
    "$measure_tool" "$timing_file" "$@" < "$file" 2> /dev/null | cat > /dev/null || true
  else
    "$measure_tool" "$timing_file" "$@" < "$file" > "${OUT:-/dev/null}" 2> /dev/null || true
  fi
  end=$(now)
  awk -v a="$start" -v b="$end" -v s="$start_cost" '{ printf "%.6f %.6f %s\n", b - a - s, $1 + $2, $3 }' "$timing_file"
}

# The same with the file fed through a pipe, `cat FILE | COMMAND...`: the
# CPU time then includes cat's.
measure_piped() {
  # shellcheck disable=SC2016  # the inner shell expands them
  measure "$1" sh -c 'cat | "$0" "$@"' "${@:2}"
}

# Sets start_cost to the median of nine runs of a program that does nothing.
measure_start_cost() {
  local walls=() w _
  for _ in $(seq 9); do
    read -r w _ _ <<< "$(measure /dev/null true)"
    walls+=("$w")
  done
  start_cost=$(printf '%s\n' "${walls[@]}" | median)
}
