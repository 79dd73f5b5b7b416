#!/usr/bin/env bash
# Runs orvik-batch on 2,500, 5,000 and 10,000 short commands (bench/short_commands.sh) and prints,
# for each size:
# - the wall time, and the CPU time of orvik-batch and every program it started (user + system),
#   each also per 1,000 commands: figures that stay flat as the size grows mean linear time (the
#   CPU time is the steadier one on a shared machine);
# - the batch command's own peak memory: VmHWM of the orvik-batch process itself (not of its
#   children), sampled from /proc every ~20 ms until it ends, beside the peaks of Maxima's Lisp
#   image and of pdflatex sampled the same way;
# - where the wall time went, from the same samples: while Maxima ran, while the program had
#   neither Maxima nor pdflatex running (assembling the document, reading the log, writing the
#   report), and while pdflatex ran (the stages overlap when the document is typeset while Maxima
#   works).
#
# Usage: bench/scale.sh [ORVIK_BATCH] [SIZES]
#        (defaults: build/bin/orvik-batch, "2500 5000 10000")
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
batch=$(realpath "${1:-build/bin/orvik-batch}")
sizes=${2:-2500 5000 10000}
[ -x "$batch" ] || { echo "no orvik-batch at $batch: build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }

# peak_of PID: sets kib to PID's VmHWM in kB, or 0 once it has ended (bash built-ins only, so that
# sampling costs little).
peak_of() {
  local line
  kib=0
  { while read -r line; do
      case $line in VmHWM:*) line=${line//[^0-9]/}; kib=${line:-0}; return ;; esac
    done <"/proc/$1/status"; } 2>/dev/null || true
}

# children_of PID: sets kids to PID's children.
children_of() {
  local f more
  kids=()
  for f in /proc/"$1"/task/*/children; do
    { read -r -a more <"$f"; } 2>/dev/null || true
    kids+=("${more[@]}")
  done
}

# sample_children PID: raises lisp and latex to the VmHWM of PID's descendants named maxima* (the
# wrapper script and the Lisp image) and pdflatex*, and sets saw_maxima and saw_latex.
sample_children() {
  local child comm
  children_of "$1"
  local mine=("${kids[@]}")
  for child in "${mine[@]}"; do
    { read -r comm <"/proc/$child/comm"; } 2>/dev/null || continue
    peak_of "$child"
    case $comm in
      maxima* | gcl* | sbcl* | lisp*)
        saw_maxima=1
        if [ "$kib" -gt "$lisp" ]; then lisp=$kib; fi ;;
      pdflatex*)
        saw_latex=1
        if [ "$kib" -gt "$latex" ]; then latex=$kib; fi ;;
    esac
    sample_children "$child"
  done
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
sec() { awk -v ns="$1" 'BEGIN { printf "%.1f s", ns / 1e9 }'; }
per_1000() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.2f s", s / n * 1000 }'; }

echo "$(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); $(maxima --version)"
echo "memory: VmHWM sampled every ~20 ms; stages: sampled while Maxima / pdflatex ran"
printf '%8s %8s %9s %8s %9s %9s %9s %9s %9s %9s %9s\n' commands wall "wall/1k" CPU "CPU/1k" \
  "own peak" "Lisp peak" "TeX peak" Maxima "own only" pdflatex
for n in $sizes; do
  "$here/short_commands.sh" "$n" >"$work/input.mac"
  mkdir -p "$work/tmp"
  t0=$(now)
  TMPDIR=$work/tmp /usr/bin/time -o "$work/time" -f '%e %U %S' \
    "$batch" --quiet -o "$work/out.pdf" "$work/input.mac" 2>"$work/messages" &
  timer=$!
  # orvik-batch is the child of time.
  pid=
  while [ -z "$pid" ] && kill -0 "$timer" 2>/dev/null; do
    children_of "$timer"
    pid=${kids[0]:-}
  done
  own=0 lisp=0 latex=0 maxima_ns=0 latex_ns=0 own_ns=0
  last=$(now)
  while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; do
    peak_of "$pid"
    if [ "$kib" -gt "$own" ]; then own=$kib; fi
    saw_maxima=0 saw_latex=0
    sample_children "$pid"
    t=$(now)
    [ "$saw_maxima" = 1 ] && maxima_ns=$((maxima_ns + t - last))
    [ "$saw_latex" = 1 ] && latex_ns=$((latex_ns + t - last))
    [ "$saw_maxima$saw_latex" = 00 ] && own_ns=$((own_ns + t - last))
    last=$t
    sleep 0.02
  done
  status=0
  wait "$timer" || status=$?
  t1=$(now)
  [ "$status" -eq 0 ] ||
    { echo "orvik-batch ended with status $status:" >&2; cat "$work/messages" >&2; exit 1; }
  read -r _ user system <"$work/time"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
  printf '%8d %8s %9s %8s %9s %9s %9s %9s %9s %9s %9s\n' "$n" "$(sec $((t1 - t0)))" \
    "$(per_1000 "$(awk -v ns=$((t1 - t0)) 'BEGIN { print ns / 1e9 }')" "$n")" \
    "$(awk -v c="$cpu" 'BEGIN { printf "%.1f s", c }')" "$(per_1000 "$cpu" "$n")" \
    "$(mib "$own")" "$(mib "$lisp")" "$(mib "$latex")" \
    "$(sec "$maxima_ns")" "$(sec "$own_ns")" "$(sec "$latex_ns")"
  rm -rf "$work/tmp"
done
