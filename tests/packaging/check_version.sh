#!/usr/bin/env bash
# The man pages and the newest release of the metainfo carry the project's version, so that a
# version bump in CMakeLists.txt that forgets them fails here.
# Usage: check_version.sh VERSION METAINFO PAGE...
set -euo pipefail
. "$(dirname "$0")/lib.sh"
version=$1 metainfo=$2
shift 2

newest=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[ "$newest" = "$version" ] ||
  fail "$metainfo: the newest release is '$newest', the project is at $version: add a <release>"
for page in "$@"; do
  grep -qE "^\.TH [^ ]+ 1 [0-9-]+ \"Orvik $version\"" "$page" ||
    fail "$page: the .TH line does not say \"Orvik $version\": $(grep -m1 '^\.TH' "$page")"
done
finish
