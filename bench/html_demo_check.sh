#!/usr/bin/env bash
# Sets Maxima's own demo files as web pages and counts, in the page as headless Chromium leaves it
# after its script ran, how each result's mathematics came out: set by KaTeX ("math-set"), shown as
# code in its one-line form ("math-plain") or as its TeX source ("math-source"), and any KaTeX
# error box ("katex-error", which should never appear). Prints a line per demo and the totals, and
# for each formula shown as code its TeX source, so what KaTeX lacks can be found.
#
# Usage: bench/html_demo_check.sh [ORVIK_BATCH] [OUTPUT_FOLDER] [DEMO...]
#        (defaults: build/bin/orvik-batch, a new temporary folder, and ~20 demos of Maxima's share
#        folder chosen to cover algebra, calculus, matrices, sums, special functions and units)
set -euo pipefail

batch=$(realpath "${1:-build/bin/orvik-batch}")
out=${2:-$(mktemp -d)}
shift $(($# > 2 ? 2 : $#))
share=$(maxima --batch-string='print(maxima_sharedir)$' --very-quiet 2>/dev/null | tail -1 | tr -d ' ')
[ -d "$share" ] || share=$(ls -d /usr/share/maxima/*/share | tail -1)
demos=("$@")
if [ ${#demos[@]} -eq 0 ]; then
  for name in simplification/functs simplification/ineq simplification/disol simplification/facexp \
              simplification/absimp integration/antid integration/delta matrix/eigen \
              linearalgebra/linearalgebra vector/vect calculus/fourie calculus/optmiz \
              combinatorics/combinatorics solve_rec/solve_rec orthopoly/h_atom numeric/fft \
              logic/logic ezunits/ezunits contrib/levin/levin algebra/recur amatrix/amatrix \
              tensor/ctensor1; do
    demos+=("$share/$name.dem")
  done
fi
chromium=$(command -v chromium || command -v chromium-browser)
mkdir -p "$out"

count() { grep -o -- "$1" "$2" | wc -l || true; }

printf '%-28s %6s %6s %6s %6s %6s %7s\n' demo status maths set plain source katex-error
total=(0 0 0 0 0 0)
for demo in "${demos[@]}"; do
  name=$(basename "$demo" .dem)
  cp "$demo" "$out/$name.mac"
  status=0
  (cd "$out" && nice timeout 120 "$batch" --quiet --worksheet --timeout 60 --html "$name.mac" \
     >"$name.log" 2>&1) || status=$?
  if [ ! -f "$out/$name.html" ]; then
    printf '%-28s %6s (no page)\n' "$name" "$status"
    continue
  fi
  nice "$chromium" --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$out/.chromium" --virtual-time-budget=5000 \
    --dump-dom "file://$(realpath "$out/$name.html")" >"$out/$name.dom" 2>/dev/null
  row=("$(count 'class="math ' "$out/$name.dom")" "$(count 'math-set' "$out/$name.dom")"
       "$(count 'class="math-plain"' "$out/$name.dom")"
       "$(count 'class="math-source"' "$out/$name.dom")"
       "$(count 'katex-error' "$out/$name.dom")")
  printf '%-28s %6s %6s %6s %6s %6s %7s\n' "$name" "$status" "${row[@]}"
  for i in 0 1 2 3 4; do total[i]=$((total[i] + row[i])); done
  total[5]=$((total[5] + 1))
done
printf '%-28s %6s %6s %6s %6s %6s %7s\n' "total (${total[5]} pages)" "" "${total[@]:0:5}"

# What KaTeX could not set: the TeX the page carried for each formula shown as code.
for dom in "$out"/*.dom; do
  [ -e "$dom" ] || continue
  python3 - "$dom" "${dom%.dom}.html" <<'PY'
import html, re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
page = open(sys.argv[2], encoding="utf-8").read()
sources = re.findall(r'<span class="math [a-z]+"[^>]*>(.*?)</span>', page, re.S)
states = re.findall(r'<span class="math [a-z]+[^"]*"[^>]*>', dom)
for source, state in zip(sources, states):
    if "math-unset" in state:
        print("unset in %s: %s" % (sys.argv[2].rsplit("/", 1)[-1], html.unescape(source)[:300]))
PY
done
