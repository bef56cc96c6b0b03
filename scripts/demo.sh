#!/usr/bin/env bash
# Sets up the machine, builds tarvilo and its modules into build/, and runs the main job on
# the bundled sample movie. The registry used is a scratch file in build/ unless
# TARVILO_REGISTRY names another.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVILO_BUILD_DIR:-"$root/build"}
out="$build/demo"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DTARVILO_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvilo
mkdir -p "$out"
export TARVILO_REGISTRY=${TARVILO_REGISTRY:-"$out/registry.sqlite"}
tarvilo="$build/bin/tarvilo"

sample="$root/samples/tarvilo-sample.mov"
has_command() { "$tarvilo" --help | grep -Eq "^  $1( |$)"; }

# The furthest step this build has: playing the sample into a picture and a sound file, else
# describing it, else showing the registry that the module's registration writes.
if has_command play; then
  echo "== tarvilo play $sample"
  "$tarvilo" play "$sample" -y --video-out "$out/sample.y4m" --audio-out "$out/sample.wav"
  ls -l "$out/sample.y4m" "$out/sample.wav"
  echo "== the first second as a PNG series, and a contact sheet"
  mkdir -p "$out/frames"
  "$tarvilo" play "$sample" -y --video-out "$out/frames/frame-%04d.png" --stop 1
  if has_command thumbs; then
    "$tarvilo" thumbs "$sample" -y "$out/sheet.png" --count 12
  fi
elif has_command info; then
  echo "== tarvilo info $sample"
  "$tarvilo" info "$sample"
fi
echo "== the registry"
"$tarvilo" registry export "HKEY_CLASSES_ROOT\\Media Type\\Extensions"
