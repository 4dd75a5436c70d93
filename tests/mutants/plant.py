#!/usr/bin/env python3
"""Plants faults in a copy of the tree, one at a time, and runs the tests on
each: a fault that no test catches is a gap in the tests.

    tests/mutants/plant.py [--faults FILE] [--only TEXT] [--work DIR]
    tests/mutants/plant.py --check      # every fault's text is in the code

FILE (faults.txt beside this script by default) holds one fault a block:

    == LABEL
    path/to/file.cpp
    <<<
    text as it is (must occur exactly once, unless the label ends in *)
    >>>
    text to put in its place
    ---

Prints a line per fault (caught, with the first tests that failed, or
SURVIVED) and the share caught. Each fault costs an incremental build and a
run of the whole suite: a round of 60 takes about half an hour on 2 cores.
"""
import argparse
import hashlib, os, re, shutil, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def load(path):
    faults = []
    text = open(path).read()
    for block in re.split(r'^== ', text, flags=re.M)[1:]:
        label, rest = block.split('\n', 1)
        file, rest = rest.split('\n', 1)
        old = rest.split('<<<\n', 1)[1].split('>>>\n', 1)[0]
        new = rest.split('>>>\n', 1)[1].split('---\n', 1)[0]
        # Whole lines, but the last line feed is not part of the text.
        faults.append((label.strip(), file.strip(), old[:-1] if old.endswith('\n') else old,
                       new[:-1] if new.endswith('\n') else new))
    return faults


def plantable(text, old, many):
    """Whether `old` occurs in `text` as the fault needs: once, or (a label
    ending in *) at least once."""
    n = text.count(old)
    return n >= 1 if many else n == 1


def source(file):
    path = os.path.join(root, file)
    return open(path).read() if os.path.exists(path) else ''


def check(faults):
    """0 when every fault can be planted in today's code; a fault whose code
    has moved would otherwise be skipped at every round from now on."""
    stale = [label for label, file, old, _ in faults
             if not plantable(source(file), old, label.endswith('*'))]
    for label in stale:
        print(f'{label}: its text is not in the code as the fault needs it')
    print(f'{len(faults) - len(stale)} of {len(faults)} faults can be planted')
    return 1 if stale else 0


def run(cmd, cwd, timeout=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=timeout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--faults', default=os.path.join(here, 'faults.txt'))
    ap.add_argument('--only', default='')
    # One scratch directory for each tree planted from: two trees (two
    # clones, or worktrees) plant at once without treading on each other,
    # and a tree's runs reuse its build.
    ap.add_argument('--work', default='/tmp/bank-mutants-' + hashlib.sha1(root.encode()).hexdigest()[:10])
    ap.add_argument('--check', action='store_true',
                    help='only check that every fault can be planted, without building')
    args = ap.parse_args()
    faults = [f for f in load(args.faults) if args.only in f[0]]
    if args.check:
        sys.exit(check(faults))
    tree = os.path.join(args.work, 'tree')
    build = os.path.join(args.work, 'build')
    os.makedirs(args.work, exist_ok=True)
    # The tree as it is now, changes not yet committed included.
    shutil.rmtree(tree, ignore_errors=True)
    # Copied with fresh times, so that nothing built from a planted fault
    # (a run stopped halfway leaves one behind) is taken for up to date.
    shutil.copytree(root, tree, copy_function=shutil.copy, ignore=lambda d, names: [
        n for n in names if d == root and (n == '.git' or n.startswith('build'))])
    if run(['cmake', '-B', build, '-S', tree], tree).returncode != 0:
        sys.exit('configure failed')
    targets = []  # everything the tests run
    if run(['cmake', '--build', build, '-j2'] + targets, tree).returncode != 0:
        sys.exit('the unchanged tree does not build')
    caught = 0
    for label, file, old, new in faults:
        path = os.path.join(tree, file)
        original = open(path).read()
        if not plantable(original, old, label.endswith('*')):
            print(f'{label}: the text occurs {original.count(old)} times in {file}', flush=True)
            continue
        open(path, 'w').write(original.replace(old, new))
        t0 = time.time()
        try:
            b = run(['cmake', '--build', build, '-j2'] + targets, tree)
            if b.returncode != 0:
                print(f'{label}: does not build', flush=True)
                continue
            try:
                # Not the check that faults fit the code: the planted one no
                # longer does, and that says nothing of the tests.
                r = run(['ctest', '--test-dir', build, '-j2', '--timeout', '300', '-E', '^mutants\\.plantable$'],
                        tree, timeout=1200)
                failed = re.findall(r'\d+ - (\S+) \(', r.stdout)
                ok = r.returncode != 0
            except subprocess.TimeoutExpired:
                failed, ok = ['(the suite timed out)'], True
            caught += ok
            what = 'caught by ' + ' '.join(failed[:4]) if ok else 'SURVIVED'
            print(f'{label}: {what} ({time.time() - t0:.0f} s)', flush=True)
        finally:
            open(path, 'w').write(original)
            os.utime(path)
    print(f'caught {caught} of {len(faults)}')


if __name__ == '__main__':
    main()
