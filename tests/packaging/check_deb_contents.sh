#!/usr/bin/env bash
# The package holds the programs, the desktop entry, the icon in its three forms, the metainfo,
# both man pages and the example worksheet, everything under /usr and owned by root, nothing from
# the build machine.
# Usage: check_deb_contents.sh DEB_DIR [PROGRAM...]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools dpkg-deb
deb=$(ls "$1"/orvik_*.deb)
shift
listing=$(dpkg-deb -c "$deb")
paths=$(awk '{ print $6 }' <<<"$listing")

expected=(
  ./usr/share/applications/org.orvik.Orvik.desktop
  ./usr/share/icons/hicolor/scalable/apps/org.orvik.Orvik.svg
  ./usr/share/icons/hicolor/48x48/apps/org.orvik.Orvik.png
  ./usr/share/icons/hicolor/128x128/apps/org.orvik.Orvik.png
  ./usr/share/metainfo/org.orvik.Orvik.metainfo.xml
  ./usr/share/man/man1/orvik.1.gz
  ./usr/share/man/man1/orvik-batch.1.gz
  ./usr/share/doc/orvik/examples/falling-bodies.mac
)
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$paths" || fail "the package lacks $f"
done
for program in "$@"; do
  line=$(awk -v p="./usr/bin/$program" '$6 == p' <<<"$listing")
  if [ -z "$line" ]; then
    fail "the package lacks ./usr/bin/$program"
  elif [[ $line != -rwxr-xr-x* ]]; then
    fail "./usr/bin/$program is not a program for everyone: $line"
  fi
done
if stray=$(grep -vE '^\./(usr/.*)?$' <<<"$paths"); then
  fail "the package holds files outside /usr: $stray"
fi
if strangers=$(awk '$2 != "root/root"' <<<"$listing") && [ -n "$strangers" ]; then
  fail "files not owned by root: $strangers"
fi
finish
