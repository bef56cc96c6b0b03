#!/usr/bin/env python3
"""Writes bench/RESULTS.md from what bench/run-peers.sh measured.

Arguments: the folder with the measurements, the file to write, the machine's cores, its CPU
model, the timed runs per command, 1 when GStreamer was timed, the load average and the
time at the start, the load average at the end, and "yes" when another build was timed
beside this one.

Sections of the file that this script does not write (other benchmarks add their own) are
kept, after the ones it writes.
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


def limits(work, breakdowns):
    """The paragraph on what bounds the pipeline, with this run's figures."""
    path = os.path.join(work, "h264-1080p.json")
    path4k = os.path.join(work, "h264-2160p.json")
    hd = breakdowns.get(MOVIES[0][1])
    uhd = breakdowns.get(MOVIES[1][1])
    if not (hd and uhd and os.path.exists(path) and os.path.exists(path4k)):
        return []
    m, m4 = medians(path), medians(path4k)

    def row(stages, name):
        return next((float(r[1]) for r in stages if r[0] == name), 0.0)

    conversion, copy, fill, host = ("conversion into the buffer", "copy into the frame queue",
                                    "'yuvs' world's fill", "host writing the output")
    text = [
        "",
        "## What limits us",
        "",
        "Figures of this run. libavcodec's frame threads decode in parallel. The read-ahead "
        "thread (T2), up to two pictures ahead of the worker, fetches each sample, waits for "
        "its picture, fills the 'yuvs' world "
        f"({row(hd, fill):.2f} ms per picture at 1080p, {row(uhd, fill):.2f} ms at 4K) and "
        "copies it out for the frame queue, a 4K picture in parts on the conversion's pool "
        f"({row(hd, copy):.2f} and {row(uhd, copy):.2f} ms): "
        f"{row(hd, 'read-ahead thread busy'):.2f} and {row(uhd, 'read-ahead thread busy'):.2f} "
        "ms of CPU per picture in all. Meanwhile the pin's worker (T1) converts the earliest "
        "queued picture into the buffer in bands on the conversion's pool "
        f"({row(hd, conversion):.2f} and {row(uhd, conversion):.2f} ms of CPU over all its "
        "threads) and then, inside the host's renderer, which receives on the same thread, "
        "the host writes the picture to its output, /dev/null here, directly (only a pipe "
        "or a FIFO gets a copy, for a writer thread of its own) "
        f"({row(hd, host):.2f} and {row(uhd, host):.2f} ms): the worker is busy "
        f"{row(hd, 'worker busy'):.2f} and {row(uhd, 'worker busy'):.2f} ms per picture. "
        "Decoding alone takes "
        f"{m['ffmpeg decode'] / 300 * 1000:.2f} ms of wall time per picture at 1080p and "
        f"{m4['ffmpeg decode'] / 120 * 1000:.2f} ms at 4K, and Tarvilo RGB32 "
        f"{m['tarvilo RGB32'] / 300 * 1000:.2f} and {m4['tarvilo RGB32'] / 120 * 1000:.2f} ms "
        f"({m['tarvilo RGB32'] / m['ffmpeg decode']:.2f}x and "
        f"{m4['tarvilo RGB32'] / m4['ffmpeg decode']:.2f}x). "
        "(The stage figures are taken under perf's DWARF sampling, which slows the run: compare "
        "them with each other, not with the timed medians.)",
    ]
    return text


def main():
    work, out, cores, cpu, runs, gst, load, started = sys.argv[1:9]
    ended = sys.argv[9] if len(sys.argv) > 9 else ""
    based = len(sys.argv) > 10 and sys.argv[10] == "yes"
    gst = gst == "1"
    kept = kept_sections(out)
    lines = [
        "# Tarvilo against its peers",
        "",
        "Written by `bench/run-peers.sh` (do not edit by hand; run the script again).",
        "",
        f"- Measured {started} on {cores} cores, {cpu}; load average {load} at the start"
        + (f" and {ended} at the end" if ended else "")
        + " (the machine is shared, so other work runs beside the benchmark).",
        f"- `bench/interleave.py`: one warm-up round and {runs} timed rounds, each round running "
        "every command of a movie once in turn; medians in seconds.",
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

    if based:
        lines += [
            "",
            "## Against the other build",
            "",
            "`--base`: the other build's host (`base`) in RGB32, in the same rounds as the "
            "rows above.",
            "",
            "| movie | base RGB32 | Tarvilo RGB32 | Tarvilo / base | base / decode alone |",
            "|---|---:|---:|---:|---:|",
        ]
        for movie, title in MOVIES:
            path = os.path.join(work, movie + ".json")
            if not os.path.exists(path):
                continue
            m = medians(path)
            if "base RGB32" in m:
                lines.append(f"| {title} | {m['base RGB32']:.3f} | {m['tarvilo RGB32']:.3f} | "
                             f"{m['tarvilo RGB32'] / m['base RGB32']:.2f}x | "
                             f"{m['base RGB32'] / m['ffmpeg decode']:.2f}x |")

    two = [(title, os.path.join(work, f"two-cores-{movie}.json")) for movie, title in MOVIES[:2]]
    two = [(title, medians(path)) for title, path in two if os.path.exists(path)]
    if two:
        lines += [
            "",
            "## Two cores",
            "",
            "Every command under `taskset -c 0,1`, in rounds as above. Tarvilo converts on as "
            "many threads as the CPUs of its affinity mask by default, two here as on a 2-core "
            "machine (first column); the second sets `TARVILO_THREADS` to all the machine's "
            "cores.",
            "",
            "| movie | Tarvilo RGB32 | Tarvilo RGB32, all threads | base RGB32 | ffmpeg decode "
            "alone | Tarvilo / decode | Tarvilo / base |",
            "|---|---:|---:|---:|---:|---:|---:|",
        ]
        for title, m in two:
            ours, every, decode = m["tarvilo RGB32"], m["tarvilo RGB32, all threads"], m[
                "ffmpeg decode"]
            other = m.get("base RGB32")
            lines.append(f"| {title} | {ours:.3f} | {every:.3f} | "
                         + (f"{other:.3f}" if other else "") + f" | {decode:.3f} | "
                         f"{ours / decode:.2f}x | " + (f"{ours / other:.2f}x" if other else "")
                         + " |")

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

    breakdowns = [(title, stage_lines(os.path.join(work, f"stages-{movie}.txt")),
                   stage_lines(os.path.join(work, f"stages-base-{movie}.txt")))
                  for movie, title in MOVIES[:2]]
    breakdowns = [(t, s, b) for t, s, b in breakdowns if s]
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
        lines.append("")
        lines.append("T1 is the pin's worker, T2 the reader's read-ahead thread; the two \"busy\" "
                     "rows add up every stage on that thread."
                     + (" The base columns sample the other build the same way." if any(
                         b for _, _, b in breakdowns) else ""))
        for title, stages, before in breakdowns:
            head = "| stage | CPU ms per picture | share | threads |"
            rule = "|---|---:|---:|---|"
            if before:
                head += " base: CPU ms | base: threads |"
                rule += "---:|---|"
            lines += ["", f"{title}:", "", head, rule]
            old_rows = {r[0]: (r + [""] * 4)[:4] for r in before or []}
            for row in stages:
                name, ms, share, who = (row + [""] * 4)[:4]
                label = "wall time of the sampled run, per picture" if name == "wall" else name
                cells = [label, ms, f"{share}%" if share else "", who]
                if before:
                    was = old_rows.get(name, [""] * 4)
                    cells += [was[1], was[3]]
                lines.append("| " + " | ".join(cells) + " |")

    lines += limits(work, {t: s for t, s, _ in breakdowns})
    for section in kept:
        lines += [""] + section
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


WRITTEN = {"## Times", "## Against the other build", "## Two cores", "## Peak memory at 4K",
           "## Where a picture's time goes", "## What limits us"}


def kept_sections(path):
    """The sections ("## " headings) of the existing file that this script does not write."""
    if not os.path.exists(path):
        return []
    sections, current = [], None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith("## "):
                current = None if line.strip() in WRITTEN else [line]
                if current is not None:
                    sections.append(current)
            elif current is not None:
                current.append(line)
    for section in sections:
        while section and not section[-1].strip():
            section.pop()
    return sections


if __name__ == "__main__":
    main()
