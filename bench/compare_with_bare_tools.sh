#!/usr/bin/env bash
# Times orvik-batch against the bare tools doing the same work: "maxima -b drv.mac" followed by
# "pdflatex -interaction=nonstopmode out.tex", run by hand on copies of the files the program
# wrote (its batch script, and the LaTeX document it assembled from Maxima's output). Two inputs:
# the three default commands, and 200 mixed commands of which 5 draw a plot. Runs of the two
# alternate, after one warm-up run each; prints both medians and their ratio.
#
# Usage: bench/compare_with_bare_tools.sh [ORVIK_BATCH] [RUNS]
#        (defaults: build/bin/orvik-batch, 9 runs of each)
set -euo pipefail

batch=$(realpath "${1:-build/bin/orvik-batch}")
runs=${2:-9}
[ -x "$batch" ] || { echo "no orvik-batch at $batch: build it first" >&2; exit 1; }
for tool in maxima pdflatex; do
  command -v "$tool" >/dev/null || { echo "$tool is not on the search path" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f s", ns / 1e9 }'; }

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

# bench NAME INPUT: one line of figures for INPUT.
bench() {
  local name=$1 input=$2
  local tmp="$work/$name-tmp"
  mkdir -p "$tmp"

  # The warm-up run of orvik-batch also leaves the files that the bare tools get.
  TMPDIR=$tmp "$batch" --quiet -o "$work/$name.pdf" "$input" 2>"$work/$name.messages" ||
    { echo "orvik-batch failed on $input:" >&2; cat "$work/$name.messages" >&2; exit 1; }
  local wd
  wd=$(echo "$tmp"/orvik-*)
  cp "$wd/drv.mac" "$work/$name.drv.mac"
  cp "$wd/out.tex" "$work/$name.document.tex"

  local ours=() bare=()
  for r in $(seq 0 "$runs"); do
    local t0 t1 t2 d="$work/$name-bare-$r"
    mkdir "$d"
    # The program's script is Lisp forms that Maxima loads; by hand they are batch lines.
    { sed -e "s#$wd/#$d/#g" -e 's/^/:lisp /' "$work/$name.drv.mac"; echo 'quit();'; } >"$d/drv.mac"

    t0=$(now)
    TMPDIR=$tmp "$batch" --quiet -o "$work/$name.pdf" "$input" 2>/dev/null
    t1=$(now)
    [ "$r" -gt 0 ] && ours+=($((t1 - t0)))

    t0=$(now)
    (cd "$d" && TMPDIR=$tmp maxima -b drv.mac </dev/null >/dev/null 2>&1)
    t1=$(now)
    [ -s "$d/out.tex" ] || { echo "Maxima wrote no $d/out.tex" >&2; exit 1; }
    cp "$work/$name.document.tex" "$d/out.tex"
    t2=$(now)
    (cd "$d" && pdflatex -interaction=nonstopmode out.tex </dev/null >/dev/null 2>&1)
    [ -s "$d/out.pdf" ] || { echo "pdflatex made no $d/out.pdf" >&2; exit 1; }
    [ "$r" -gt 0 ] && bare+=($((t1 - t0 + $(now) - t2)))
    rm -rf "$d" "$tmp"/orvik-*
  done

  local m_ours m_bare
  m_ours=$(printf '%s\n' "${ours[@]}" | median)
  m_bare=$(printf '%s\n' "${bare[@]}" | median)
  printf '%-30s %12s %12s %8s\n' "$name ($(grep -c . "$input") commands)" \
    "$(seconds "$m_ours")" "$(seconds "$m_bare")" \
    "$(awk -v a="$m_ours" -v b="$m_bare" 'BEGIN { printf "%.3f", a / b }')"
}

echo "median of $runs runs each, after one warm-up run; $(nproc) CPUs; $(maxima --version)"
printf '%-30s %12s %12s %8s\n' input orvik-batch "bare tools" ratio
bench default "$work/default.mac"
bench mixed "$work/mixed.mac"
