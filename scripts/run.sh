#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
if [ ! -x "$root/build/bin/orvik" ]; then
  echo "The window is not built yet: only the conversion core exists so far." >&2
  exit 0
fi
exec "$root/build/bin/orvik"
