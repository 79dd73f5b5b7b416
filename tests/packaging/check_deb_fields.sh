#!/usr/bin/env bash
# The package's control fields: name, version, architecture, section, a description with more
# than its one-line summary, and Depends holding the programs that a run starts together with
# the shared libraries that dpkg-shlibdeps found.
# Usage: check_deb_fields.sh DEB_DIR VERSION [LIBRARY_PACKAGE...]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools dpkg dpkg-deb
deb_dir=$1 version=$2
shift 2
deb=$(ls "$deb_dir"/orvik_*.deb)

field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  local value
  value=$(field "$1")
  [ "$value" = "$2" ] || fail "$1 is '$value', expected '$2'"
}
expect_field Package orvik
expect_field Version "$version"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Section math
[ -n "$(field Maintainer)" ] || fail "Maintainer is empty"
description_lines=$(field Description | wc -l)
[ "$description_lines" -ge 4 ] || fail "Description has only $description_lines line(s): $(field Description)"

# Each entry of Depends on its own line, version constraints dropped: "libc6 (>= 2.34)" -> "libc6".
depends=$(field Depends | sed 's/ *([^)]*)//g; s/, */\n/g')
for group in maxima maxima-share 'gnuplot-nox | gnuplot' texlive-latex-base texlive-latex-recommended \
             texlive-latex-extra texlive-plain-generic texlive-fonts-recommended texlive-lang-cyrillic \
             texlive-lang-greek 'cm-super | cm-super-minimal' xdg-utils libjs-katex "$@"; do
  grep -qxF "$group" <<<"$depends" || fail "Depends lacks '$group': $(field Depends)"
done
finish
