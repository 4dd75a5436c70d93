#!/usr/bin/env python3
"""What bank writes, standard output and standard error together in one
file, for inputs of a few simple shapes, one token group per line:

    COUNT                 a batch of COUNT accounts; 0 ends the run
    NAME BALANCE          COUNT times, whole numbers
    deposit NAME AMOUNT   NAME the batch's primary account, a whole AMOUNT
    WORD...               words that are no command, the line's only words
    end

A deposit whose amount is no number ends the run with the message about it.
Anything else is no shape this model knows, and stops it with status 3.

Usage: warn_model.py INPUT NAME [--warn]
NAME is the input's name in messages. The expected log goes to standard
output; the status is the one bank should give (0, or 1 for a bad amount).
"""
import sys


def main():
    path, name = sys.argv[1], sys.argv[2]
    warn = "--warn" in sys.argv[3:]
    out = []
    warned_words = 0
    warned_lines = 0

    def summary():
        # Said at the end when there were warnings, before the message.
        if not (warn and warned_words):
            return []
        w = "word" if warned_words == 1 else "words"
        l = "line" if warned_lines == 1 else "lines"
        return [f"bank: warning: {warned_words} unknown command {w} on {warned_lines} {l}\n"]

    state = "count"  # what the next line is: "count", "account" or "command"
    left = 0  # accounts still to come in the batch
    primary = None
    balance = 0
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        words = line.split(" ")
        if state == "count":
            if len(words) != 1 or not words[0].isdigit():
                return unknown_shape(number, line)
            left = int(words[0])
            if left == 0:
                out.append("goodbye\n")
                break
            primary = None
            state = "account"
        elif state == "account":
            if len(words) != 2 or not words[1].isdigit():
                return unknown_shape(number, line)
            if primary is None:
                primary, balance = words[0], int(words[1])
            left -= 1
            if left == 0:
                state = "command"
        elif words == ["end"]:
            out.append("end\n\n")
            state = "count"
        elif len(words) == 3 and words[0] == "deposit" and words[1] == primary:
            amount = words[2]
            if not amount.isdigit():
                column = len("deposit ") + len(primary) + 2
                out += summary()
                out.append(f'bank: {name}:{number}:{column}: expected an amount, found "{amount}"\n')
                sys.stdout.write("".join(out))
                return 1
            # Small whole numbers: exact in binary32, printed as %f prints them.
            balance += int(amount)
            out.append(f"deposit {int(amount)}.000000: ok\nzustatek {balance}.000000\n")
        elif all(w.isalnum() and w not in ("create", "deposit", "withdraw", "transfer", "end") for w in words):
            # One warning for the line, naming its first word; a balance
            # line for each word.
            if warn:
                more = ""
                if len(words) > 1:
                    s = "" if len(words) == 2 else "s"
                    more = f", followed by {len(words) - 1} more unknown word{s}"
                out.append(f'bank: {name}:{number}:1: warning: unknown command "{words[0]}"{more}\n')
                warned_words += len(words)
                warned_lines += 1
            out += [f"zustatek {balance}.000000\n"] * len(words)
        else:
            return unknown_shape(number, line)
    out += summary()
    sys.stdout.write("".join(out))
    return 0


def unknown_shape(number, line):
    sys.stderr.write(f"warn_model.py: line {number}: no shape the model knows: {line!r}\n")
    return 3


if __name__ == "__main__":
    sys.exit(main())
