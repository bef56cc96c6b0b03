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

echo "== the registry as the demo starts"
"$tarvilo" registry export HKEY_CLASSES_ROOT
