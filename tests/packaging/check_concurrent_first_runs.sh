#!/usr/bin/env bash
# Several reports at once on a brand-new account (an empty home and cache folder, no compiled
# drawing package, no precompiled preamble), as a teacher grading worksheets with `xargs -P 4`
# would start them: every report is whole, with its picture, none waits for Maxima to compile its
# drawing package, and the package is compiled once, in the background, and the preamble's format
# dumped once. Once the compile has ended, the package is in place, nothing of the compile is
# left, and the next report uses it without compiling again.
# Usage: check_concurrent_first_runs.sh ORVIK_BATCH SCRATCH COMMANDS_FILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools flock pdfimages timeout pdflatex
batch=$1 commands=$3
new_scratch "$2"
home=$scratch/home shim=$scratch/shim
mkdir -p "$home" "$shim" "$scratch/tmp"
for i in 1 2 3 4 5 6; do cp "$commands" "$scratch/sheet-$i.mac"; done

# The compile runs under `timeout` and the format is dumped by `pdflatex -ini`: each start of
# either is noted, then the real program runs.
real_timeout=$(command -v timeout) real_pdflatex=$(command -v pdflatex)
printf '#!/bin/sh\necho compile >>"%s"\nexec "%s" "$@"\n' "$scratch/compiles" "$real_timeout" \
  >"$shim/timeout"
printf '#!/bin/sh\ncase " $* " in *" -ini "*) echo dump >>"%s" ;; esac\nexec "%s" "$@"\n' \
  "$scratch/dumps" "$real_pdflatex" >"$shim/pdflatex"
chmod 755 "$shim/timeout" "$shim/pdflatex"

batch_env=(env -u MAXIMA_OBJDIR -u MAXIMA_USERDIR -u ORVIK_DRAW_SOURCES HOME="$home"
           XDG_CACHE_HOME="$home/.cache" TMPDIR="$scratch/tmp" PATH="$shim:$PATH")
export batch scratch real_timeout
start=$(date +%s)
status=0
printf '%s\n' "$scratch"/sheet-*.mac |
  "${batch_env[@]}" xargs -P 4 -I{} sh -c \
    'exec "$real_timeout" 300 "$batch" --quiet -o "${1%.mac}.pdf" "$1" >"${1%.mac}.out" 2>&1' sh {} ||
  status=$?
took=$(($(date +%s) - start))
[ "$status" = 0 ] || fail "a report ended with a failure (xargs status $status)"
for i in 1 2 3 4 5 6; do
  report=$scratch/sheet-$i.pdf
  [ -s "$report" ] || { fail "sheet $i made no report"; cat "$scratch/sheet-$i.out" >&2; continue; }
  [ ! -s "$scratch/sheet-$i.out" ] || fail "sheet $i said something: $(cat "$scratch/sheet-$i.out")"
  images=$(pdfimages -list "$report" | tail -n +3 | wc -l)
  [ "$images" = 1 ] || fail "sheet $i shows $images pictures, not its one"
done
echo "six reports, four at a time, on a new account: ${took} s"

objdir=$home/.maxima/binary
# The compile holds its lock for as long as it runs.
flock -w 600 "$objdir/.orvik-draw-compile.lock" true || fail "the compile did not end in 600 s"
[ "$(cat "$scratch/compiles" 2>/dev/null | wc -l)" = 1 ] ||
  fail "the drawing package was compiled $(cat "$scratch/compiles" 2>/dev/null | wc -l) times"
[ "$(cat "$scratch/dumps" 2>/dev/null | wc -l)" = 1 ] ||
  fail "the preamble's format was dumped $(cat "$scratch/dumps" 2>/dev/null | wc -l) times"

# The next report puts the compiled package in place (if its compile ended after its program),
# and uses it.
"${batch_env[@]}" "$real_timeout" 300 "$batch" --quiet -o "$scratch/after.pdf" "$scratch/sheet-1.mac" ||
  fail "the report after the compile failed"
[ -n "$(find "$objdir" -path '*/share/draw/picture.o' -size +0)" ] ||
  fail "no compiled drawing package in place"
leftover=$(find "$home/.maxima" -maxdepth 1 -name '.binary-orvik-*' | head -n 1)
[ -z "$leftover" ] || fail "a compile's folder was left behind: $leftover"
[ "$(wc -l <"$scratch/compiles")" = 1 ] || fail "the report after the compile compiled again"
[ -z "$(find "$scratch/tmp" -mindepth 1 -maxdepth 1 ! -name 'orvik-??????')" ] ||
  fail "something besides the working folders was left in the temporary area"
finish
