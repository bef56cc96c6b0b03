#!/usr/bin/env bash
# Presentation jitter and dropped pictures of tarvilo show: H.264 movies at 1080p30 and
# 1080p60 with sound (made with ffmpeg here), shown on a virtual display (Xvfb) with the host held to two
# cores (taskset -c 0,1), each picture's presented-at minus its due time read from
# --log-presentation. Writes the section "Presentation in a window" of bench/RESULTS.md
# (the rest of that file is left as it is) and prints it.
#   bench/run-show.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
host=$build/bin/tarvilo
[[ -x $host ]] || { echo "run-show: build $host first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "run-show: Xvfb is missing (scripts/setup.sh)" >&2; exit 1; }
seconds=${TARVILO_SHOW_SECONDS:-20}
runs=${TARVILO_SHOW_RUNS:-3}
work=$(mktemp -d)
xvfb=""
cleanup() { [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp -noreset 2>/dev/null & echo $!)
read -r xvfb <&3
read -r display <&3
export DISPLAY=:$display SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
export TARVILO_REGISTRY=$work/registry.sqlite

rows=()
for rate in 30 60; do
  movie=$work/h264-1080p$rate.mov
  # Moving test pictures with grain, so that the stream is not trivially small.
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=$rate:duration=$seconds" \
    -f lavfi -i "sine=duration=$seconds" -vf noise=alls=8:allf=t+u -c:v libx264 -preset veryfast \
    -crf 20 -g $((rate * 2)) -pix_fmt yuv420p -c:a aac "$movie"
  for run in $(seq "$runs"); do
    taskset -c 0,1 "$host" -v error show "$movie" --no-sound --log-presentation "$work/log.tsv"
    rows+=("$(python3 "$root/bench/show/presentation_stats.py" "$work/log.tsv" \
      "H.264 1920x1080 ${rate}p, run $run")")
  done
  # Once with the sound on SDL's dummy device, whose clock then times the pictures.
  taskset -c 0,1 "$host" -v error show "$movie" --log-presentation "$work/log.tsv"
  rows+=("$(python3 "$root/bench/show/presentation_stats.py" "$work/log.tsv" \
    "H.264 1920x1080 ${rate}p, sound on the dummy device")")
done

section=$work/section.md
{
  echo "## Presentation in a window"
  echo
  echo "Written by \`bench/run-show.sh\` (its own section; run the script again)."
  echo
  echo "- Measured $(date -u '+%Y-%m-%d %H:%M') UTC on $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average $(cut -d' ' -f1-3 /proc/loadavg) at the start (the machine is shared)."
  echo "- \`taskset -c 0,1 tarvilo show F --no-sound --log-presentation L\` (and once without --no-sound: the sound device's clock) on Xvfb 1920x1200x24 (SDL's X11 driver; OpenGL there is Mesa's CPU rasteriser, so the window draws with SDL's software renderer), ${seconds} s movies, ${runs} runs each."
  echo "- Late: a picture's presented-at (after its present returned) minus its due time on the reference clock, in ms, over the pictures shown; spread: 99th minus 1st percentile."
  echo
  echo "| movie | pictures | dropped | late p50 | p90 | p99 | max | spread p1-p99 |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
} > "$section"

results=$root/bench/RESULTS.md
python3 - "$results" "$section" <<'PY'
import sys
path, section = sys.argv[1], open(sys.argv[2]).read()
try:
    text = open(path).read()
except FileNotFoundError:
    text = ""
head = "## Presentation in a window"
if head in text:
    before, rest = text.split(head, 1)
    after = rest[rest.find("\n## "):] if "\n## " in rest else ""
    text = before + section + after.lstrip("\n") if after else before + section
else:
    text = text.rstrip("\n") + "\n\n" + section
open(path, "w").write(text)
PY
cat "$section"
