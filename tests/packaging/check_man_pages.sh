#!/usr/bin/env bash
# Each man page renders at 80 columns without a single groff or man warning, and its NAME line
# can be read by lexgrog, which whatis and apropos rely on.
# Usage: check_man_pages.sh PAGE...
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools man lexgrog

for page in "$@"; do
  name=$(basename "$page" .1)
  if ! warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l --warnings "$page" 2>&1 >/dev/null); then
    fail "man -l $page failed"
  fi
  if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings" >&2
    fail "man -l --warnings $page printed warnings"
  fi
  whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot read the NAME section of $page: $whatis"
  grep -qF "\"$name - " <<<"$whatis" || fail "$page: the NAME line does not name $name: $whatis"
done
finish
