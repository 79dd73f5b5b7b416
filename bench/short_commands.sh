#!/usr/bin/env bash
# Prints N short Maxima commands with short results, one per line, cycling through five tiny
# expressions of the line's number.
# Usage: bench/short_commands.sh N
set -euo pipefail
awk -v n="${1:?usage: short_commands.sh N}" 'BEGIN {
  for (i = 1; i <= n; i++) {
    k = i % 5
    if (k == 1) print "x+" i ";"
    else if (k == 2) print i "^2;"
    else if (k == 3) print "expand((x+" i ")^2);"
    else if (k == 4) print "factor(" i "*(" i "+1));"
    else print "[" i ", " i "+1];"
  }
}'
