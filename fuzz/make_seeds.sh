#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora under DIR/TARGET/seeds: small movies of the kinds the
# tests use, made with the ffmpeg tool (every video and sound codec family the stand-in
# decodes, QuickTime and ISO files, fragmented and moov-last layouts), and stored colour-space
# values; with a test build folder, also the movie-writer fixtures its tests wrote (the hostile
# table among them), up to 64 KiB each. Files already there are kept.
#   fuzz/make_seeds.sh DIR [TEST_BUILD_DIR]
set -euo pipefail
dir=$1
movies="$dir/movies"
mkdir -p "$movies"
make() {  # name, ffmpeg output options
  local name=$1
  shift
  [[ -s "$movies/$name" ]] && return 0
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i "testsrc=size=32x16:rate=10:duration=0.5" \
    -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.5" "$@" "$movies/$name"
}
make raw-yuvs.mov -c:v rawvideo -pix_fmt yuyv422 -tag:v yuvs -c:a pcm_s16be
make h264-aac.mp4 -c:v libx264 -preset ultrafast -bf 2 -g 4 -c:a aac -b:a 16k
make h264-aac-moov-first.mov -c:v libx264 -preset ultrafast -bf 2 -g 4 -c:a aac -b:a 16k \
  -movflags +faststart
make mpeg4-ima4.mov -c:v mpeg4 -c:a adpcm_ima_qt
make mjpeg-ulaw.mov -c:v mjpeg -c:a pcm_mulaw
make 2vuy-in24.mov -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s24be
make png-fl32.mov -c:v png -c:a pcm_f32be
make fragmented.mp4 -c:v libx264 -preset ultrafast -c:a aac -b:a 16k \
  -movflags +frag_keyframe+empty_moov
make fragmented-base-moof.mp4 -c:v libx264 -preset ultrafast -bf 2 -g 4 -c:a aac -b:a 16k \
  -movflags +frag_keyframe+empty_moov+default_base_moof
make fragmented-implicit.mp4 -c:v libx264 -preset ultrafast -g 4 -c:a aac -b:a 16k \
  -movflags +frag_keyframe+empty_moov+omit_tfhd_offset
make fragmented-moov-samples.mov -c:v mjpeg -g 3 -c:a pcm_s16le -movflags +frag_keyframe
make pal8-raw.mov -c:v rawvideo -pix_fmt pal8 -c:a pcm_s16le
make grey-rle.mov -c:v qtrle -pix_fmt gray -c:a pcm_s16le
make h263-amr.3gp -s 176x144 -c:v h263 -c:a libopencore_amrnb -ar 8000 -ac 1 -b:a 12.2k \
  2>/dev/null || rm -f "$movies/h263-amr.3gp"
if [[ -n ${2:-} && -d $2/tests ]]; then
  # sed reads the whole list (head would end find with SIGPIPE, which fails the script under
  # pipefail once a build folder holds more than 200 fixtures).
  find "$2/tests" -path '*/fixtures/*' -type f \( -name '*.mov' -o -name '*.mp4' -o -name '*.m4a' \
    -o -name '*.3gp' \) -size -64k 2>/dev/null | sed -n 1,200p | while read -r fixture; do
    cp -n "$fixture" "$movies/fixture-$(basename "$(dirname "$(dirname "$fixture")")")-$(basename "$fixture")"
  done
fi
for target in fuzz_movie_parser fuzz_whole_path; do
  mkdir -p "$dir/$target/seeds"
  cp -n "$movies"/* "$dir/$target/seeds/"
done

# Colour-space values: the first byte picks the type (0 REG_SZ, 1 REG_EXPAND_SZ, 2 REG_BINARY,
# 3 REG_DWORD, 4 REG_MULTI_SZ, 5 REG_NONE).
prefs="$dir/fuzz_color_space_prefs/seeds"
mkdir -p "$prefs"
six='32315659-0000-0010-8000-00aa00389b71\n32595559-0000-0010-8000-00aa00389b71\ne436eb7e-524f-11ce-9f53-0020af0ba770\ne436eb7d-524f-11ce-9f53-0020af0ba770\ne436eb7b-524f-11ce-9f53-0020af0ba770\ne436eb7c-524f-11ce-9f53-0020af0ba770\n'
printf "\x00${six}\x00" >"$prefs/six"
printf '\x00e436eb7d-524f-11ce-9f53-0020AF0BA770\x00' >"$prefs/upper-no-newline"
printf '\x01{32595559-0000-0010-8000-00aa00389b71}\n32595559-0000-0010-8000-00aa00389b71\n\x00' \
  >"$prefs/braces-expand"
printf '\x00\x00' >"$prefs/empty"
printf '\x03\x01\x00\x00\x00' >"$prefs/dword"
printf "\x04${six}\x00\x00" >"$prefs/multi"
