#!/usr/bin/env python3
"""Reads a presentation log of tarvilo show (--log-presentation) and prints one Markdown table
row: pictures, dropped, and the percentiles of presented-at minus due (ms) for those shown."""
import sys


def main():
    path, label = sys.argv[1], sys.argv[2]
    rows = [line.split("\t") for line in open(path).read().splitlines()[1:] if line]
    late = sorted((int(r[1]) - int(r[0])) / 1e4 for r in rows if r[2] == "0")
    dropped = sum(1 for r in rows if r[2] == "1")
    if not late:
        print(f"| {label} | {len(rows)} | {dropped} | | | | | |")
        return

    def pct(q):
        return late[min(len(late) - 1, int(q * len(late)))]

    spread = pct(0.99) - pct(0.01)
    print(f"| {label} | {len(rows)} | {dropped} | {pct(0.5):.2f} | {pct(0.9):.2f} | "
          f"{pct(0.99):.2f} | {late[-1]:.2f} | {spread:.2f} |")


main()
