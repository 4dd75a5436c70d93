#!/usr/bin/env python3
# Answers held back while bank waits for input: a writer sends batches of one
# deposit in 64 KiB pieces and pauses, with the pipe still open, just past
# each k x 512 KiB + 1 (k = 2..23); at each pause everything answered so far
# must arrive. Prints "ok 0", or "held N" with the pauses that came short.
#   bench/held.py BANK [ARGS...]    (PAUSE=seconds to wait at each, default 1)
# A driver of the real binary for runs beside busy processes; the exact
# check, without timing, is tests/held_test.cpp.
import os, sys, subprocess, time, select
bank = sys.argv[1]; jobs = sys.argv[2:]
unit = b"1 a 5 deposit a 1 end "
n = 571950
data = unit * n + b"0\n"
ans_unit = b"deposit 1.000000: ok\nzustatek 6.000000\nend\n\n"
pauses = []
for k in range(2, 24):
    p = k * 512 * 1024 + 1
    q = data.index(b" ", p) + 1
    pauses.append(q)
expects = {}
for q in pauses:
    o = subprocess.run([bank, "-j1"], input=data[:q], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    if o.endswith(b"goodbye\n"): o = o[:-8]
    expects[q] = len(o)
p = subprocess.Popen([bank] + jobs, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
out = 0
fd_out = p.stdout.fileno()
os.set_blocking(fd_out, False)
def drain(timeout):
    global out
    end = time.time() + timeout
    while True:
        r, _, _ = select.select([fd_out], [], [], max(0, end - time.time()))
        if not r: return
        try:
            b = os.read(fd_out, 1 << 20)
        except BlockingIOError:
            continue
        if not b: return
        out += len(b)
pos = 0
bad = 0
fd_in = p.stdin.fileno()
for q in pauses + [len(data)]:
    while pos < q:
        m = min(65536, q - pos)
        # write without blocking forever; drain output meanwhile
        os.set_blocking(fd_in, False)
        try:
            w = os.write(fd_in, data[pos:pos + m]); pos += w
        except BlockingIOError:
            drain(0.01)
        drain(0)
    if q == len(data): break
    expect = expects[q]
    t0 = time.time()
    while out < expect and time.time() - t0 < float(os.environ.get("PAUSE", "1.0")):
        drain(0.05)
    if out != expect:
        bad += 1
        print("pause at", q, "out", out, "expected", expect, file=sys.stderr)
p.stdin.close()
drain(5)
p.wait()
print("held" if bad else "ok", bad)
