#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate with no error and no warning (hints are allowed),
# and starts the window program without a terminal.
# Usage: check_desktop_entry.sh FILE.desktop
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools desktop-file-validate
entry=$1

if ! report=$(desktop-file-validate "$entry" 2>&1); then
  fail "desktop-file-validate rejects $entry"
fi
if grep -E '(error|warning):' <<<"$report" >&2; then
  fail "desktop-file-validate reports problems in $entry"
fi

for line in 'Exec=orvik %f' 'Icon=org.orvik.Orvik' 'Terminal=false' 'Categories=Education;Science;Math;'; do
  grep -qxF "$line" "$entry" || fail "$entry lacks the line '$line'"
done
keywords=$(sed -n 's/^Keywords=//p' "$entry")
for word in Maxima LaTeX PDF report; do
  grep -qiE "(^|;)$word(;|\$)" <<<"$keywords" || fail "Keywords= lacks '$word'"
done
finish
