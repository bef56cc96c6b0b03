#!/usr/bin/env python3
"""Times commands in rounds, each round running every command once in turn.

    interleave.py --runs N --export-json FILE [--warmup W] NAME COMMAND [NAME COMMAND ...]

On a shared machine the load drifts over a minute; running the commands in turn gives each the
same share of it, so the ratios of one run hold where grouped runs (all runs of one command,
then the next) would compare a quiet minute with a busy one. Commands run without a shell
(split like a shell's words). Writes hyperfine's JSON layout (results: command, median, mean,
min, max, times) and prints one line per command.
"""
import argparse
import json
import shlex
import statistics
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--export-json", required=True)
    parser.add_argument("pairs", nargs="+")
    args = parser.parse_args()
    if len(args.pairs) % 2 != 0 or args.runs < 1:
        parser.error("wants NAME COMMAND pairs and --runs of at least 1")
    commands = [(args.pairs[i], shlex.split(args.pairs[i + 1]))
                for i in range(0, len(args.pairs), 2)]
    times = {name: [] for name, _ in commands}
    for round_index in range(args.warmup + args.runs):
        for name, argv in commands:
            began = time.monotonic()
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
            took = time.monotonic() - began
            if done.returncode != 0:
                sys.exit(f"interleave: '{name}' failed ({done.returncode}): "
                         f"{done.stderr.decode(errors='replace').strip()}")
            if round_index >= args.warmup:
                times[name].append(took)
    results = []
    for name, _ in commands:
        t = times[name]
        results.append({"command": name, "median": statistics.median(t),
                        "mean": statistics.mean(t), "min": min(t), "max": max(t), "times": t})
        print(f"{name}: median {statistics.median(t):.3f} s (min {min(t):.3f}, max {max(t):.3f})",
              file=sys.stderr)
    with open(args.export_json, "w") as f:
        json.dump({"results": results}, f, indent=1)


if __name__ == "__main__":
    main()
