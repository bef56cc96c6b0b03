#!/usr/bin/env python3
"""Charges perf samples of one `tarvilo play` run to the stages of a picture's road.

Reads `perf script -F comm,tid,time,ip,sym,dso` output (cpu-clock samples with call chains) on
standard input; arguments: the sampling frequency in Hz and the number of pictures played.
Prints one line per stage: name, CPU ms per picture, share of all samples, and the threads
(by their share of the stage) that ran it; then the CPU ms per picture of the pin's worker
(T1) and of the read-ahead thread (T2) over all their stages, and the run's wall time.
"""
import collections
import re
import sys

# Searched in this order along the whole stack, so a stage's own calls (memcpy, libswscale,
# the picture rows) are charged to it.
STAGES = [
    # Out of the decoder's picture into a block for the queue, on the read-ahead thread and,
    # in parts, on the conversion's pool threads (or into a queue slot, on the worker, in
    # builds before those changes). Before the conversion, which also runs on the pool.
    ("copy into the frame queue",
     re.compile(r"FrameQueue::Push|VideoTrackReader::KeepPicture|FrameQueue::CopyPicture")),
    # The worker's own bands and those of the conversion's pool threads.
    ("conversion into the buffer", re.compile(r"FrameQueue::PopInto|BandPool::")),
    ("'yuvs' world's fill", re.compile(r"YuvsWriter::Write|RowBands::|WriteRaw422")),
    ("decode (calls into libavcodec)", re.compile(r"ImageDecoder::")),
    ("host writing the output", re.compile(r"VideoOutput|OutputFile")),
]
BLOCK_COPY = re.compile(r"CopyBlock_")
BAND_CALL = re.compile(r"std::function<void \(int, int\)>::operator\(\)")
# The pin's worker (T1) and the reader's read-ahead thread (T2), known by their frames.
ROLES = [
    ("worker", re.compile(r"VideoStreamPin::FillBuffer")),
    ("read-ahead thread", re.compile(r"VideoTrackReader::ReadAheadLoop")),
]
DECODE_THREADS = "decode (libavcodec's threads)"
OTHER = "other (parsing, graph, start-up)"


def main():
    frequency = float(sys.argv[1])
    pictures = int(sys.argv[2])
    counts = collections.Counter()
    threads = collections.defaultdict(collections.Counter)
    busy = collections.Counter()  # samples per thread
    roles = collections.defaultdict(collections.Counter)
    first = last = None
    header = re.compile(r"^(\S.*?)\s+(\d+)\s+([0-9.]+):")
    sample = None

    def finish():
        if sample is None:
            return
        tid, frames = sample
        stage = None
        for name, pattern in STAGES:
            if any(pattern.search(symbol) for symbol, _ in frames):
                stage = name
                break
        # A part of that copy on a pool thread: the rows' block copy called straight from the
        # band's function (the copy's own frame is folded into it); the conversion's block
        # copies are called from the converter's frames.
        if stage in (None, STAGES[1][0]) and any(
                BLOCK_COPY.search(a) and BAND_CALL.search(b)
                for (a, _), (b, _) in zip(frames, frames[1:])):
            stage = STAGES[0][0]
        if stage is None:
            dsos = [dso for _, dso in frames]
            stage = DECODE_THREADS if any("libavcodec" in d for d in dsos) else OTHER
        counts[stage] += 1
        threads[stage][tid] += 1
        busy[tid] += 1
        for role, pattern in ROLES:
            if any(pattern.search(symbol) for symbol, _ in frames):
                roles[role][tid] += 1

    for line in sys.stdin:
        match = header.match(line)
        if match:
            finish()
            when = float(match.group(3))
            first = when if first is None else first
            last = when
            sample = (match.group(2), [])
            continue
        parts = line.strip().split(None, 1)
        if sample is not None and len(parts) == 2:
            rest = parts[1]
            dso = rest[rest.rfind("(") + 1:-1] if rest.endswith(")") else ""
            sample[1].append((rest, dso))
    finish()

    total = sum(counts.values()) or 1
    order = [name for name, _ in STAGES] + [DECODE_THREADS, OTHER]
    tids = {}
    for role, _ in ROLES:
        if roles[role]:
            tids.setdefault(roles[role].most_common(1)[0][0], len(tids) + 1)
    for name in order:
        for tid, _ in threads[name].most_common():
            tids.setdefault(tid, len(tids) + 1)
    for name in order:
        ms = counts[name] / frequency * 1000 / pictures
        spread = threads[name].most_common(3)
        who = ", ".join(f"T{tids[t]} {n * 100 // max(counts[name], 1)}%" for t, n in spread)
        print(f"{name}\t{ms:.2f}\t{counts[name] * 100 / total:.1f}\t{who}")
    for role, _ in ROLES:
        if roles[role]:
            tid = roles[role].most_common(1)[0][0]
            ms = busy[tid] / frequency * 1000 / pictures
            print(f"{role} busy\t{ms:.2f}\t{busy[tid] * 100 / total:.1f}\tT{tids[tid]}")
    wall = (last - first) * 1000 / pictures if first is not None else 0
    print(f"wall\t{wall:.2f}\t\t{len(tids)} threads sampled")


if __name__ == "__main__":
    main()
