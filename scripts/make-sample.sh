#!/bin/sh
# Makes the bundled demo movie: 4 s of a moving test picture with a tone, H.264 (with
# B-frames) and AAC in a QuickTime movie, small enough to keep in the repository.
# Usage: scripts/make-sample.sh [OUTPUT]   (default samples/tarvilo-sample.mov)
set -eu
out=${1:-"$(dirname "$0")/../samples/tarvilo-sample.mov"}
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" \
  -map 0:v -map 1:a \
  -c:v libx264 -preset medium -profile:v high -bf 2 -g 25 -crf 23 -pix_fmt yuv420p \
  -c:a aac -b:a 64k -ac 2 \
  -f mov "$out"
