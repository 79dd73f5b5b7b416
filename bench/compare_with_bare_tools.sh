#!/usr/bin/env bash
# Times orvik-batch against the tools run by hand, two ways:
# - the original pipeline: one with_stdout(...) script holding every command
#   (bench/original_script.awk) through "maxima -b", a wait for the gnuplot it started, then
#   "pdflatex -interaction=nonstopmode" on the document;
# - the program's own files: Maxima reading a copy of the batch script the program wrote (as the
#   program has it read the script, but through the "maxima" start script), a wait for the gnuplot
#   it started, then pdflatex on its document, one after the other.
# Both typeset a copy of the document orvik-batch assembled, so all three typeset the same TeX.
# Inputs: "default", the three default commands; "mixed", 200 mixed commands of which 5 draw a
# plot; "short", 2,000 short commands. The three runs alternate, after one warm-up run each; prints
# their medians and each one's ratio of orvik-batch's median to it.
#
# Usage: bench/compare_with_bare_tools.sh [ORVIK_BATCH] [RUNS] [INPUTS]
#        (defaults: build/bin/orvik-batch, 9 runs of each, and INPUTS from $ORVIK_BENCH_INPUTS or
#        else "default,mixed,short"; INPUTS names some of them, separated by commas or spaces)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
batch=$(realpath "${1:-build/bin/orvik-batch}")
runs=${2:-9}
inputs=${3:-${ORVIK_BENCH_INPUTS:-default,mixed,short}}
inputs=${inputs//,/ }
[ -x "$batch" ] || { echo "no orvik-batch at $batch: build it first" >&2; exit 1; }
for tool in maxima pdflatex setsid pgrep; do
  command -v "$tool" >/dev/null || { echo "$tool is not on the search path" >&2; exit 1; }
done
for name in $inputs; do
  case $name in
    default | mixed | short) ;;
    *) echo "unknown input '$name': choose among default, mixed and short" >&2; exit 1 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
# How the program has Maxima read its script (see script_options in core/commands.cpp).
own_script='--batch-string=:lisp (with-open-file (in "drv.mac") (loop for form = (let ((*read-base* 10.)) (read in nil in)) until (eq form in) do (catch (quote return-from-debugger) (eval form))))'
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f s", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# The inputs.
cat >"$work/default.mac" <<'EOF'
expand((a+b)^4);
solve(x^2 - 5*x + 6 = 0, x);
draw2d(color=blue, explicit(sin(x), x, 0, 10));
EOF
for i in $(seq 1 200); do
  case $((i % 40)) in
    0) echo "draw2d(color=red, explicit(sin($((i / 40))*x)*exp(-x/5), x, 0, 10));"; continue ;;
  esac
  case $((i % 10)) in
    0) echo "expand((x + $i)^3);" ;;
    1) echo "factor(x^2 - $((i * i)));" ;;
    2) echo "integrate(x^$((i % 7 + 1))*exp(x), x);" ;;
    3) echo "diff(sin(x)^$((i % 5 + 2)), x);" ;;
    4) echo "solve(x^2 - $i*x + $((i - 1)) = 0, x);" ;;
    5) echo "sum(k^2, k, 1, $i);" ;;
    6) echo "limit(sin($i*x)/x, x, 0);" ;;
    7) echo "determinant(matrix([$i, 1, 0], [1, $i, 1], [0, 1, $i]));" ;;
    8) echo "taylor(exp(x)*cos(x), x, 0, $((i % 6 + 2)));" ;;
    9) echo "float(sqrt($i));" ;;
  esac
done >"$work/mixed.mac"
"$here/short_commands.sh" 2000 >"$work/short.mac"

# run_original INPUT DIR: the original pipeline's Maxima half in DIR; prints its nanoseconds.
# Maxima gets a session of its own, so that the wait covers every gnuplot it left running.
run_original() {
  local input=$1 d=$2 t0 t1 pid pictures
  awk -v wd="$d" -f "$here/original_script.awk" "$input" >"$d/original.mac"
  t0=$(now)
  (cd "$d" && TMPDIR=$tmp exec setsid maxima -b original.mac </dev/null >/dev/null 2>&1) &
  pid=$!
  wait "$pid" || true
  t1=$(now)
  if pgrep -s "$pid" >/dev/null; then
    while pgrep -s "$pid" >/dev/null; do sleep 0.01; done
    t1=$(now)
  fi
  local blocks
  blocks=$(grep -c -e '^---BLOCK---' "$d/out.tex" 2>/dev/null) || blocks=0
  [ "$blocks" -eq "$(grep -c . "$input")" ] ||
    { echo "the original script printed $blocks blocks for $input" >&2; exit 1; }
  pictures=$(sed -n 's/^GFX: \(plot_[0-9]*\.png\) *$/\1/p' "$d/out.tex")
  for p in $pictures; do
    [ -s "$d/$p" ] || { echo "the original script drew no $d/$p" >&2; exit 1; }
  done
  echo $((t1 - t0))
}

# run_pdflatex DIR: pdflatex on DIR/out.tex; prints its nanoseconds.
run_pdflatex() {
  local d=$1 t0 t1
  t0=$(now)
  (cd "$d" && pdflatex -interaction=nonstopmode out.tex </dev/null >/dev/null 2>&1) || true
  t1=$(now)
  [ -s "$d/out.pdf" ] || { echo "pdflatex made no $d/out.pdf" >&2; exit 1; }
  echo $((t1 - t0))
}

# bench NAME INPUT: one line of figures for INPUT.
bench() {
  local name=$1 input=$2
  local tmp="$work/$name-tmp"
  mkdir -p "$tmp"

  # The warm-up run of orvik-batch also leaves the files that the bare tools get.
  TMPDIR=$tmp "$batch" --quiet --keep-working-folder -o "$work/$name.pdf" "$input" \
    >/dev/null 2>"$work/$name.messages" ||
    { echo "orvik-batch failed on $input:" >&2; cat "$work/$name.messages" >&2; exit 1; }
  local wd
  wd=$(echo "$tmp"/orvik-*)
  cp "$wd/drv.mac" "$work/$name.drv.mac"
  cp "$wd/out.tex" "$work/$name.document.tex"
  rm -rf "$tmp"/orvik-*

  local ours=() original=() own=()
  for r in $(seq 0 "$runs"); do
    local t0 t1 pid maxima_ns latex_ns d="$work/$name-own-$r" o="$work/$name-original-$r"
    mkdir "$d" "$o"
    # (the script names its folder with and without a slash after it)
    sed "s#$wd#$d#g" "$work/$name.drv.mac" >"$d/drv.mac"

    t0=$(now)
    TMPDIR=$tmp "$batch" --quiet -o "$work/$name.pdf" "$input" 2>/dev/null
    t1=$(now)
    [ "$r" -gt 0 ] && ours+=($((t1 - t0)))

    maxima_ns=$(run_original "$input" "$o")
    cp "$work/$name.document.tex" "$o/out.tex"
    latex_ns=$(run_pdflatex "$o")
    [ "$r" -gt 0 ] && original+=($((maxima_ns + latex_ns)))

    t0=$(now)
    # The program's script is Lisp forms that Maxima reads one by one, as the program has it do;
    # the wait covers every gnuplot it left running, as for the original pipeline.
    (cd "$d" && TMPDIR=$tmp exec setsid maxima "$own_script" </dev/null >/dev/null 2>&1) &
    pid=$!
    wait "$pid" || true
    while pgrep -s "$pid" >/dev/null; do sleep 0.01; done
    t1=$(now)
    [ -s "$d/blocks.txt" ] || { echo "Maxima wrote no $d/blocks.txt" >&2; exit 1; }
    cp "$work/$name.document.tex" "$d/out.tex"
    latex_ns=$(run_pdflatex "$d")
    [ "$r" -gt 0 ] && own+=($((t1 - t0 + latex_ns)))
    rm -rf "$d" "$o" "$tmp"/orvik-*
  done

  local m_ours m_original m_own
  m_ours=$(printf '%s\n' "${ours[@]}" | median)
  m_original=$(printf '%s\n' "${original[@]}" | median)
  m_own=$(printf '%s\n' "${own[@]}" | median)
  printf '%-24s %11s %11s %7s %11s %7s\n' "$name ($(grep -c . "$input") commands)" \
    "$(seconds "$m_ours")" "$(seconds "$m_original")" "$(ratio "$m_ours" "$m_original")" \
    "$(seconds "$m_own")" "$(ratio "$m_ours" "$m_own")"
}

echo "median of $runs runs each, after one warm-up run; $(nproc) CPUs; $(maxima --version)"
echo "ratio: orvik-batch's median over the other's"
printf '%-24s %11s %11s %7s %11s %7s\n' input orvik-batch original ratio "own files" ratio
for name in $inputs; do
  bench "$name" "$work/$name.mac"
done
