#!/usr/bin/env bash
# The Windows build, proven inside Wine's own DirectShow, headless: builds Tarvilo.ax and
# tarvilo.exe with MinGW-w64 and the Winelib QuickTime.qts, makes a fresh Wine prefix,
# registers the module with regsvr32, and checks registration, unregistration and playback
# (the Windows host under Wine against the Linux host, byte for byte, on movies made here).
# Ends with one line "N passed, M failed"; the exit status is 0 only when nothing failed.
#
# TARVILO_BUILD_DIR (default build/) is the Linux build, which gets the Winelib target and
# gives the Linux host; TARVILO_WIN_BUILD_DIR (default build-win/) the MinGW-w64 build.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
exec </dev/null
linux_build=${TARVILO_BUILD_DIR:-$root/build}
win_build=${TARVILO_WIN_BUILD_DIR:-$root/build-win}
work="$win_build/wine-tests"
jobs=${TARVILO_JOBS:-$(nproc 2>/dev/null || echo 2)}

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }
finish() { echo "$passed passed, $failed failed"; [[ $failed -eq 0 ]] && exit 0 || exit 1; }

# ---- Packages ------------------------------------------------------------------------------
packages=(wine64 wine64-tools libwine-dev gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64 ffmpeg python3 xvfb)
missing=()
for package in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == "install ok installed" ]] ||
    missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "wine-tests: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null ||
    { fail "install ${missing[*]}"; finish; }
fi

# ---- Builds --------------------------------------------------------------------------------
echo "== builds: $linux_build (Linux host, Winelib QuickTime.qts), $win_build (MinGW-w64)"
mkdir -p "$win_build"  # the build logs sit beside the checks' folder, before any build
if ! { cmake -S . -B "$linux_build" -DTARVILO_BUILD_WINELIB=ON >/dev/null &&
       cmake --build "$linux_build" -j"$jobs" --target tarvilo tarvilo-ax quicktime-standin \
         quicktime-winelib >"$work.linux-build.log" 2>&1; }; then
  mkdir -p "$work"; fail "Linux and Winelib build" "see $work.linux-build.log"; finish
fi
# Without debug information (Release): a quarter less time to build on two cores.
if ! { cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
         -DCMAKE_BUILD_TYPE=Release -DTARVILO_WERROR=ON >/dev/null &&
       cmake --build "$win_build" -j"$jobs" >"$work.win-build.log" 2>&1; }; then
  fail "MinGW-w64 build" "see $work.win-build.log"; finish
fi
pass "build: Tarvilo.ax, tarvilo.exe (MinGW-w64), QuickTime.qts (Winelib)"

module="$win_build/bin/Tarvilo.ax"
imports=$(x86_64-w64-mingw32-objdump -p "$module" "$win_build/bin/tarvilo.exe" |
          sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
unexpected=$(grep -v -x -E "advapi32.dll|kernel32.dll|msvcrt.dll|ole32.dll|oleaut32.dll|rpcrt4.dll|user32.dll|winmm.dll|shell32.dll" <<<"$imports")
[[ -z "$unexpected" ]] && pass "module and host import system DLLs only" ||
  fail "module and host import system DLLs only" "$(echo $unexpected)"
exports=$(x86_64-w64-mingw32-objdump -p "$module" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          awk '/\[/{print $NF}' | grep -v Table | sort | tr '\n' ' ')
[[ "$exports" == "Configure DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer " ]] &&
  pass "Tarvilo.ax exports its six entry points only" || fail "Tarvilo.ax exports" "$exports"

# ---- A fresh, headless prefix ----------------------------------------------------------------
source "$root/scripts/wine-env.sh"
rm -rf "$WINEPREFIX" "$work"
mkdir -p "$WINEPREFIX" "$work"
wine_prefix_create >"$work/prefix.log" 2>&1 || { fail "Wine prefix" "see $work/prefix.log"; finish; }
pass "fresh Wine prefix (null graphics driver, no crash dialog)"

# ---- Registration with regsvr32 ------------------------------------------------------------
hive="$WINEPREFIX/system.reg"
registry() { python3 "$root/scripts/wine_registry.py" "$hive" "$@"; }
classes='Software\Classes'
source_clsid='{FE6163DD-FBE4-451A-9ADF-E30F1736D739}'
page_clsid='{0329C495-841C-4C3F-B0DE-98AA0A7D60C1}'
instance="$classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\$source_clsid"
extensions=(.mov .m4v .m4a .dv .3gp .3g2 .3gp2 .3gpp .f4v .qt)
module_wine=$(wine_path "$module")

# Applies a REGEDIT4 file of the given lines, then waits until the hive is written.
reg_apply() {
  local file="$work/apply.reg"
  { printf 'REGEDIT4\r\n\r\n'; printf '%s\r\n' "$@"; } >"$file"
  "$wine64" regedit /S "$(wine_path "$file")" </dev/null >/dev/null 2>&1
  "$wineserver" -w
}
# Runs regsvr32 silently; the hive is on disk once the server has ended.
regsvr() {
  wine_run "$work/regsvr32.out" "$work/regsvr32.err" regsvr32 /s "$@" "$module_wine"
  local status=$?
  "$wineserver" -w
  return $status
}
has_value() {  # has_value KEY NAME=VALUE
  registry values "$1" 2>/dev/null | grep -q -x -F "$2"
}

echo "== registration"
if regsvr; then pass "regsvr32 Tarvilo.ax"; else fail "regsvr32 Tarvilo.ax" "exit $?"; fi
missing_keys=()
for extension in "${extensions[@]}"; do
  has_value "$classes\\Media Type\\Extensions\\$extension" "Source Filter=\"$source_clsid\"" ||
    missing_keys+=("$extension")
done
[[ ${#missing_keys[@]} -eq 0 ]] && pass "the ten extension keys name the source filter" ||
  fail "extension keys" "missing ${missing_keys[*]}"
server_path="@=\"${module_wine//\\/\\\\}\""
if has_value "$classes\\CLSID\\$source_clsid" '@="Quelmar Tarvilo"' &&
   has_value "$classes\\CLSID\\$source_clsid\\InprocServer32" "$server_path" &&
   has_value "$classes\\CLSID\\$source_clsid\\InprocServer32" 'ThreadingModel="Both"' &&
   has_value "$classes\\CLSID\\$page_clsid\\InprocServer32" "$server_path"; then
  pass "COM entries of the filter and the property page"
else
  fail "COM entries" "$(registry values "$classes\\CLSID\\$source_clsid\\InprocServer32" | tr '\n' ' ')"
fi
merit_pins=$(registry merit-pins "$instance")
if [[ "$merit_pins" == "0x600000 2" ]] && has_value "$instance" 'FriendlyName="Quelmar Tarvilo"'; then
  pass "filter mapper: merit normal, two pins"
else
  fail "filter mapper entry" "${merit_pins:-none}"
fi

# Unregistration removes only what is ours: a value someone else keeps in an extension key
# stays with its key, and an extension that another filter took over stays that filter's.
other_clsid='{11111111-2222-3333-4444-555555555555}'
reg_apply "[HKEY_CLASSES_ROOT\\Media Type\\Extensions\\.mov]" '"Content Type"="video/quicktime"' '' \
          "[HKEY_CLASSES_ROOT\\Media Type\\Extensions\\.3gp]" "\"Source Filter\"=\"$other_clsid\""
if regsvr /u; then pass "regsvr32 /u Tarvilo.ax"; else fail "regsvr32 /u Tarvilo.ax" "exit $?"; fi
left=()
for extension in "${extensions[@]}"; do
  case $extension in
    .mov) has_value "$classes\\Media Type\\Extensions\\.mov" 'Content Type="video/quicktime"' &&
          ! registry values "$classes\\Media Type\\Extensions\\.mov" | grep -q '^Source Filter=' ||
          left+=(.mov) ;;
    .3gp) has_value "$classes\\Media Type\\Extensions\\.3gp" "Source Filter=\"$other_clsid\"" ||
          left+=(.3gp) ;;
    *) registry values "$classes\\Media Type\\Extensions\\$extension" >/dev/null && left+=("$extension") ;;
  esac
done
[[ ${#left[@]} -eq 0 ]] && pass "unregistration removes our extension values and empty keys only" ||
  fail "unregistration of the extension keys" "wrong: ${left[*]}"
if ! registry values "$classes\\CLSID\\$source_clsid" >/dev/null &&
   ! registry values "$classes\\CLSID\\$page_clsid" >/dev/null &&
   ! registry values "$instance" >/dev/null; then
  pass "unregistration removes the COM entries and the filter mapper's entry"
else
  fail "unregistration of the COM entries"
fi
regsvr || fail "regsvr32 Tarvilo.ax again"

# ---- The property page as a real dialog, on a virtual display --------------------------------
# Only here Wine draws windows: its X11 driver on an Xvfb display. A small program clicks the
# page's boxes (BM_CLICK, as the mouse does) and OK, as a person would, and the colour spaces
# stored in Wine's registry must be those that the same clicks store through the Linux host's
# page. The page opens in the system's property frame twice, from the Windows host's configure
# and from the module's Configure through rundll32; Wine 8's frame never calls a page's Apply
# for OK, so there nothing may be stored, or what Linux stores. Then the clicker is the frame
# itself (the page in a window of its own, Apply for OK), twice in a row. Last, the clicker
# opens Wine's frame on a page that writes down every call the frame makes, once a plain page
# of its own and once a go-between in front of ours: both get the same calls. Seen with Wine
# 8.0: SetPageSite, SetObjects(1), GetPageInfo, Activate, Show(SW_SHOWNORMAL); the click's
# OnStatusChange(PROPPAGESTATUS_DIRTY) to the frame's site; for OK, PSN_KILLACTIVE and PSN_APPLY
# go to the frame's own dialog around the page, whose procedure leaves both to DefWindowProc
# (WINEDEBUG=+message): no IsPageDirty, no Apply, then Show(SW_HIDE), Deactivate. The same
# for Wine's Apply button. So no page can store anything through Wine 8's frame.
echo "== property page (Xvfb)"
user_hive="$WINEPREFIX/user.reg"
settings_key='Software\Harrowick\Tarvilo'
clicker="$win_build/bin/tarvilo-page-clicker.exe"
stored_colour_spaces() {  # stored_colour_spaces HIVE-OR-REGEDIT4 KEY
  python3 "$root/scripts/wine_registry.py" "$1" string "$2" ColorSpaces
}
# page_click NAME FRAME LINUX-REGISTRY LINUX-SET BOX... [-- PROGRAM ARGS...]: PROGRAM shows the
# page and the clicker clicks each BOX and OK; without PROGRAM the clicker is the frame.
# FRAME is "system" or "own"; LINUX-SET is what the boxes are afterwards, for the Linux host.
page_click() {
  local name=$1 frame=$2 linux_registry=$3 linux_set=$4 boxes=() dir="$work/page/$1" page=""
  shift 4
  while [[ $# -gt 0 && $1 != -- ]]; do boxes+=("$1"); shift; done
  [[ $# -gt 0 ]] && shift
  mkdir -p "$dir"
  local before why="" windows linux
  before=$(stored_colour_spaces "$user_hive" "$settings_key")
  if [[ $# -gt 0 ]]; then
    timeout 60 "$wine64" "$@" >"$dir/page.out" 2>"$dir/page.err" </dev/null &
    page=$!
    wine_run "$dir/clicker.out" "$dir/clicker.err" "$clicker" "${boxes[@]}" ||
      why+="clicker: $(head -c 300 "$dir/clicker.err"); "
    wait "$page" || why+="the page's program exit $?; "
  else
    wine_run "$dir/clicker.out" "$dir/clicker.err" "$clicker" --frame "${boxes[@]}" ||
      why+="clicker: $(head -c 300 "$dir/clicker.err"); "
  fi
  "$wineserver" -w
  windows=$(stored_colour_spaces "$user_hive" "$settings_key")
  TARVILO_REGISTRY="$linux_registry" "$linux_build/bin/tarvilo" configure --set "$linux_set" \
    >"$dir/linux.out" 2>&1 || why+="Linux configure --set failed; "
  TARVILO_REGISTRY="$linux_registry" "$linux_build/bin/tarvilo" registry export \
    "HKEY_CURRENT_USER\\$settings_key" >"$dir/linux.reg" 2>>"$dir/linux.out"
  linux=$(stored_colour_spaces "$dir/linux.reg" "HKEY_CURRENT_USER\\$settings_key")
  local note=""
  if [[ $frame == system && $windows == "$before" ]]; then
    note=" (the frame stored nothing)"
  elif [[ -z $windows || $windows != "$linux" ]]; then
    why+="stored '${windows}', Linux stores '${linux}'; "
  fi
  [[ -z $why ]] && pass "property page: $name$note" || fail "property page: $name" "$why"
}
# frame_calls MODE BOX: the calls that Wine's frame makes to the clicker's logged page (MODE
# plain: its own; filter: in front of ours) while a second clicker clicks BOX and OK, a line
# each ("page: " left out); a failure of either program is a line too.
frame_calls() {
  local dir="$work/page/calls-$1" frame
  mkdir -p "$dir"
  timeout 60 "$wine64" "$clicker" --system-frame "$1" >"$dir/frame.out" 2>"$dir/frame.err" &
  frame=$!
  wine_run "$dir/clicker.out" "$dir/clicker.err" "$clicker" "$2" ||
    echo "clicker: $(head -c 300 "$dir/clicker.err")"
  wait "$frame" || echo "the frame's program exit $?"
  "$wineserver" -w
  tr -d '\r' <"$dir/frame.out" | sed -n 's/^page: //p'
}
# The calls without what tells the pages apart: the plain page's own lines and the sizes.
same_calls() { sed -E '/^(Plain clicked|applied)/d; s/\([0-9]+x[0-9]+\)//; s/, [0-9]+x[0-9]+\)/)/'; }
if ! command -v Xvfb >/dev/null; then
  fail "property page" "Xvfb is missing"
else
  rm -f "$work/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/xvfb.display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $work/xvfb.display ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$work/xvfb.display")"
  reg_apply '[HKEY_CURRENT_USER\Software\Wine\Drivers]' '"Graphics"="x11"'
  page_click "RGB24 and OK, from tarvilo configure" system "$work/page-1.sqlite" \
    YV12,YUY2,RGB32,RGB565,RGB555 RGB24 -- "$win_build/bin/tarvilo.exe" configure
  page_click "RGB565, YV12 and OK, from rundll32 Tarvilo.ax,Configure" system \
    "$work/page-2.sqlite" YUY2,RGB32,RGB24,RGB555 RGB565 YV12 -- rundll32 "$module_wine,Configure"
  page_click "RGB24 and Apply, in a frame of the clicker's own" own "$work/page-3.sqlite" \
    YV12,YUY2,RGB32,RGB565,RGB555 RGB24
  page_click "then RGB565, YV12 and Apply" own "$work/page-3.sqlite" YUY2,RGB32,RGB555 RGB565 YV12
  plain_calls=$(frame_calls plain Plain)
  our_calls=$(frame_calls filter RGB24)
  note=" (no Apply to either)"
  grep -q '^Apply ' <<<"$plain_calls"$'\n'"$our_calls" && note=""
  [[ -n $plain_calls && $(same_calls <<<"$plain_calls") == $(same_calls <<<"$our_calls") ]] &&
    pass "Wine's frame makes the same calls to a plain page and to ours$note" ||
    fail "Wine's frame makes the same calls to a plain page and to ours" \
      "plain: $(echo $plain_calls); ours: $(echo $our_calls)"
  # The frame sizes the page by what GetPageInfo tells; an empty size leaves it unseen.
  grep -q -E '^GetPageInfo\([1-9][0-9]*x[1-9][0-9]*\)' <<<"$our_calls" &&
    grep -q -E '^Activate\(modal [01], [1-9][0-9]*x[1-9][0-9]*\)' <<<"$our_calls" &&
    pass "our page has its dialog's size in Wine's frame" ||
    fail "our page has its dialog's size in Wine's frame" "$(grep -E '^(GetPageInfo|Activate)' <<<"$our_calls" | tr '\n' ' ')"
  # Back to the null driver, and every colour space on again for the plays.
  reg_apply '[HKEY_CURRENT_USER\Software\Wine\Drivers]' '"Graphics"="null"' '' \
            '[HKEY_CURRENT_USER\Software\Harrowick\Tarvilo]' '"ColorSpaces"=-'
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  unset DISPLAY
fi

# ---- Playback: the Windows host under Wine against the Linux host --------------------------
echo "== playback"
movies="$work/movies"
mkdir -p "$movies"
make_movie() {  # make_movie NAME FFMPEG-ARGS...
  local name=$1
  shift
  ffmpeg -hide_banner -loglevel error -y "$@" "$movies/$name" </dev/null ||
    fail "making $name"
}
lavfi_video="testsrc2=size=176x144:rate=25:duration=1.2"
lavfi_tone="sine=frequency=440:sample_rate=44100:duration=1.2"
make_movie h264-aac.mov -f lavfi -i "$lavfi_video" -f lavfi -i "$lavfi_tone" -map 0:v -map 1:a \
  -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2
make_movie mpeg4.mp4 -f lavfi -i "$lavfi_video" -c:v mpeg4 -q:v 4 -bf 1
# Raw 4:2:2 with pixels twice as wide ('pasp'; its track header keeps the coded size).
make_movie yuvs-wide.mov -f lavfi -i "testsrc2=size=160x120:rate=15:duration=0.8" \
  -vf setsar=2/1 -c:v rawvideo -pix_fmt yuyv422 -tag:v yuvs
# Raw 4:2:2 coded at 160x120 and shown at 240x180: the track header's size, patched after
# ffmpeg wrote it, so the pictures go through the scaler.
make_movie yuvs-display.mov -f lavfi -i "testsrc2=size=160x120:rate=15:duration=0.8" \
  -c:v rawvideo -pix_fmt yuyv422 -tag:v yuvs
python3 - "$movies/yuvs-display.mov" <<'PATCH' || fail "patching yuvs-display.mov"
import struct, sys
movie = bytearray(open(sys.argv[1], "rb").read())
at = movie.find(b"tkhd")  # width and height, 16.16, after the matrix
at += 80 if movie[at + 4] == 0 else 92
assert struct.unpack(">II", movie[at:at + 8]) == (160 << 16, 120 << 16)
movie[at:at + 8] = struct.pack(">II", 240 << 16, 180 << 16)
open(sys.argv[1], "wb").write(movie)
PATCH
make_movie two-video.mov -f lavfi -i "$lavfi_video" -f lavfi -i "smptebars=size=128x96:rate=10:duration=1" \
  -map 0:v -map 1:v -c:v mpeg4 -q:v 5
pcm_codecs=(pcm_s16be pcm_s16le pcm_s24le pcm_s32be pcm_f32be pcm_u8)
for codec in "${pcm_codecs[@]}"; do
  make_movie "$codec.mov" -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=0.7" \
    -ac 2 -c:a "$codec"
done

linux_host="$linux_build/bin/tarvilo"
export TARVILO_REGISTRY="$work/linux-registry.sqlite"
# play_both NAME MOVIE ARGS...: both hosts play the movie with the same arguments, their files
# named by the placeholders @VIDEO@, @AUDIO@ and @TIMES@; every file must have the same bytes
# (the time stamps per pin and track: the pins' lines interleave at random), and the Windows host's
# renderers must have been fed by our filter.
play_both() {
  local name=$1 movie=$2
  shift 2
  local host dir args=() arg status why=""
  for host in linux windows; do
    dir="$work/play/$name/$host"
    rm -rf "$dir"
    mkdir -p "$dir"
    args=()
    for arg in "$@"; do
      arg=${arg//@VIDEO@/$dir/video}
      arg=${arg//@AUDIO@/$dir/audio}
      arg=${arg//@TIMES@/$dir/times.tsv}
      args+=("$arg")
    done
    if [[ $host == linux ]]; then
      "$linux_host" play "$movies/$movie" "${args[@]}" >"$dir/stdout" 2>"$dir/stderr"
    else
      TARVILO_GRAPH_REPORT="$dir/graph.txt" \
        "$root/scripts/wine-tarvilo.sh" play "$movies/$movie" "${args[@]}" \
        >"$dir/stdout" 2>"$dir/stderr"
    fi
    status=$?
    # The host ends with success only once the graph sent EC_COMPLETE.
    [[ $status -eq 0 ]] || why+="$host exit $status ($(head -c 200 "$dir/stderr")); "
  done
  local linux="$work/play/$name/linux" windows="$work/play/$name/windows" file
  for file in video.raw audio.wav audio.raw; do
    [[ -e $linux/$file || -e $windows/$file ]] || continue
    cmp -s "$linux/$file" "$windows/$file" || why+="$file differs; "
  done
  # A .y4m stream header's pixel aspect (A) comes from the Linux host's own FFmpeg probe, which
  # the Windows host lacks; the rest of the header and every picture must be the same.
  if [[ -e $linux/video.y4m || -e $windows/video.y4m ]]; then
    cmp -s <(head -n 1 "$linux/video.y4m" | sed -E 's/ A[0-9]+:[0-9]+//') \
      <(head -n 1 "$windows/video.y4m" | sed -E 's/ A[0-9]+:[0-9]+//') &&
      cmp -s <(tail -n +2 "$linux/video.y4m") <(tail -n +2 "$windows/video.y4m") ||
      why+="video.y4m differs; "
  fi
  if [[ -e $linux/times.tsv || -e $windows/times.tsv ]]; then
    cmp -s <(sort -s -t$'\t' -k1,1 -k6,6 "$linux/times.tsv") \
      <(sort -s -t$'\t' -k1,1 -k6,6 "$windows/times.tsv") ||
      why+="time stamps differ; "
  fi
  if [[ ! -s $windows/graph.txt ]] || grep -v -q "^$source_clsid	.*$source_clsid" "$windows/graph.txt"; then
    why+="a renderer was not fed by our filter; "
  fi
  [[ -z $why ]] && pass "play $name" || fail "play $name" "$why"
}

play_both h264-aac-y4m h264-aac.mov --video-out @VIDEO@.y4m --audio-out @AUDIO@.wav --timestamps @TIMES@
for layout in YUY2 YV12 RGB24 RGB32 RGB565 RGB555; do
  play_both "h264-$layout" h264-aac.mov --video-format "$layout" --video-out @VIDEO@.raw \
    --timestamps @TIMES@
done
for layout in RGB24 RGB32 RGB565 RGB555; do
  play_both "h264-$layout-bottom-up" h264-aac.mov --video-format "$layout" --bottom-up \
    --video-out @VIDEO@.raw
done
# Positions set through the graph's IMediaSeeking while stopped, and the stop position.
play_both h264-aac-start-stop h264-aac.mov --start 0.37 --stop 0.85 --video-out @VIDEO@.y4m \
  --audio-out @AUDIO@.wav --timestamps @TIMES@
# A seek through the graph's IMediaSeeking while it runs, once every stream reaches the point:
# forwards across B-frames with sound, and back on raw pictures.
play_both h264-aac-seek-running h264-aac.mov --seek-at 0.45 --seek-to 0.9 --video-out @VIDEO@.y4m \
  --audio-out @AUDIO@.wav --timestamps @TIMES@
play_both yuvs-wide-seek-back yuvs-wide.mov --seek-at 0.6 --seek-to 0.1 --video-format RGB32 \
  --video-out @VIDEO@.raw --timestamps @TIMES@
play_both h264-aac-raw-sound h264-aac.mov --audio-out @AUDIO@.raw --timestamps @TIMES@
play_both mpeg4 mpeg4.mp4 --video-out @VIDEO@.y4m --timestamps @TIMES@
play_both mpeg4-start mpeg4.mp4 --start 0.5 --video-format RGB32 --video-out @VIDEO@.raw --timestamps @TIMES@
play_both yuvs-wide yuvs-wide.mov --video-out @VIDEO@.y4m --timestamps @TIMES@
play_both yuvs-wide-RGB24-bottom-up yuvs-wide.mov --video-format RGB24 --bottom-up --video-out @VIDEO@.raw
play_both yuvs-display yuvs-display.mov --video-out @VIDEO@.y4m --timestamps @TIMES@
play_both yuvs-display-RGB565-bottom-up yuvs-display.mov --video-format RGB565 --bottom-up \
  --video-out @VIDEO@.raw
head -n 1 "$work/play/yuvs-display/windows/video.y4m" 2>/dev/null | grep -q " W240 H180 " &&
  [[ $(stat -c %s "$work/play/yuvs-display-RGB565-bottom-up/windows/video.raw" 2>/dev/null) -eq $((12 * 240 * 180 * 2)) ]] &&
  pass "yuvs-display: the pictures come at the display size, 240x180" ||
  fail "yuvs-display: the pictures come at the display size, 240x180"
play_both two-video two-video.mov --video-out @VIDEO@.y4m --timestamps @TIMES@
for codec in "${pcm_codecs[@]}"; do
  play_both "$codec" "$codec.mov" --audio-out @AUDIO@.wav --timestamps @TIMES@
done
play_both pcm_s24le-raw-stop pcm_s24le.mov --audio-out @AUDIO@.raw --stop 0.4 --timestamps @TIMES@

"$wineserver" -k 2>/dev/null
finish
