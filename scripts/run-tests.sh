#!/usr/bin/env bash
# Sets up the machine, builds everything with warnings as errors into build/, and runs every
# test. Extra arguments go to CMake (e.g. -DTARVILO_SANITIZE=ON); TARVILO_BUILD_DIR names
# another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVILO_BUILD_DIR:-"$root/build"}
jobs=$(nproc)

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DTARVILO_WERROR=ON "$@"
cmake --build "$build" -j"$jobs"
# Tests never touch the user's registry: CTest gives each one a file in the build tree; this
# is the fallback for anything run outside CTest's environment.
export TARVILO_REGISTRY=${TARVILO_REGISTRY:-"$build/test-registry.sqlite"}
ctest --test-dir "$build" --output-on-failure -j"$jobs"
