#!/usr/bin/env python3
"""Runs two builds' zishi_bench in interleaved rounds on one pinned core and
prints the median CPU time of every benchmark for both, with their ratio, as
a Markdown table; result hashes that differ between the builds are flagged.
CPU time rather than wall time, so that the time the core spends on other
work of a shared machine does not count.

  bench/side_by_side.py OLD_BENCH NEW_BENCH [--filter REGEX] [--rounds N] [--core C]
"""
import argparse
import json
import statistics
import subprocess
import sys


def run_once(binary, pattern, core):
    out = subprocess.run(
        ["taskset", "-c", str(core), binary, "--benchmark_filter=" + pattern,
         "--benchmark_format=json", "--benchmark_min_time=0.2"],
        check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--filter", default=".")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--core", type=int, default=3)
    args = ap.parse_args()

    times = {"old": {}, "new": {}}
    hashes = {"old": {}, "new": {}}
    order = []
    for r in range(args.rounds):
        for side, binary in (("old", args.old), ("new", args.new)):
            print(f"round {r + 1}/{args.rounds}: {side}", file=sys.stderr, flush=True)
            for b in run_once(binary, args.filter, args.core):
                name = b["name"]
                if b.get("error_occurred"):
                    continue
                if name not in order:
                    order.append(name)
                scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
                times[side].setdefault(name, []).append(b["cpu_time"] * scale)
                if "result_hash" in b:
                    hashes[side][name] = b["result_hash"]

    print("| benchmark | old µs | new µs | new / old |")
    print("|---|---:|---:|---:|")
    for name in order:
        if name not in times["old"] or name not in times["new"]:
            continue
        old = statistics.median(times["old"][name])
        new = statistics.median(times["new"][name])
        flag = ""
        if name in hashes["old"] and hashes["old"][name] != hashes["new"].get(name):
            flag = " (results differ)"
        print(f"| {name}{flag} | {old:.2f} | {new:.2f} | {new / old:.2f} |")


if __name__ == "__main__":
    main()
