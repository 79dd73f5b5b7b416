#!/usr/bin/env bash
# A user whose home folder cannot be written (HOME=/nonexistent, as `nobody` has) still gets a
# report with its picture, and the run writes nothing outside that user's temporary area and the
# output. The user is one of this test's own (a user id no account has), so that the files it
# wrote are told from those of other tests. Needs root to switch users; skipped (77) otherwise.
# Usage: check_no_writable_home.sh ORVIK_BATCH SCRATCH COMMANDS_FILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_user_switch
batch=$1 commands=$3
new_scratch "$2"
chmod 755 "$scratch"
# Working files in a folder the user can write; a private temporary area of its own, so that the
# drawing package is compiled afresh (the first run of a new account).
new_account "$commands" unnamed
marker=$scratch/marker
touch "$marker"
sleep 1

run_as_new_account "$batch" "orvik-batch failed for a user without a writable home"
[ -s "$work/report.pdf" ] || fail "no report was made"
wd=$(find "$work/tmp" -maxdepth 1 -name 'orvik-??????' -type d | head -n 1)
if [ -z "$wd" ] || [ ! -s "$wd/plot_3.png" ]; then
  fail "the picture of the draw2d command is missing"
fi
objdir=$work/tmp/orvik-maxima-$uid
[ -d "$objdir" ] || fail "no private compile folder in the temporary area"
# The run loaded the drawing package's sources and left its compile to the background, which
# holds its lock until it ends; then the package is in place.
flock -w 600 "$objdir/.orvik-draw-compile.lock" true || fail "the compile did not end in 600 s"
run_as_new_account "$batch" "the run after the compile failed"
[ -n "$(find "$objdir" -path '*/share/draw/picture.o' -size +0)" ] ||
  fail "the compiled drawing package is not in place"

# Whatever the user wrote lies in its work folder or the shared temporary area (gnuplot's files).
# It can write only below folders it may enter: the scan leaves out those that neither it, nor its
# group, nor others may enter (root's home with its caches, say).
written=$(find / -xdev \( -path /proc -o -path /sys -o -path /dev \) -prune -o \
               \( -type d ! -perm -o=x ! -user "$uid" ! -group "$gid" \) -prune -o \
               -user "$user" -newer "$marker" -print 2>/dev/null |
          grep -v -e "^$work" -e '^/tmp/' -e '^/var/tmp/' || true)
[ -z "$written" ] || fail "the run wrote outside its folders: $written"
finish
