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
