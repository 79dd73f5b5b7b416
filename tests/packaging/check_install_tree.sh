#!/usr/bin/env bash
# `cmake --install` into a fresh prefix puts every file where the desktop looks for it: the
# programs, the desktop entry, the icon as SVG and as 48 and 128 px PNGs, the metainfo and the
# compressed man pages; and AppStream accepts the installed tree as a whole (the metainfo finds
# its desktop entry and icon).
# Usage: check_install_tree.sh BUILD_DIR PAGES_DIR SCRATCH [PROGRAM...]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools cmake appstreamcli file gzip
build=$1 pages=$2
new_scratch "$3"
shift 3
prefix=$scratch/prefix

if ! cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "cmake --install failed"
  finish
fi

for program in "$@"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed as a program"
done
for f in share/applications/org.orvik.Orvik.desktop \
         share/icons/hicolor/scalable/apps/org.orvik.Orvik.svg \
         share/metainfo/org.orvik.Orvik.metainfo.xml; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for size in 48 128; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/org.orvik.Orvik.png
  if [ ! -f "$png" ]; then
    fail "the ${size} px icon is not installed"
  elif ! file "$png" | grep -qF "PNG image data, $size x $size,"; then
    fail "the ${size} px icon is not a $size x $size PNG: $(file -b "$png")"
  fi
done
for page in orvik.1 orvik-batch.1; do
  gz=$prefix/share/man/man1/$page.gz
  if [ ! -f "$gz" ]; then
    fail "share/man/man1/$page.gz is not installed"
  elif ! gzip -dc "$gz" | cmp -s - "$pages/$page"; then
    fail "share/man/man1/$page.gz does not hold packaging/$page"
  fi
done

appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli rejects the installed tree"
finish
