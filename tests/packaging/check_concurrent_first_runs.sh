#!/usr/bin/env bash
# Two first runs started together on an account with an empty home both make their report with
# its picture: each compiles Maxima's drawing package in a folder of its own, and a whole one is
# renamed into place, where the next run finds it. (A package cut short is compiled again and
# replaced: tests/run/maxima_setup_test.cpp.)
# Needs root to switch users; skipped (77) otherwise.
# Usage: check_concurrent_first_runs.sh ORVIK_BATCH SCRATCH COMMANDS_FILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_user_switch
batch=$1 commands=$3
new_scratch "$2"
chmod 755 "$scratch"
new_account "$commands"
mkdir -p "$work/home"
chown "$uid:$gid" "$work/home"

# Runs orvik-batch as the account with its own (writable) home, into report-$1.pdf.
run() {
  (cd "$work" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
     env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" \
     timeout 600 "$batch" -o "$work/report-$1.pdf" "$work/cmds.mac" \
     >"$scratch/stdout-$1" 2>"$scratch/stderr-$1" </dev/null)
}

# Each run's picture is whole, and no run blamed the commands or a broken package.
check_run() {
  [ "$2" = 0 ] || { cat "$scratch/stdout-$1" "$scratch/stderr-$1" >&2; fail "run $1 ended with status $2"; }
  [ -s "$work/report-$1.pdf" ] || fail "run $1 made no report"
  if grep -q "MEVAL\*" "$scratch/stdout-$1" "$scratch/stderr-$1"; then
    fail "run $1 met a broken drawing package"
  fi
}

run a & pid_a=$!
run b & pid_b=$!
status_a=0 status_b=0
wait "$pid_a" || status_a=$?
wait "$pid_b" || status_b=$?
check_run a "$status_a"
check_run b "$status_b"
pictures=$(find "$work/tmp" -path '*/orvik-??????/plot_3.png' -size +0 | wc -l)
[ "$pictures" = 2 ] || fail "expected the picture of both runs, found $pictures"
draw=$(find "$work/home/.maxima/binary" -path '*/share/draw' -type d | head -n 1)
[ -n "$draw" ] && [ -s "$draw/gnuplot.o" ] || fail "no compiled drawing package in place"
leftover=$(find "$work/home/.maxima" -maxdepth 1 -name '.binary-orvik-*' | head -n 1)
[ -z "$leftover" ] || fail "a private compile folder was left behind: $leftover"

# A third run uses the package.
status_c=0
run c || status_c=$?
check_run c "$status_c"
grep -q "Preparing Maxima's drawing package" "$scratch/stderr-c" &&
  fail "the third run compiled the package again"
finish
