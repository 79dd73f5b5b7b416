#!/usr/bin/env bash
# Installs the package with apt-get, as a user would: its postinst compiles Maxima's drawing
# package into the shared cache, a new account's first report starts from a copy of that cache (it
# compiles nothing itself), and purging the package removes the cache again. Changes the system, so it
# runs as root only; skipped (77) otherwise.
# Usage: check_deb_install.sh DEB_DIR SCRATCH COMMANDS_FILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "SKIP: installing a package needs root and apt-get"
  exit 77
fi
deb=$(ls "$1"/orvik_*.deb)
new_scratch "$2"
chmod 755 "$scratch"
commands=$3
cache=/var/cache/orvik/maxima

if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" \
      >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "apt-get could not install the package"
  finish
fi
[ -s "$cache/orvik-stamp" ] || fail "postinst left no stamp in $cache"
find "$cache" -name picture.o | grep -q . || fail "postinst did not compile the drawing package"
if find /var/cache/orvik -perm /022 | grep -q .; then fail "the shared cache can be written by others"; fi

# A brand-new account: nobody, with no home and a temporary area of its own.
new_account "$commands"
run_as_new_account /usr/bin/orvik-batch "the installed orvik-batch failed"
[ -s "$work/report.pdf" ] || fail "the installed orvik-batch made no report"
# The cache's files were copied into the account's own compile folder, which it can write, and no
# compile was started (a compile takes its lock file there first).
objdir=$work/tmp/orvik-maxima-$uid
[ ! -e "$objdir/.orvik-draw-compile.lock" ] ||
  fail "the first run compiled the drawing package instead of using the shared cache"
find "$objdir" -name picture.o | grep -q . || fail "the shared cache was not copied into $objdir"
[ "$(stat -c %U "$objdir")" = "$user" ] || fail "$objdir does not belong to $user"

if ! DEBIAN_FRONTEND=noninteractive apt-get purge -y -q orvik >"$scratch/purge.log" 2>&1; then
  cat "$scratch/purge.log" >&2
  fail "apt-get could not purge the package"
fi
[ ! -e /var/cache/orvik ] || fail "purge left /var/cache/orvik behind"
finish
