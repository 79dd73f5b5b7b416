#!/usr/bin/env bash
# Times a brand-new account's first report (the three default commands), with and without a
# compile cache of Maxima's drawing package: a fresh HOME compiles the package itself; a cache
# filled beforehand (as the package's postinst fills /var/cache/orvik/maxima) is only loaded.
# Usage: bench/first_run.sh [ORVIK_BATCH] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=${1:-$root/build/bin/orvik-batch}
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' 'expand((a+b)^4);' 'solve(x^2 - 5*x + 6 = 0, x);' \
  'draw2d(color=blue, explicit(sin(x), x, 0, 10));' >"$work/cmds.mac"

# A cache filled the way postinst fills the shared one.
cache=$work/cache
mkdir -p "$cache"
(cd "$work" && HOME="$work" MAXIMA_OBJDIR="$cache" maxima --very-quiet --batch-string='load(draw)$' \
  </dev/null >/dev/null 2>&1)

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

first_run() {  # prints the seconds of one first run of a new account; $1: cache or "none"
  local home
  home=$(mktemp -d "$work/home.XXXXXX")
  local -a env=(env -u MAXIMA_OBJDIR -u MAXIMA_USERDIR HOME="$home" TMPDIR="$home")
  [ "$1" != none ] && env+=(MAXIMA_OBJDIR="$1")
  local start end
  start=$(date +%s.%N)
  "${env[@]}" "$batch" --quiet -o "$home/out.pdf" "$work/cmds.mac" 2>/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

for label in "no cache" "with a filled cache"; do
  cache_arg=none
  [ "$label" = "with a filled cache" ] && cache_arg=$cache
  times=()
  for _ in $(seq "$runs"); do times+=("$(first_run "$cache_arg")"); done
  printf '%-22s median %6.2f s over %d runs (%s)\n' "$label" \
    "$(printf '%s\n' "${times[@]}" | median)" "$runs" "${times[*]}"
done
