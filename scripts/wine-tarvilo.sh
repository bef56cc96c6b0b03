#!/usr/bin/env bash
# Runs the Windows host (tarvilo.exe of the MinGW-w64 build) in the Wine prefix that
# scripts/run-wine-tests.sh makes, with the Linux host's arguments: absolute Linux paths are
# handed over as Wine names them (Z:\...), relative ones work as they are. The exit status is
# the host's; its output goes to this script's stdout and stderr, with LF line ends.
#   scripts/wine-tarvilo.sh play movie.mov --video-out /tmp/a.y4m
set -uo pipefail
source "$(dirname "$0")/wine-env.sh"
host="$wine_win_build/bin/tarvilo.exe"
if [[ ! -x $host || ! -d $WINEPREFIX ]]; then
  echo "wine-tarvilo: build and prefix missing; run scripts/run-wine-tests.sh first" >&2
  exit 2
fi
args=()
for arg in "$@"; do
  args+=("$(wine_path "$arg")")
done
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine_run "$out" "$err" "$host" "${args[@]}"
status=$?
cat "$out"
cat "$err" >&2
exit $status
