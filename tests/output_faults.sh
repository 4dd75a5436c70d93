#!/usr/bin/env bash
# Standard output that fails or is cut off under bank, at every number of
# jobs, with the input as a FILE, as standard input and through a pipe: a
# file size limit (SIGXFSZ ignored, then not), a signal at a random moment,
# a full file system, a reader of the pipe that quits. What bank leaves in
# the file is always the start of the whole output, with no byte one thread
# would not have written, and the offset is left at its end, so that what
# is written after bank (`{ bank; echo TAIL; } > out`) follows it; where
# the fault is the same at every run, the file, the status and the message
# are one thread's. These rows run again with two busy processes beside
# bank. Then standard error on the same file as the output (`> log
# 2>&1`): every warning and message right after the output of the
# commands before it, as warn_model.py says; and output shared with other
# writers (`>>`, `1<>`, several runs into one file, an offset already set)
# with and without a fault.
set -u
bank=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
limit=120   # seconds for any one run: a hang fails, it does not hang
tmp=$(mktemp -d)
busy=()
mounted=""
cleanup() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2> /dev/null; done
  if [ -n "$mounted" ]; then umount "$mounted" 2> /dev/null || umount -l "$mounted"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$tmp" || exit 1
fail=0
skipped=0
say() { echo "$*"; fail=1; }

all_jobs=(1 2 4 default)
kinds=(file stdin pipe)
load=""   # "" or ", under load"

# Inputs. batches MIB: batches of several accounts and commands; the
# output is 2.6 times as large. big, of 12 MiB, for the faults (threads
# start on a regular file from 4 MiB, on a stream after a few); mid, of 6,
# for output shared with other writers. open: big without the closing 0,
# so that a pipe of it kept open leaves bank waiting for more. syn: 6000
# batches of 100 deposits, 7.9 MB in, 24 MB out.
batches() {  # MIB
  awk -v mib="$1" 'BEGIN {
    while (size < mib * 1048576) {
      u = "3\na1 100\nb2 50\nc1 7\n"
      k = 4 + n % 13
      for (i = 0; i < k; i++) {
        m = (n + i) % 6
        if (m == 0) u = u "deposit a1 1\n"
        else if (m == 1) u = u "withdraw b2 1\n"
        else if (m == 2) u = u "transfer a1 c1 1\n"
        else if (m == 3) u = u "transfer a1 b2 2\n"
        else if (m == 4) u = u "create d" n "\n"
        else u = u "deposit zz 1\n"
      }
      u = u "end\n"
      printf "%s", u; size += length(u); n++
    }
    print "0" }'
}
batches 12 > big
batches 6 > mid
head -n -1 big > open
python3 -c "import sys; sys.stdout.write(('1 a1 1\n'+'deposit a1 1\n'*100+'end\n')*6000+'0\n')" > syn
mkfifo fifo
timeout "$limit" "$bank" -j 1 big > big.one 2> err; status=$?
[ "$status" = 0 ] && [ ! -s err ] || say "big, -j 1: status $status, $(head -c 300 err)"
timeout "$limit" "$bank" -j 1 syn > syn.one 2> err; status=$?
[ "$status" = 0 ] && [ ! -s err ] || say "syn, -j 1: status $status, $(head -c 300 err)"
timeout "$limit" "$bank" -j 1 mid > mid.one 2> err; status=$?
[ "$status" = 0 ] && [ ! -s err ] || say "mid, -j 1: status $status, $(head -c 300 err)"

set_jobs() {  # JOBS: jargs for it
  jobs=$1
  jargs=()
  [ "$jobs" = default ] || jargs=(-j "$jobs")
}

# bank ARGS... on INPUT given as KIND: standard output as the caller has
# it, standard error on the caller's descriptor 4 (the shell's own word on
# a run killed by a signal goes to its standard error); prefix: what bank
# is started through, after timeout.
prefix=()
bank_in() {  # KIND INPUT ARG...
  local kind=$1 input=$2
  shift 2
  case $kind in
    file) timeout "$limit" "${prefix[@]}" "$bank" "$@" "$input" 2>&4 4>&- ;;
    stdin) timeout "$limit" "${prefix[@]}" "$bank" "$@" < "$input" 2>&4 4>&- ;;
    pipe) cat "$input" 2> /dev/null | timeout "$limit" "${prefix[@]}" "$bank" "$@" 2>&4 4>&- ;;
  esac
}

# FILE holds no byte that FULL has not at the same place, and is no longer.
is_prefix() {  # LABEL FILE FULL
  local size whole differ
  size=$(stat -c %s "$2")
  whole=$(stat -c %s "$3")
  if [ "$size" -gt "$whole" ]; then
    say "$1: $size bytes, more than the whole output's $whole"
    return 1
  fi
  if ! differ=$(cmp -n "$size" "$2" "$3" 2>&1); then
    say "$1: not the start of the whole output ($size of $whole bytes): $differ"
    return 1
  fi
}

# OUT ends in the line TAIL, written after bank: what comes before it goes
# to body (all of OUT where it does not).
tail_after() {  # LABEL OUT
  local size at
  if [ "$(tail -c 5 "$2" | tr '\n' '|')" != 'TAIL|' ]; then
    size=$(stat -c %s "$2")
    at=$(grep -a -b -o TAIL "$2" | head -n 1 | cut -d: -f1)
    say "$1: TAIL, written after bank, is not at the end of the file ($size bytes; TAIL at byte ${at:-none})"
    cp "$2" body
    return 1
  fi
  head -c -5 "$2" > body
}

# Status, message and file (unless FILE is "") equal to what one thread
# gave in the same row.
same_as_one() {  # LABEL STATUS ERR FILE: against one.status, one.err, one.file
  local differ
  [ "$2" = "$(cat one.status)" ] || say "$1: status $2, one thread's $(cat one.status)"
  cmp -s "$3" one.err || say "$1: standard error \"$(head -c 300 "$3")\", one thread's \"$(head -c 300 one.err)\""
  [ -z "$4" ] && return
  differ=$(cmp "$4" one.file 2>&1) ||
    say "$1: the file ($(stat -c %s "$4") bytes) differs from one thread's ($(stat -c %s one.file)): $differ"
}

keep_as_one() {  # STATUS ERR FILE: what one thread gave
  echo "$1" > one.status
  cp "$2" one.err
  cp "$3" one.file
}

# Rows 1 and 2: a file size limit of K KiB. SIGXFSZ ignored, the write
# fails with EFBIG: status 2, the message, and the file holds the first K
# KiB of the output, as one thread leaves it. Not ignored, bank dies of
# it: status 153, and the file is the start of the output.
size_limit() {  # IGNORED(yes/no) K
  local ignored=$1 k=$2 kind label status expected
  local row="file size limit of $k KiB, SIGXFSZ ignored: $ignored"
  head -c $((k * 1024)) syn.one > want
  if [ "$ignored" = yes ]; then
    printf 'bank: write error: File too large\n' > want.err
    expected=2
    prefix=()
  else
    : > want.err
    expected=153
    prefix=(env --default-signal=XFSZ)
  fi
  # What bank left: FILE against the first K KiB (or the whole output).
  left() {  # LABEL FILE
    local differ
    if [ "$ignored" = yes ]; then
      differ=$(cmp "$2" want 2>&1) ||
        say "$1: the file ($(stat -c %s "$2") bytes) is not the first $k KiB of the output: $differ"
    else
      is_prefix "$1" "$2" syn.one
    fi
  }
  for kind in "${kinds[@]}"; do
    for jobs in "${all_jobs[@]}"; do
      set_jobs "$jobs"
      label="$row, -j $jobs, $kind$load"
      # Under load only the run with a line after it, which sees all this
      # one sees.
      if [ -z "$load" ]; then
        (
          [ "$ignored" = yes ] && trap '' XFSZ
          ulimit -S -f "$k"
          bank_in "$kind" syn "${jargs[@]}" > out 4> err
          echo $? > status
        ) 2> /dev/null
        status=$(cat status)
        [ "$status" = "$expected" ] || say "$label: status $status, not $expected"
        cmp -s err want.err || say "$label: standard error \"$(head -c 300 err)\", not \"$(cat want.err)\""
        left "$label" out
        [ "$jobs" = 1 ] && keep_as_one "$status" err out
        if [ "$ignored" = yes ]; then same_as_one "$label" "$status" err out; else same_as_one "$label" "$status" err ""; fi
      fi
      # With a line written after bank, the limit lifted for it.
      (
        [ "$ignored" = yes ] && trap '' XFSZ
        {
          ulimit -S -f "$k"
          bank_in "$kind" syn "${jargs[@]}" 4> err
          echo $? > status
          ulimit -S -f "$(ulimit -H -f)"
          echo TAIL
        } > out
      ) 2> /dev/null
      status=$(cat status)
      label="$label, TAIL after it"
      [ "$status" = "$expected" ] || say "$label: status $status, not $expected"
      cmp -s err want.err || say "$label: standard error \"$(head -c 300 err)\", not \"$(cat want.err)\""
      tail_after "$label" out && left "$label" body
      [ "$jobs" = 1 ] && keep_as_one "$status" err body
      same_as_one "$label" "$status" err ""
    done
  done
  prefix=()
}

# Rows 3 and 4: a signal at a random moment. Into a file and from standard
# input bank may be through first (status 0, the whole output); through a
# pipe kept open it is never through, and must die of the signal. The
# moment is a random part of how long a whole run takes in that place.
harness=""
bank_exe=$(readlink -f "$bank")
signal_run() {  # KIND SIGNAL DELAY-US ARG...: status in $status
  local kind=$1 sig=$2 delay=$3 t c holder="" ignored deadline=$((SECONDS + limit))
  shift 3
  prefix=(env --default-signal)
  case $kind in
    file) timeout "$limit" "${prefix[@]}" "$bank" "$@" big 2> err & ;;
    stdin) timeout "$limit" "${prefix[@]}" "$bank" "$@" < big 2> err & ;;
    pipe) timeout "$limit" "${prefix[@]}" "$bank" "$@" < fifo 2> err & ;;
  esac
  t=$!
  prefix=()
  if [ "$kind" = pipe ]; then
    # The writer keeps the pipe open until bank is gone.
    { cat open; while kill -0 "$t" 2> /dev/null; do sleep 0.05; done; } > fifo 2> /dev/null &
    holder=$!
  fi
  # bank is timeout's child, once env has become bank.
  while :; do
    c=""
    read -r c _ < "/proc/$t/task/$t/children" 2> /dev/null
    [ -n "$c" ] && [ "$(readlink "/proc/$c/exe" 2> /dev/null)" = "$bank_exe" ] && break
    c=""
    kill -0 "$t" 2> /dev/null && [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.001
  done
  if [ -n "$c" ]; then
    sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
    ignored=$(sed -n 's/^SigIgn:\s*//p' "/proc/$c/status" 2> /dev/null)
    if [ -n "$ignored" ] && (((16#$ignored >> ($(kill -l "$sig") - 1)) & 1)); then
      harness="bank was started with SIG$sig ignored"
    fi
    kill -s "$sig" "$c" 2> /dev/null
  elif kill -0 "$t" 2> /dev/null; then
    harness="bank did not start"
  fi
  wait "$t"
  status=$?
  [ -z "$holder" ] || wait "$holder"
  return 0
}

random_signals() {
  local kind label took number sig delay start end i=0 killed
  local -A done_by
  for kind in "${kinds[@]}"; do
    for jobs in "${all_jobs[@]}"; do
      set_jobs "$jobs"
      label="-j $jobs, $kind$load"
      # A whole run: how long one takes here, and the whole output with
      # the offset left at its end.
      start=$EPOCHREALTIME
      { bank_in "$kind" big "${jargs[@]}" 4> err 2> /dev/null; echo $? > status; echo TAIL; } > out
      end=$EPOCHREALTIME
      took=$((10#${end/./} - 10#${start/./}))
      status=$(cat status)
      [ "$status" = 0 ] && [ ! -s err ] || say "whole run, $label: status $status, $(head -c 300 err)"
      if tail_after "whole run, $label, TAIL after it" out; then
        cmp -s body big.one || say "whole run, $label: $(cmp body big.one 2>&1)"
      fi
      # SIGINT, SIGTERM and SIGHUP take turns; SIGKILL every time.
      for sig in "$(echo INT TERM HUP | cut -d' ' -f$((i % 3 + 1)))" KILL; do
        number=$(kill -l "$sig")
        delay=$((took * (RANDOM % 120) / 100))
        harness=""
        { signal_run "$kind" "$sig" "$delay" "${jargs[@]}"; echo TAIL; } > out 2> /dev/null
        row="SIG$sig after $((delay / 1000)) ms (a whole run: $((took / 1000)) ms), $label"
        [ -z "$harness" ] || say "$row: $harness"
        killed=$((128 + number))
        if [ "$status" = "$killed" ]; then
          done_by[$sig]=1
        elif [ "$kind" = pipe ]; then
          say "$row: status $status, not $killed (bank waits for more input)"
        elif [ "$status" != 0 ]; then
          say "$row: status $status, not $killed or 0"
        fi
        [ -s err ] && say "$row: standard error \"$(head -c 300 err)\""
        tail_after "$row, TAIL after it" out || continue
        if [ "$status" = 0 ]; then
          cmp -s body big.one || say "$row: through (status 0), but not the whole output: $(cmp body big.one 2>&1)"
        else
          is_prefix "$row" body big.one
        fi
      done
      i=$((i + 1))
    done
  done
  # Through a pipe kept open bank waits for more, so every signal must
  # have ended one run at least.
  for sig in INT TERM HUP KILL; do
    [ -n "${done_by[$sig]:-}" ] || say "SIG$sig$load: no run died of it"
  done
}

# Row 5: a full file system, a small one and one that fills late in the
# run. A file on it keeps 1 MiB taken; it goes once bank is through, to
# leave room for the line written after bank.
full_disk() {
  local size kind label status tailed
  mkdir -p fs
  for size in 2 30; do
    if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=${size}m tmpfs fs 2> /dev/null; then
      echo "skipped: full file system of $size MiB$load: cannot mount a tmpfs here (not root, or mounts not allowed)"
      skipped=1
      continue
    fi
    mounted=$tmp/fs
    for kind in "${kinds[@]}"; do
      for jobs in "${all_jobs[@]}"; do
        set_jobs "$jobs"
        label="full file system of $size MiB, -j $jobs, $kind$load"
        rm -f fs/out fs/filler
        head -c 1048576 /dev/zero > fs/filler
        { bank_in "$kind" big "${jargs[@]}" 4> err 2> /dev/null; echo $? > status; rm -f fs/filler; echo TAIL; } > fs/out
        status=$(cat status)
        [ "$status" = 2 ] || say "$label: status $status, not 2"
        [ "$(cat err)" = "bank: write error: No space left on device" ] || say "$label: standard error \"$(head -c 300 err)\""
        tail_after "$label, TAIL after it" fs/out
        tailed=$?
        rm -f fs/out
        [ "$jobs" = 1 ] && keep_as_one "$status" err body
        if [ "$tailed" = 0 ]; then
          is_prefix "$label" body big.one
          same_as_one "$label" "$status" err body
        fi
      done
    done
    umount fs && mounted=""
  done
}

# Row 6: the reader of the pipe quits after N bytes: bank dies of SIGPIPE,
# silently; the reader got the first N bytes.
reader_quits() {
  local n kind label status
  for n in 100000 9000000; do
    head -c "$n" big.one > want
    for kind in "${kinds[@]}"; do
      for jobs in "${all_jobs[@]}"; do
        set_jobs "$jobs"
        label="reader quits after $n bytes, -j $jobs, $kind$load"
        bank_in "$kind" big "${jargs[@]}" 4> err 2> /dev/null | head -c "$n" > out
        status=${PIPESTATUS[0]}
        [ "$status" = 141 ] || say "$label: status $status, not 141"
        [ -s err ] && say "$label: standard error \"$(head -c 300 err)\""
        cmp -s out want || say "$label: the reader got $(stat -c %s out) bytes, not the first $n: $(cmp out want 2>&1)"
      done
    done
  done
}

rows() {
  size_limit yes 8000
  size_limit no 8000
  random_signals
  full_disk
  reader_quits
}

rows
# Races show under load: two busy processes beside bank. The default
# number of jobs then counts the processors left.
for _ in 1 2; do
  (while :; do :; done) &
  busy+=($!)
done
load=", under load"
rows
kill "${busy[@]}"
wait "${busy[@]}" 2> /dev/null
busy=()
load=""

# Standard error on the same file as the output: words that are no command
# (lines of one and of several) in the first batch, around every 512 KiB
# and in the last command, and a
# bad amount late in the input; warn_model.py says what the log holds.
awk -v size=$((12 * 1048576)) '
  function emit(line) { print line; bytes += length(line) + 1 }
  BEGIN {
    split("dxposit,zz,withdrax a1 5,transfe,qq x y z", word, ",")
    mark = 524288
    emit("1"); emit("a1 5"); emit("dxposit"); emit("deposit a1 1"); emit("zz"); emit("end")
    while (bytes < size) {
      emit("1"); emit("a" n " 5")
      k = 1 + n % 29
      for (i = 0; i < k; i++) {
        if (bytes >= mark - 40 && !before) { emit(word[1 + w++ % 5]); before = 1 }
        if (bytes >= mark) { emit(word[1 + w++ % 5]); mark += 524288; before = 0 }
        emit("deposit a" n " " (1 + i % 3))
      }
      emit("end"); n++
    }
    emit("1"); emit("z1 7"); emit("deposit z1 2"); emit("withdrax"); emit("end"); emit("0")
  }' > words
lines=$(wc -l < words)
awk -v at=$((lines * 7 / 8)) 'NR >= at && !done && /^deposit/ { sub(/ [0-9]+$/, " x"); done = 1 } { print }' words > late
model() {  # INPUT NAME [--warn]: the log in model.log, the status in $model_status
  python3 "$here/warn_model.py" "$@" > model.log
  model_status=$?
}
# The model against one thread's output, without --warn.
for input in words late; do
  model "$input" "$input"
  timeout "$limit" "$bank" -j 1 "$input" > out 2> err
  status=$?
  cat out err | cmp -s - model.log ||
    say "$input, -j 1, without --warn: the output and message are not what warn_model.py says: $(cat out err | cmp - model.log 2>&1)"
  [ "$status" = "$model_status" ] || say "$input, -j 1, without --warn: status $status, the model's $model_status"
done
for input in words late; do
  for warn in --warn ""; do
    [ "$input$warn" = words ] && continue
    for kind in "${kinds[@]}"; do
      name=-
      [ "$kind" = file ] && name=$input
      [ "$kind" = pipe ] || model "$input" "$name" $warn   # pipe: as stdin
      [ "$model_status" -le 1 ] || say "warn_model.py failed on $input"
      for jobs in "${all_jobs[@]}"; do
        set_jobs "$jobs"
        label="$input ${warn:-without --warn} > log 2>&1, -j $jobs, $kind"
        bank_in "$kind" "$input" $warn "${jargs[@]}" > log 4>&1 2> /dev/null
        status=$?
        [ "$status" = "$model_status" ] || say "$label: status $status, not $model_status"
        differ=$(cmp log model.log 2>&1) ||
          say "$label: the log ($(stat -c %s log) bytes) is not what warn_model.py says ($(stat -c %s model.log)): $differ"
        [ "$jobs" = 1 ] && cp log one.log
        differ=$(cmp log one.log 2>&1) || say "$label: the log differs from one thread's: $differ"
      done
    done
  done
done

# Output shared with other writers, with and without a fault late in the
# input (bad: mid with a deposit of "x" at 7/8): what one thread leaves in
# the file, the whole output placed where it goes, and one thread's
# statuses and messages. From a file and through a pipe (standard input
# redirected from a file is read as that file is).
awk -v at=$(($(wc -l < mid) * 7 / 8)) 'NR >= at && !done && /^deposit a1 1$/ { sub(/ 1$/, " x"); done = 1 } { print }' mid > bad
timeout "$limit" "$bank" -j 1 bad > bad.one 2> err; status=$?
[ "$status" = 1 ] && grep -q '^bank: bad:[0-9]*:12: expected an amount, found "x"$' err ||
  say "bad, -j 1: status $status, $(head -c 300 err)"
head -c 20000000 /dev/zero | tr '\0' z > longer
shared() {  # SHAPE KIND A B: bank on A (and B) into out, shared as SHAPE: statuses and errs
  local shape=$1 kind=$2 a=$3 b=$4
  : > statuses
  : > errs
  run() { bank_in "$kind" "$1" "${jargs[@]}" 4>> errs 2> /dev/null; echo $? >> statuses; }
  case $shape in
    append) echo before > out; run "$a" >> out ;;
    over) cp longer out; run "$a" 1<> out ;;
    two) { run "$a"; run "$b"; } > out ;;
    echo) (run "$a"; echo x) > out ;;
    header) { echo header; run "$a"; } > out ;;
    offset) exec 3> out; printf xxx >&3; run "$a" >&3; exec 3>&- ;;
  esac
}
placed() {  # SHAPE A.one B.one: the file one writer leaves
  case $1 in
    append) { echo before; cat "$2"; } ;;
    over) { cat "$2"; tail -c +$(($(stat -c %s "$2") + 1)) longer; } ;;
    two) cat "$2" "$3" ;;
    echo) { cat "$2"; echo x; } ;;
    header) { echo header; cat "$2"; } ;;
    offset) { printf xxx; cat "$2"; } ;;
  esac > want
}
for shape in append over two echo header offset; do
  for input in mid bad; do
    placed "$shape" "$input.one" mid.one
    for kind in file pipe; do
      for jobs in "${all_jobs[@]}"; do
        set_jobs "$jobs"
        label="output shared ($shape), $input, -j $jobs, $kind"
        shared "$shape" "$kind" "$input" mid
        differ=$(cmp out want 2>&1) ||
          say "$label: the file ($(stat -c %s out) bytes) is not what one writer leaves ($(stat -c %s want)): $differ"
        [ "$jobs" = 1 ] && cp out one.out && cp statuses one.statuses && cp errs one.errs
        differ=$(cmp out one.out 2>&1) || say "$label: the file differs from one thread's: $differ"
        cmp -s statuses one.statuses || say "$label: status $(tr '\n' ' ' < statuses), one thread's $(tr '\n' ' ' < one.statuses)"
        cmp -s errs one.errs || say "$label: standard error \"$(head -c 300 errs)\", one thread's \"$(head -c 300 one.errs)\""
      done
    done
  done
done

[ "$fail" = 0 ] && [ "$skipped" = 1 ] && exit 77
exit $fail
