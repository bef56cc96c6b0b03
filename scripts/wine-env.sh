# Sourced by the Wine scripts: the prefix and environment in which the Windows build runs.
#   TARVILO_WIN_BUILD_DIR  the MinGW-w64 build (default build-win/), which holds the prefix
#   TARVILO_BUILD_DIR      the Linux build (default build/), which holds the Winelib part
# shellcheck shell=bash
wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_win_build=${TARVILO_WIN_BUILD_DIR:-$wine_root/build-win}
wine_linux_build=${TARVILO_BUILD_DIR:-$wine_root/build}
export WINEPREFIX=${TARVILO_WINEPREFIX:-$wine_win_build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers: they would ask in a window.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# Where Wine's loader finds the code behind the placeholder QuickTime.qts.
export WINEDLLPATH="$wine_linux_build/winelib"
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[[ -x $wine64 ]] || wine64=$(command -v wine64 || echo wine64)
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || echo wineserver)

# A Linux path as Wine names it (drive Z: is the root); other words stay as they are.
wine_path() {
  if [[ $1 == /* ]]; then
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
  else
    printf '%s' "$1"
  fi
}

# Runs a Windows program in the prefix. Its output goes to files, never a pipe: a pipe would
# stay open while the prefix's processes run. stdout and stderr are copied out with CR LF
# turned into LF.
#   wine_run OUT ERR PROGRAM ARGS...
wine_run() {
  local out=$1 err=$2
  shift 2
  "$wine64" "$@" >"$out.crlf" 2>"$err.crlf" </dev/null
  local status=$?
  tr -d '\r' <"$out.crlf" >"$out"
  tr -d '\r' <"$err.crlf" >"$err"
  rm -f "$out.crlf" "$err.crlf"
  return $status
}

# Makes the prefix headless before its first program runs: the user hive is written first
# with Wine's null graphics driver and no crash dialog (a crash would otherwise start a
# debugger that waits); then the prefix is made, and QuickTime's installation folder set to
# the Winelib QuickTime.qts.
wine_prefix_create() {
  local install settings="$WINEPREFIX/tarvilo-settings.reg"
  install=$(wine_path "$wine_linux_build/winelib")
  mkdir -p "$WINEPREFIX"
  [[ -e $WINEPREFIX/user.reg ]] && return 1  # only for a new prefix
  cat >"$WINEPREFIX/user.reg" <<'HIVE'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Wine\\Drivers] 1700000000
"Graphics"="null"

[Software\\Wine\\WineDbg] 1700000000
"ShowCrashDialog"=dword:00000000
HIVE
  "$wine64" wineboot -i </dev/null || return 1
  "$wineserver" -w
  {
    printf 'REGEDIT4\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\QuickTime]\r\n"InstallDir"="%s"\r\n\r\n' \
      "${install//\\/\\\\}"
  } >"$settings"
  "$wine64" regedit /S "$(wine_path "$settings")" </dev/null || return 1
  "$wineserver" -w
}
