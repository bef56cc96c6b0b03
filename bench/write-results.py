#!/usr/bin/env python3
"""Writes bench/RESULTS.md from what bench/run-peers.sh measured.

Arguments: the folder with the measurements, the file to write, the machine's cores, its CPU
model, hyperfine's runs per command, 1 when GStreamer was timed, the load average and the
time at the start.
"""
import json
import os
import re
import sys

MOVIES = [
    ("h264-1080p", "H.264 1920x1080, 300 pictures"),
    ("h264-2160p", "H.264 3840x2160, 120 pictures"),
    ("yuvs-1080p", "raw 'yuvs' 1920x1080, 150 pictures"),
]
LAYOUTS = [("RGB32", "bgra"), ("YV12", "yuv420p"), ("YUY2", "yuyv422")]


def medians(path):
    with open(path) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def stage_lines(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def worker_ms(stages, names):
    """CPU ms per picture of the given stages on the thread that converts (T1)."""
    total = 0.0
    for row in stages:
        if row[0] in names:
            share = re.search(r"T1 (\d+)%", row[3] if len(row) > 3 else "")
            total += float(row[1]) * (int(share.group(1)) / 100 if share else 0)
    return total


def limits(work, breakdowns, memory):
    """The paragraph on what bounds the pipeline, with this run's figures."""
    path = os.path.join(work, "h264-1080p.json")
    path4k = os.path.join(work, "h264-2160p.json")
    hd = breakdowns.get(MOVIES[0][1])
    uhd = breakdowns.get(MOVIES[1][1])
    if not (hd and uhd and os.path.exists(path) and os.path.exists(path4k)):
        return []
    m, m4 = medians(path), medians(path4k)
    row = lambda stages, name: next(float(r[1]) for r in stages if r[0] == name)
    fill = "'yuvs' world's fill"
    serial = ["conversion into the buffer", "copy into the frame queue", "host writing the output"]
    text = [
        "",
        "## What limits us",
        "",
        "Figures of this run. libavcodec's frame threads decode in parallel; everything after "
        "them crosses one thread, the pin's worker (T1): it converts the earliest queued picture "
        f"into the buffer ({row(hd, serial[0]):.2f} ms per picture at 1080p, "
        f"{row(uhd, serial[0]):.2f} ms at 4K), copies the next decoded picture into the frame "
        f"queue ({row(hd, serial[1]):.2f} and {row(uhd, serial[1]):.2f} ms), and, inside the "
        "host's renderer, which receives on the same thread, copies it again into the output "
        f"file's block ({row(hd, serial[2]):.2f} and {row(uhd, serial[2]):.2f} ms): "
        f"{worker_ms(hd, serial):.2f} and {worker_ms(uhd, serial):.2f} ms of CPU per picture on "
        "T1, one after another. Only the 'yuvs' world's fill "
        f"({row(hd, fill):.2f} and {row(uhd, fill):.2f} ms) "
        "overlaps with them, on the read-ahead thread (T2). Against that, decoding alone takes "
        f"{m['ffmpeg decode'] / 300 * 1000:.2f} ms of wall time per picture at 1080p and "
        f"{m4['ffmpeg decode'] / 120 * 1000:.2f} ms at 4K, and Tarvilo RGB32 "
        f"{m['tarvilo RGB32'] / 300 * 1000:.2f} and {m4['tarvilo RGB32'] / 120 * 1000:.2f} ms. "
        "(The stage figures are taken under perf's DWARF sampling, which slows the run: compare "
        "them with each other, not with the hyperfine medians.)",
    ]
    if all("tarvilo " + layout in m4 for layout, _ in LAYOUTS):
        largest = max(serial + [fill], key=lambda name: row(uhd, name))
        text += [
            "",
            "At 4K, Tarvilo takes "
            f"{m4['tarvilo RGB32'] / m4['ffmpeg decode']:.2f}x the time of decoding alone for "
            f"RGB32, {m4['tarvilo YV12'] / m4['ffmpeg decode']:.2f}x for YV12 and "
            f"{m4['tarvilo YUY2'] / m4['ffmpeg decode']:.2f}x for YUY2. Of the RGB32 stages after "
            f"decoding, the largest is the {largest} ({row(uhd, largest):.2f} ms per picture; "
            f"the conversion {row(uhd, serial[0]):.2f} ms); the host copies each 31.6 MiB picture into a newly "
            "allocated block that it hands to its writer thread. "
            "The page faults of each run are in the memory table above.",
        ]
    return text


def main():
    work, out, cores, cpu, runs, gst, load, started = sys.argv[1:9]
    gst = gst == "1"
    lines = [
        "# Tarvilo against its peers",
        "",
        "Written by `bench/run-peers.sh` (do not edit by hand; run the script again).",
        "",
        f"- Measured {started} on {cores} cores, {cpu}; load average {load} at the start (the "
        "machine is shared, so other work runs beside the benchmark).",
        f"- hyperfine, one warm-up and {runs} runs per command, all commands of a movie in one "
        "run; medians in seconds.",
        "- Tarvilo: `tarvilo play F --video-out /dev/null --video-format raw,LAYOUT -y` "
        "(the build tree's host and registry).",
        "- ffmpeg's conversion: `ffmpeg -i F -pix_fmt P -f rawvideo -y /dev/null` with P the same "
        "layout (bgra, yuv420p, yuyv422); decode alone: `ffmpeg -i F -f null -`.",
    ]
    if gst:
        lines.append(
            "- GStreamer (H.264 only: its qtdemux hands 'yuvs' on as "
            "`video/x-gst-fourcc-yuvs`, which no element takes): `gst-launch-1.0 filesrc ! "
            "qtdemux ! avdec_h264 ! videoconvert ! video/x-raw,format=BGRx ! fakesink`.")
    else:
        lines.append("- GStreamer could not be installed here; its column is empty.")
    lines += [
        "",
        "## Times",
        "",
        "| movie | layout | Tarvilo | ffmpeg conversion | ffmpeg decode alone | GStreamer "
        "| Tarvilo / decode alone | Tarvilo / ffmpeg conversion |",
        "|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for movie, title in MOVIES:
        path = os.path.join(work, movie + ".json")
        if not os.path.exists(path):
            continue
        m = medians(path)
        decode = m.get("ffmpeg decode")
        for layout, _ in LAYOUTS:
            ours = m.get("tarvilo " + layout)
            peer = m.get("ffmpeg " + layout)
            streamer = m.get("gstreamer " + layout)
            cells = [
                title if layout == "RGB32" else "",
                layout,
                f"{ours:.3f}",
                f"{peer:.3f}",
                f"{decode:.3f}" if layout == "RGB32" else "",
                f"{streamer:.3f}" if streamer else "",
                f"{ours / decode:.2f}x",
                f"{ours / peer:.2f}x",
            ]
            lines.append("| " + " | ".join(cells) + " |")

    memory = {}
    memory_path = os.path.join(work, "memory.txt")
    if os.path.exists(memory_path):
        with open(memory_path) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 4 and fields[2].isdigit() and fields[3].isdigit():
                    memory[" ".join(fields[:2])] = (int(fields[2]), int(fields[3]))
    if memory:
        lines += [
            "",
            "## Peak memory at 4K",
            "",
            "H.264 3840x2160, 120 pictures, under `/usr/bin/time -v`:",
            "",
            "| program | max RSS | minor page faults |",
            "|---|---:|---:|",
        ]
        for name, (kb, faults) in memory.items():
            lines.append(f"| {name} | {kb / 1024:.0f} MiB | {faults} |")

    breakdowns = [(title, stage_lines(os.path.join(work, f"stages-{movie}.txt")))
                  for movie, title in MOVIES[:2]]
    breakdowns = [(t, s) for t, s in breakdowns if s]
    if breakdowns:
        lines += [
            "",
            "## Where a picture's time goes",
            "",
            "`bench/run-peers.sh --stages`: `perf record -e cpu-clock -F 2000 --call-graph dwarf` "
            "of `tarvilo play` (RGB32, 90 pictures at 1080p, 40 at 4K), every sample charged to "
            "the first stage found on its stack (`bench/stages.py`). CPU time per picture, "
            "summed over threads; T1, T2, ... are the threads, numbered in the order of the "
            "table, with their share of the stage.",
        ]
        for title, stages in breakdowns:
            lines += ["", f"{title}:", "", "| stage | CPU ms per picture | share | threads |",
                      "|---|---:|---:|---|"]
            for row in stages:
                name, ms, share, who = (row + [""] * 4)[:4]
                if name == "wall":
                    lines.append(f"| wall time of the sampled run, per picture | {ms} | | {who} |")
                else:
                    lines.append(f"| {name} | {ms} | {share}% | {who} |")

    lines += limits(work, dict(breakdowns), memory)
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
