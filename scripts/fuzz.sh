#!/usr/bin/env bash
# Builds the fuzz targets with clang (coverage for all code, address and undefined-behaviour
# sanitizers), writes their seed corpora, replays the kept findings (fuzz/regressions/TARGET/)
# and runs each target for the given time, starting from the seeds and the kept corpus
# (fuzz/corpus/TARGET/: small inputs that reached code the seeds do not). Fails on any
# finding; a new one is left in BUILD/fuzz-findings/ and belongs in fuzz/regressions/TARGET/
# once fixed.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET ...]     (default 60 s, every target)
# TARVILO_FUZZ_BUILD names the build folder (default build-rel-fuzz), TARVILO_FUZZ_SOURCE the
# source tree (default this checkout). TARVILO_FUZZ_KEEP=1 adds to fuzz/corpus/TARGET/ the
# inputs of this run that reach new code, up to a size per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVILO_FUZZ_BUILD:-"$root/build-rel-fuzz"}
source=${TARVILO_FUZZ_SOURCE:-"$root"}
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(fuzz_movie_parser fuzz_whole_path fuzz_color_space_prefs)

runtime_dir=$(clang++ -print-resource-dir)/lib/linux
# The pixel row loops get no coverage feedback (fuzz/coverage-ignore.txt says why).
flags="-fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$source/fuzz/coverage-ignore.txt"
flags="$flags -shared-libasan"
links="-shared-libasan -Wl,-rpath,$runtime_dir"
CC=clang CXX=clang++ cmake -S "$source" -B "$build" -DTARVILO_BUILD_FUZZ=ON -DTARVILO_SANITIZE=ON \
  -DTARVILO_BUILD_TESTS=OFF -DTARVILO_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$links" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$links" "-DCMAKE_MODULE_LINKER_FLAGS=$links" >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target "${targets[@]}"

corpus="$build/fuzz-corpus"
findings="$build/fuzz-findings"
mkdir -p "$findings"
# Seeds: ffmpeg-made movies, and the tests' fixtures when a test build is at hand.
"$root/fuzz/make_seeds.sh" "$corpus" "${TARVILO_FUZZ_FIXTURES:-$root/build}"

# The sanitizer runtime is a shared library here, so it cannot come first in the link order.
export ASAN_OPTIONS=${ASAN_OPTIONS:-"verify_asan_link_order=0:detect_leaks=1"}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-"print_stacktrace=1:halt_on_error=1"}
# The largest input kept in fuzz/corpus/TARGET/, so that the kept corpus stays small.
keep_bytes() {
  case $1 in
    fuzz_movie_parser) echo 2048 ;;
    fuzz_whole_path) echo 8192 ;;
    *) echo 4096 ;;
  esac
}
# Adds the inputs of a run that reach code the seeds and the kept corpus do not reach.
keep_new_inputs() {  # target, run folder
  local target=$1 work=$2 kept="$root/fuzz/corpus/$1" merged="$build/fuzz-merge/$1"
  rm -rf "$merged"
  mkdir -p "$merged" "$kept"
  cp "$corpus/$target/seeds/"* "$merged/" 2>/dev/null || true
  cp "$kept/"* "$merged/" 2>/dev/null || true
  local before
  before=$(ls "$merged" | sort)
  env "${env[@]}" "$build/bin/$target" -merge=1 -timeout=30 "$merged" "$work" \
    >"$findings/$target-merge.log" 2>&1 || return 0
  comm -13 <(echo "$before") <(ls "$merged" | sort) | while read -r name; do
    [[ $(stat -c %s "$merged/$name") -le $(keep_bytes "$target") ]] && cp "$merged/$name" "$kept/"
  done
  echo "   kept corpus: $(ls "$kept" | wc -l) inputs"
}

failed=0
for target in "${targets[@]}"; do
  options=(-timeout=30 -rss_limit_mb=4096 -print_final_stats=1)
  env=()
  # The graph's streaming threads stop the leak checker's tracer; the sanitizer test build
  # checks leaks on that path instead.
  [[ $target == fuzz_whole_path ]] && env=(ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
  kept="$root/fuzz/regressions/$target"
  if compgen -G "$kept/*" >/dev/null; then
    echo "== $target: replaying $(ls "$kept" | wc -l) kept findings"
    env "${env[@]}" "$build/bin/$target" "${options[@]}" "$kept"/* >"$findings/$target-replay.log" 2>&1 ||
      { echo "!! $target fails on a kept finding (log: $findings/$target-replay.log)"; failed=1; continue; }
  fi
  mkdir -p "$corpus/$target/work"
  echo "== $target: ${seconds}s"
  inputs=("$corpus/$target/work" "$corpus/$target/seeds")
  [[ -d "$root/fuzz/corpus/$target" ]] && inputs+=("$root/fuzz/corpus/$target")
  if env "${env[@]}" "$build/bin/$target" "${options[@]}" -max_total_time="$seconds" \
      -artifact_prefix="$findings/$target-" "${inputs[@]}" \
      >"$findings/$target.log" 2>&1; then
    echo "   $(grep -E 'stat::number_of_executed_units' "$findings/$target.log" | awk '{print $2}') executions, no finding"
    [[ ${TARVILO_FUZZ_KEEP:-0} == 1 ]] && keep_new_inputs "$target" "$corpus/$target/work"
  else
    echo "!! $target found a fault (log: $findings/$target.log)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$findings/$target.log" | head -5 || true
    failed=1
  fi
done
exit $failed
