#!/bin/sh
# Writes the sorted list of Maxima's documented function and variable names from its documentation
# index to standard output: plain identifiers of two letters or more (x, y, z and the like are the
# user's own names; the %-constants are coloured apart). Used once to make app/maxima_names.txt;
# run it again to follow a newer Maxima:
#   scripts/maxima-names.sh > app/maxima_names.txt
set -eu
index=${1:-/usr/share/doc/maxima/info/maxima-index.lisp.gz}
zcat "$index" |
  sed -n '/^(deffn-defvr-pairs/,/^))/p' |
  sed -n 's/^("\([A-Za-z_][A-Za-z0-9_]*\)\( <[0-9]*>\)\{0,1\}" \..*/\1/p' |
  grep -v -x -e '.' -e '_*' |
  LC_ALL=C sort -u
