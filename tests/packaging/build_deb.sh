#!/usr/bin/env bash
# Makes the Debian package with cpack from a built tree, into a fresh folder, and checks its
# file name: orvik_<version>_<architecture>.deb. The other package tests read it from there.
# Usage: build_deb.sh BUILD_DIR OUT_DIR VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools cpack dpkg dpkg-deb dpkg-shlibdeps file
build=$1 out=$2 version=$3
rm -rf "$out"
mkdir -p "$out"

if ! cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
if grep -iE 'CMake (Warning|Error)|dpkg-shlibdeps: (warning|error)' "$out/cpack.log" >&2; then
  echo "FAIL: cpack printed warnings or errors" >&2
  exit 1
fi
expected=orvik_${version}_$(dpkg --print-architecture).deb
found=$(find "$out" -maxdepth 1 -name '*.deb' -printf '%f\n')
if [ "$found" != "$expected" ]; then
  echo "FAIL: cpack made '$found', expected '$expected'" >&2
  exit 1
fi
