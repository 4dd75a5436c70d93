#!/usr/bin/env bash
# alone.sh COMMAND...: runs a test in a session of its own and fails it when
# a process of that session outlives it. A test that leaves a process
# behind (a writer kept for a pipe, a bank that a check never ended) keeps
# the machine busy after the suite, and may hold files that the next run
# needs. Status: the test's own, or 1 when it passed but left processes,
# which are then named and killed.
set -u

# A background job of a script is no process group leader, so setsid(1)
# makes its session in that process, and the session's id is its pid.
setsid "$@" &
leader=$!
# Stopped from outside (Ctrl-C, a CTest time limit that asks first): the
# test's processes go with us.
trap 'kill -KILL -- -"$leader" 2> /dev/null; exit 1' INT TERM HUP
wait "$leader"
status=$?

# Processes of the session still alive; zombies are dead already and go
# once their new parent reaps them.
remaining() {
  local stat line rest
  for stat in /proc/[0-9]*/stat; do
    { line=$(< "$stat"); } 2> /dev/null || continue
    rest=${line##*) }
    # After the name: state, parent, process group, session.
    # shellcheck disable=SC2086
    set -- $rest
    [ "${4:-}" = "$leader" ] && [ "$1" != Z ] && [ "$1" != X ] && echo "${stat//[^0-9]/}"
  done
}

# A process already on its way out (killed, but not yet gone) is given two
# seconds; what a test left running is still there after them.
left=$(remaining)
for _ in $(seq 20); do
  [ -z "$left" ] && break
  sleep 0.1
  left=$(remaining)
done
if [ -n "$left" ]; then
  echo "alone.sh: the test left these processes behind:"
  for pid in $left; do
    echo "  $pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null)"
  done
  kill -KILL -- -"$leader" 2> /dev/null
  # shellcheck disable=SC2086
  kill -KILL $left 2> /dev/null
  [ "$status" = 0 ] && status=1
fi
exit "$status"
