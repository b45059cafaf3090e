#!/usr/bin/python3
"""Times `zishi recognize` as a whole command over a glyph set.

Runs each program (one or more builds of zishi) over DIR/png/*.png and
DIR/pbm/*.pbm (as bench/command_glyphs.py writes them) at each thread count,
in interleaved rounds, the output to /dev/null; prints a table of the median
wall time, images per second, the speed-up over one thread and the CPU time
(user + system) per image.  Every run of a program and form must print the
same lines: the first run's output is kept and compared.

On a shared machine, --idle N begins each round only once N cores were idle
over the last 0.4 s; a round that waited --idle-wait seconds in vain is left
out (and tried again, up to four times the rounds in all).  The table also
gives the median of each round's own speed-up.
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


def cpu_times():
    """The idle and total jiffies of each core, from /proc/stat."""
    times = []
    with open("/proc/stat") as f:
        for line in f:
            fields = line.split()
            if fields[0].startswith("cpu") and fields[0] != "cpu":
                values = [int(v) for v in fields[1:]]
                times.append((values[3] + values[4], sum(values)))
    return times


def idle_cores(span=0.4):
    before = cpu_times()
    time.sleep(span)
    after = cpu_times()
    idle = 0
    for (i0, t0), (i1, t1) in zip(before, after):
        if t1 > t0 and (i1 - i0) >= 0.9 * (t1 - t0):
            idle += 1
    return idle


def wait_for_idle(cores, longest):
    """Waits until cores cores are idle, or longest seconds; the cores seen idle."""
    end = time.monotonic() + longest
    while True:
        seen = idle_cores()
        if seen >= cores or time.monotonic() >= end:
            return seen


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir", help="the glyph set (png/ and pbm/ below it)")
    parser.add_argument("programs", nargs="+", help="zishi programs to time, side by side")
    parser.add_argument("--models", default="build/models/sc")
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--forms", default="png,pbm")
    parser.add_argument("--idle", type=int, default=0, help="cores that must be idle before a round")
    parser.add_argument("--idle-wait", type=float, default=60.0, help="the longest wait for them, seconds")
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
    seen = []
    skipped = 0
    done = {f: 0 for f in forms}
    attempts = 0
    while min(done.values()) < args.rounds and attempts < 4 * args.rounds:
        attempts += 1
        for f in forms:
            if done[f] >= args.rounds:
                continue
            if args.idle > 0:
                seen.append(wait_for_idle(args.idle, args.idle_wait))
                if seen[-1] < args.idle:
                    skipped += 1
                    continue
            for t in threads:
                for p in args.programs:
                    wall, cpu, digest = run(p, args.models, t, files[f])
                    walls.setdefault((p, f, t), []).append(wall)
                    cpus.setdefault((p, f, t), []).append(cpu)
                    if hashes.setdefault((p, f), digest) != digest:
                        sys.exit("%s gave different output for %s at %d threads" % (p, f, t))
            done[f] += 1
        print("\rrounds %s / %d" % (" ".join(str(done[f]) for f in forms), args.rounds), end="",
              file=sys.stderr, flush=True)
    if min(done.values()) == 0:
        sys.exit("\nno round found %d idle cores" % args.idle)
    print(file=sys.stderr)
    if seen:
        print("idle cores before the rounds: %s; %d rounds left out (fewer idle)" %
              (" ".join(str(c) for c in seen), skipped))
    print("| program | form | threads | wall ms (median) | images/s | speed-up | rounds' own speed-up | CPU µs/image |")
    print("|---|---|---|---|---|---|---|---|")
    for p in args.programs:
        for f in forms:
            n = len(files[f])
            one = statistics.median(walls[(p, f, threads[0])])
            for t in threads:
                wall = statistics.median(walls[(p, f, t)])
                cpu = statistics.median(cpus[(p, f, t)])
                own = statistics.median(a / b for a, b in zip(walls[(p, f, threads[0])], walls[(p, f, t)]))
                print("| %s | %s | %d | %.1f | %.0f | %.2f | %.2f | %.1f |" %
                      (p, f, t, wall * 1e3, n / wall, one / wall, own, cpu / n * 1e6))
    for f in forms:
        if len({hashes[(p, f)] for p in args.programs}) > 1:
            print("note: the programs print different lines for %s" % f)


if __name__ == "__main__":
    main()
