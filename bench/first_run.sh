#!/usr/bin/env bash
# Times a brand-new account's first report of the three default commands through orvik-batch
# against a warm account's, side by side: each round times one first run on a fresh home (no
# compiled drawing package, no precompiled preamble, no shared cache), one run on the warm home
# with its compiled drawing package set aside (what the package alone costs a first run), and one
# run on the warm home, in turn. A run without the compiled package loads its sources and leaves
# its compile to the background, which would otherwise go on beside the next rounds: it is ended
# after each such run (its processes are found by their working folder, inside that home).
# Usage: bench/first_run.sh [ORVIK_BATCH] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=${1:-$root/build/bin/orvik-batch}
rounds=${2:-5}
work=$(mktemp -d)
trap 'end_compiles "$work"; rm -rf "$work"' EXIT
printf '%s\n' 'expand((a+b)^4);' 'solve(x^2 - 5*x + 6 = 0, x);' \
  'draw2d(color=blue, explicit(sin(x), x, 0, 10));' >"$work/cmds.mac"

# Ends every process whose working folder lies inside $1 (a round's home): its compile.
end_compiles() {
  local proc cwd
  for proc in /proc/[0-9]*; do
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
    case "$cwd" in "$1"/*) kill -KILL "${proc#/proc/}" 2>/dev/null || true ;; esac
  done
}

# Runs orvik-batch on the commands with $1 as home; prints its seconds.
timed_run() {
  local start end
  start=$(date +%s.%N)
  env -u MAXIMA_OBJDIR -u MAXIMA_USERDIR -u XDG_CACHE_HOME HOME="$1" TMPDIR="$1" \
    "$batch" --quiet -o "$1/out.pdf" "$work/cmds.mac" </dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  [ -s "$1/out.pdf" ] || { echo "first_run.sh: no report in $1" >&2; exit 1; }
  rm -f "$1/out.pdf"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# median, then the spread as "min-max", of the numbers on standard input.
summary() {
  sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2;
                                 printf "median %6.2f s, spread %.2f-%.2f s", m, a[1], a[NR]}'
}

# The warm account: its first run, then the compile it started, waited for (the lock is held
# until the compile's last process ends), and a second run that puts the package in place.
warm=$work/warm
mkdir -p "$warm"
timed_run "$warm" >/dev/null
flock "$warm/.maxima/binary/.orvik-draw-compile.lock" true
timed_run "$warm" >/dev/null
compiled=$(find "$warm/.maxima/binary" -name picture.o | head -n 1)
[ -n "$compiled" ] || { echo "first_run.sh: the warm account has no compiled package" >&2; exit 1; }

minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a - b }'; }
first=() bare=() again=() gap=() bare_gap=()
for round in $(seq "$rounds"); do
  home=$work/new-$round
  mkdir -p "$home"
  f=$(timed_run "$home")
  end_compiles "$home"
  mv "$warm/.maxima" "$work/maxima-aside"
  b=$(timed_run "$warm")
  end_compiles "$warm/.maxima"
  rm -rf "$warm/.maxima"
  mv "$work/maxima-aside" "$warm/.maxima"
  w=$(timed_run "$warm")
  first+=("$f") bare+=("$b") again+=("$w")
  gap+=("$(minus "$f" "$w")") bare_gap+=("$(minus "$b" "$w")")
done
row() { printf '%-34s %s (%s)\n' "$1" "$(printf '%s\n' "${@:2}" | summary)" "${*:2}"; }
echo "$rounds rounds"
row 'new account (first report)' "${first[@]}"
row 'warm account, no compiled draw' "${bare[@]}"
row 'warm account' "${again[@]}"
row 'new - warm, round by round' "${gap[@]}"
row 'no compiled draw - warm' "${bare_gap[@]}"
