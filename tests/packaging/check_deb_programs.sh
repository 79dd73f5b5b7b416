#!/usr/bin/env bash
# The programs unpacked from the package run from there alone: no path into the build or source
# tree is written into any file, no RPATH, every shared library found; and with orvik-batch
# among them, it makes a PDF of the three default commands.
# Usage: check_deb_programs.sh DEB_DIR SCRATCH BUILD_DIR SOURCE_DIR COMMANDS_FILE [PROGRAM...]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools dpkg readelf ldd timeout
deb=$(ls "$1"/orvik_*.deb)
new_scratch "$2"
build=$3 source=$4 commands=$5
shift 5
root=$scratch/root
dpkg -x "$deb" "$root"

# A compiler may keep the names of source files for its messages; any other path into the trees
# is a file that the installed program would look for there.
for tree in "$build" "$source"; do
  if found=$(grep -rlaP -- "\Q$tree\E(?!/[\w/.+-]+\.(cpp|cc|h|hpp)\b)" "$root"); then
    fail "files in the package name $tree: $found"
  fi
done
for program in "$@"; do
  exe=$root/usr/bin/$program
  if readelf -d "$exe" | grep -E 'RPATH|RUNPATH' >&2; then
    fail "$program carries a library search path"
  fi
  if ldd "$exe" | grep -F 'not found' >&2; then
    fail "$program needs libraries that are not installed"
  fi
done

if [[ " $* " == *" orvik-batch "* ]]; then
  work=$scratch/work
  mkdir -p "$work"
  cp "$commands" "$work/cmds.mac"
  # The programs that a run starts come from the system, never from the build tree.
  status=0
  (cd "$work" && PATH=/usr/local/bin:/usr/bin:/bin timeout 540 \
    "$root/usr/bin/orvik-batch" -o out.pdf cmds.mac >run.out 2>run.err) || status=$?
  if [ "$status" != 0 ]; then
    cat "$work/run.out" "$work/run.err" >&2
    fail "orvik-batch from the package exited with status $status"
  elif [ "$(head -c 5 "$work/out.pdf" 2>/dev/null)" != "%PDF-" ]; then
    fail "orvik-batch from the package exited with 0 but made no PDF"
  fi
fi
finish
