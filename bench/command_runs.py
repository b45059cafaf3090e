#!/usr/bin/python3
"""Times `zishi recognize` as a whole command over a glyph set.

Runs each program (one or more builds of zishi) over DIR/png/*.png and
DIR/pbm/*.pbm (as bench/command_glyphs.py writes them) at each thread count,
in interleaved rounds, the output to /dev/null; prints a table of the median
wall time, images per second, the speed-up over one thread and the CPU time
(user + system) per image.  Every run of a program and form must print the
same lines: the first run's output is kept and compared.
"""
import argparse
import glob
import hashlib
import os
import resource
import statistics
import subprocess
import sys
import time


def run(program, models, threads, files):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    out = subprocess.run([program, "recognize", "--models", models, "--threads", str(threads)] + files,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if out.returncode != 0:
        sys.exit("%s failed (%d): %s" % (program, out.returncode, out.stderr.decode(errors="replace")[:500]))
    return wall, cpu, hashlib.sha256(out.stdout).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir", help="the glyph set (png/ and pbm/ below it)")
    parser.add_argument("programs", nargs="+", help="zishi programs to time, side by side")
    parser.add_argument("--models", default="build/models/sc")
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--forms", default="png,pbm")
    args = parser.parse_args()
    threads = [int(t) for t in args.threads.split(",")]
    forms = args.forms.split(",")
    files = {f: sorted(glob.glob(os.path.join(args.dir, f, "*." + f))) for f in forms}
    for f in forms:
        if not files[f]:
            sys.exit("no %s files in %s" % (f, os.path.join(args.dir, f)))
    walls = {}
    cpus = {}
    hashes = {}
    for r in range(args.rounds):
        for f in forms:
            for t in threads:
                for p in args.programs:
                    wall, cpu, digest = run(p, args.models, t, files[f])
                    walls.setdefault((p, f, t), []).append(wall)
                    cpus.setdefault((p, f, t), []).append(cpu)
                    if hashes.setdefault((p, f), digest) != digest:
                        sys.exit("%s gave different output for %s at %d threads" % (p, f, t))
        print("\rround %d / %d" % (r + 1, args.rounds), end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    print("| program | form | threads | wall ms (median) | images/s | speed-up | CPU µs/image |")
    print("|---|---|---|---|---|---|---|")
    for p in args.programs:
        for f in forms:
            n = len(files[f])
            one = statistics.median(walls[(p, f, threads[0])])
            for t in threads:
                wall = statistics.median(walls[(p, f, t)])
                cpu = statistics.median(cpus[(p, f, t)])
                print("| %s | %s | %d | %.0f | %.0f | %.2f | %.1f |" %
                      (p, f, t, wall * 1e3, n / wall, one / wall, cpu / n * 1e6))
    for f in forms:
        if len({hashes[(p, f)] for p in args.programs}) > 1:
            print("note: the programs print different lines for %s" % f)


if __name__ == "__main__":
    main()
