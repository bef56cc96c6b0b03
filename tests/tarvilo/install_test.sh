#!/usr/bin/env bash
# cmake --install puts tarvilo, its libraries and modules, the man page and bash completion
# under a prefix, and the installed tarvilo registers and plays the module installed with it
# (not the one in the build tree).
set -euo pipefail
build=$1 source=$2 prefix=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
export TARVILO_REGISTRY=$prefix/registry.sqlite
"$prefix/bin/tarvilo" info "$source/samples/tarvilo-sample.mov" > "$prefix/info.txt"
grep -q '"Video"' "$prefix/info.txt"
"$prefix/bin/tarvilo" play "$source/samples/tarvilo-sample.mov" --frames 3 2> "$prefix/play.txt"
grep -q '^3 pictures' "$prefix/play.txt"
registered=$("$prefix/bin/tarvilo" registry export 'HKEY_CLASSES_ROOT\CLSID' |
             grep -A1 'InprocServer32\]' | grep -o '"/.*Tarvilo.ax"' | sort -u)
[[ $registered == "\"$prefix/lib/tarvilo/Tarvilo.ax\"" ]] || {
  echo "registered: $registered"; exit 1; }
grep -q '^\.TH TARVILO 1' "$prefix/share/man/man1/tarvilo.1"
bash -c "source '$prefix/share/bash-completion/completions/tarvilo' &&
         COMP_WORDS=(tarvilo play x --vid) COMP_CWORD=3 && _tarvilo &&
         [[ \" \${COMPREPLY[*]} \" == *' --video-out '* ]]"
rm -rf "$prefix"
echo "installed tarvilo works"
