# shellcheck shell=bash
# Shared by the packaging tests: tool checks, failure reports, and a scratch folder that is
# removed when the test passes and kept when it fails, so that the failure can be read.

failed=0
scratch=

fail() {
  echo "FAIL: $*" >&2
  failed=1
}

require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "FAIL: '$tool' is not installed (scripts/install-deps.sh installs it)" >&2
      exit 1
    fi
  done
}

new_scratch() {
  scratch=$1
  rm -rf "$scratch"
  mkdir -p "$scratch"
}

finish() {
  if [ "$failed" != 0 ]; then
    [ -n "$scratch" ] && echo "kept for reading: $scratch" >&2
    exit 1
  fi
  [ -n "$scratch" ] && rm -rf "$scratch"
  exit 0
}

# A brand-new account for a run: the user `nobody` with no home, a work folder it can write
# ($work, holding cmds.mac copied from $1) and a temporary area of its own ($work/tmp). With
# `unnamed` as $2, a user id that no account has, chosen for this test alone, so that no other
# program (another test running as nobody, say) writes files as that user.
# Sets user, uid, gid and work.
# Ends the script as skipped (77) unless it can run programs as another user.
require_user_switch() {
  if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null 2>&1; then
    echo "SKIP: needs root and setpriv to run as another user"
    exit 77
  fi
}

new_account() {
  if [ "${2:-}" = unnamed ]; then
    uid=$((2000000000 + $$ % 100000000))
    while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
    user=$uid gid=$uid
  else
    user=nobody
    uid=$(id -u "$user")
    gid=$(id -g "$user")
  fi
  work=$scratch/work
  mkdir -p "$work/tmp"
  cp "$1" "$work/cmds.mac"
  chown -R "$uid:$gid" "$work"
}

# Runs orvik-batch ($1) as that account on cmds.mac into report.pdf, with the output in
# $scratch/stdout and $scratch/stderr; fails with message $2 (and shows the output) if it fails.
run_as_new_account() {
  if ! (cd "$work" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
          env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/nonexistent TMPDIR="$work/tmp" \
          timeout 600 "$1" --keep-working-folder -o "$work/report.pdf" "$work/cmds.mac" \
          >"$scratch/stdout" 2>"$scratch/stderr" </dev/null); then
    cat "$scratch/stdout" "$scratch/stderr" >&2
    fail "$2"
  fi
}
