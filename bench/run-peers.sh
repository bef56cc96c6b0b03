#!/usr/bin/env bash
# Times Tarvilo's host against its peers on the same movies in one run and writes
# bench/RESULTS.md (regenerated whole).
#
#   bench/run-peers.sh [--stages] [--runs N] [--build DIR] [--base DIR] [--movies DIR]
#
#   --stages    also sample a short run of each H.264 movie with perf (cpu-clock, DWARF call
#               graphs) and add the per-stage breakdown of a picture's time to the results
#   --runs N    timed runs per command (default 5, after one warm-up round)
#   --build     the build tree (default build/; configured and built with -j4 when needed)
#   --base DIR  another build tree (built already, for example of main) whose host is timed
#               beside this one in RGB32, on all cores and on two, and sampled with --stages
#   --movies    where the test movies are made once and kept (default BUILD/bench-movies)
#
# Peers: ffmpeg converting into the same layout, ffmpeg decoding alone (-f null), and, when
# gst-launch-1.0 with its libav plugin can be installed, GStreamer's avdec + videoconvert into
# fakesink. The commands of a movie run in turn, round after round (bench/interleave.py), so
# that the load of the shared machine falls on all of them alike. Needs ffmpeg, GNU time and
# python3 (scripts/setup.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
movies=
base=
runs=5
stages=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --stages) stages=1 ;;
    --runs) runs=$2; shift ;;
    --build) build=$(realpath -m "$2"); shift ;;
    --movies) movies=$(realpath -m "$2"); shift ;;
    --base) base=$(realpath -m "$2"); shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-peers: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "run-peers: --runs wants a whole number above 0" >&2; exit 2; }
movies=${movies:-$build/bench-movies}
results=$root/bench/RESULTS.md
log() { echo "run-peers: $*" >&2; }

load=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

# --- tools ---------------------------------------------------------------------------------
"$root/scripts/setup.sh" >&2
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo -n)
# GStreamer is only a peer to compare with: installed here, not by setup.sh, and optional.
gst=0
if ! gst-inspect-1.0 avdec_h264 >/dev/null 2>&1; then
  log "installing GStreamer (tools, libav, base and good plug-ins) for the comparison"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 \
    --no-install-recommends gstreamer1.0-tools gstreamer1.0-libav gstreamer1.0-plugins-base \
    gstreamer1.0-plugins-good >&2 || log "GStreamer could not be installed; its column stays empty"
fi
gst-inspect-1.0 avdec_h264 >/dev/null 2>&1 && gst-inspect-1.0 videoconvert >/dev/null 2>&1 && gst=1
if [[ $stages -eq 1 ]] && ! command -v perf >/dev/null; then
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 \
    --no-install-recommends linux-perf >&2 || log "linux-perf could not be installed"
fi

# --- build ---------------------------------------------------------------------------------
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DTARVILO_WERROR=ON >&2
fi
cmake --build "$build" -j4 >&2
tarvilo=$build/bin/tarvilo
export TARVILO_REGISTRY=$build/manual-registry.sqlite
"$tarvilo" register >&2
if [[ -n $base ]]; then
  [[ -x $base/bin/tarvilo ]] || { echo "run-peers: no $base/bin/tarvilo" >&2; exit 2; }
  TARVILO_REGISTRY=$base/manual-registry.sqlite "$base/bin/tarvilo" register >&2
fi

# --- movies --------------------------------------------------------------------------------
# Moving test pictures with detail everywhere, so that the decoder does real work.
mkdir -p "$movies"
make_movie() {  # name size pictures codec-options...
  local name=$1 size=$2 pictures=$3
  shift 3
  [[ -s $movies/$name ]] && return 0
  log "making $name"
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$pictures" \
    -threads 4 "$@" \
    "$movies/$name.part.mov"
  mv "$movies/$name.part.mov" "$movies/$name"
}
make_movie h264-1080p.mov 1920x1080 300 -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p
make_movie h264-2160p.mov 3840x2160 120 -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p
make_movie yuvs-1080p.mov 1920x1080 150 -c:v rawvideo -pix_fmt yuyv422 -tag:v yuvs

# --- commands ------------------------------------------------------------------------------
# Pictures go to /dev/null as raw frames in the layout asked for; -y because the host asks
# before replacing an existing file.
tarvilo_cmd() { echo "$tarvilo play $1 --video-out /dev/null --video-format raw,$2 -y"; }
# The other build's host, with its own registry (the commands run without a shell: env sets it).
base_cmd() {
  echo "env TARVILO_REGISTRY=$base/manual-registry.sqlite $base/bin/tarvilo play $1 --video-out /dev/null --video-format raw,$2 -y"
}
ffmpeg_cmd() { echo "ffmpeg -v error -nostdin -i $1 -pix_fmt $2 -f rawvideo -y /dev/null"; }
decode_cmd() { echo "ffmpeg -v error -nostdin -i $1 -f null -"; }
gst_cmd() {
  echo "gst-launch-1.0 -q filesrc location=$1 ! qtdemux ! $2 videoconvert ! video/x-raw,format=BGRx ! fakesink"
}
declare -A ffmpeg_layout=([RGB32]=bgra [YV12]=yuv420p [YUY2]=yuyv422)
layouts=(RGB32 YV12 YUY2)

# A quick check that the host takes /dev/null as its picture output.
if ! $(tarvilo_cmd "$movies/yuvs-1080p.mov" RGB32) --frames 1 >/dev/null 2>"$build/bench-check.txt"; then
  log "tarvilo play refused /dev/null:"; cat "$build/bench-check.txt" >&2; exit 1
fi

work=$build/bench-results
mkdir -p "$work"
for movie in h264-1080p h264-2160p yuvs-1080p; do
  file=$movies/$movie.mov
  commands=()
  for layout in "${layouts[@]}"; do
    commands+=("tarvilo $layout" "$(tarvilo_cmd "$file" "$layout")")
    commands+=("ffmpeg $layout" "$(ffmpeg_cmd "$file" "${ffmpeg_layout[$layout]}")")
  done
  commands+=("ffmpeg decode" "$(decode_cmd "$file")")
  [[ -n $base ]] && commands+=("base RGB32" "$(base_cmd "$file" RGB32)")
  # GStreamer's qtdemux hands 'yuvs' on as video/x-gst-fourcc-yuvs, which nothing takes.
  if [[ $gst -eq 1 && $movie == h264-* ]]; then
    commands+=("gstreamer RGB32" "$(gst_cmd "$file" "avdec_h264 !")")
  fi
  log "timing $movie"
  python3 "$root/bench/interleave.py" --runs "$runs" --export-json "$work/$movie.json" \
    "${commands[@]}" >&2
done

# Two cores (CPUs 0 and 1): this host beside the other build's and decoding alone. The default
# conversion threads are the CPUs of the affinity mask, two here, as on a 2-core machine; a pool
# of as many threads as the whole machine has cores is timed too.
for movie in h264-1080p h264-2160p; do
  file=$movies/$movie.mov
  commands=("tarvilo RGB32" "$(tarvilo_cmd "$file" RGB32)"
    "tarvilo RGB32, all threads" "env TARVILO_THREADS=$(nproc --all) $(tarvilo_cmd "$file" RGB32)"
    "ffmpeg decode" "$(decode_cmd "$file")")
  [[ -n $base ]] && commands+=("base RGB32" "$(base_cmd "$file" RGB32)")
  log "timing $movie on two cores"
  taskset -c 0,1 python3 "$root/bench/interleave.py" --runs "$runs" \
    --export-json "$work/two-cores-$movie.json" "${commands[@]}" >&2
done

# Peak memory at 4K: the largest resident set of each run (KiB), and its minor page faults.
memory() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident/ {rss = $2} /Minor/ {faults = $2} END {print rss, faults}'
}
file=$movies/h264-2160p.mov
{
  for layout in "${layouts[@]}"; do
    echo "tarvilo $layout $(memory $(tarvilo_cmd "$file" "$layout"))"
  done
  [[ -n $base ]] && echo "base RGB32 $(memory $(base_cmd "$file" RGB32))"
  echo "ffmpeg RGB32 $(memory $(ffmpeg_cmd "$file" bgra))"
  echo "ffmpeg decode $(memory $(decode_cmd "$file"))"
} >"$work/memory.txt"

# --- stages --------------------------------------------------------------------------------
# perf samples every thread's CPU time; a sample is charged to the outermost stage on its
# stack (inclusive, with DWARF unwinding), and by thread to the decoder's frame threads.
rm -f "$work"/stages-*.txt
if [[ $stages -eq 1 ]]; then
  if command -v perf >/dev/null && perf record -q -e cpu-clock -o "$work/probe.data" true 2>/dev/null; then
    for movie in h264-1080p h264-2160p; do
      log "sampling the stages of $movie"
      frames=90; [[ $movie == h264-2160p ]] && frames=40
      data=$work/stages-$movie.data
      for who in tarvilo base; do
        [[ $who == base && -z $base ]] && continue
        out=$work/stages-$movie.txt
        [[ $who == base ]] && out=$work/stages-base-$movie.txt
        perf record -q -e cpu-clock -F 2000 --call-graph dwarf,32768 -o "$data" -- \
          $(${who}_cmd "$movies/$movie.mov" RGB32) --frames $frames >/dev/null 2>&1
        perf script -i "$data" -F comm,tid,time,ip,sym,dso 2>/dev/null |
          python3 "$root/bench/stages.py" 2000 "$frames" >"$out"
        rm -f "$data"
      done
    done
  else
    log "perf cannot sample here; no stage breakdown"
  fi
  rm -f "$work/probe.data"
fi

# --- results -------------------------------------------------------------------------------
cores=$(nproc)
cpu=$(lscpu | awk -F': +' '/^Model name/ {print $2; exit}')
ended_load=$(cut -d' ' -f1-3 /proc/loadavg)
python3 "$root/bench/write-results.py" "$work" "$results" "$cores" "$cpu" "$runs" "$gst" "$load" "$started" \
  "$ended_load" "${base:+yes}"
log "wrote $results"
