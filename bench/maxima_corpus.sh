#!/usr/bin/env bash
# Runs a body of real Maxima input through orvik-batch and counts, per file, the commands, the
# failed commands, the LaTeX errors that reached the outcome, the one-line warnings and the exit
# status. Maxima's own test files (rtest*.mac, from Debian's maxima-test) are read one command a
# line; the demo files (*.dem) are read as worksheets.
#
#   bench/maxima_corpus.sh [-b ORVIK_BATCH] [-t SECONDS] [-o OUTDIR] [-w] [-c] [-r] [-k] [FILE...]
#
# Without files it takes every rtest*.mac and every *.dem under Maxima's share folder. Prints one
# tab-separated row a file and the totals; the per-file stderr stays in OUTDIR. -w reads every
# file as a worksheet, as Maxima's prompt does. -c also compares each run's results with Maxima's
# own prompt on the same file (bench/compare_with_prompt.py; its differences go to OUTDIR, one
# FILE.compare each, and what the prompt printed in FILE.prompt). -r takes the runs already in
# OUTDIR (a file's working folder with its block stream, and the prompt's output) instead of
# running orvik-batch and the prompt again, to compare anew. -k runs orvik-batch again but keeps
# what the prompt printed where OUTDIR has it (FILE.prompt, from an earlier run): the prompt's
# side of a file does not change with the program.
set -u
batch=orvik-batch
timeout=120
out=$(mktemp -d)
worksheet_all=0
compare=0
reuse=0
keep_prompt=0
while getopts b:t:o:wcrk option; do
  case $option in
    w) worksheet_all=1 ;;
    c) compare=1 ;;
    r) reuse=1 ;;
    k) keep_prompt=1 ;;
    b) batch=$OPTARG ;;
    t) timeout=$OPTARG ;;
    o) out=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
mkdir -p "$out"
if [ $# -eq 0 ]; then
  version=$(maxima --version | awk '{print $2}')
  mapfile -t files < <(find "/usr/share/maxima/$version/tests" -name 'rtest*.mac' | sort
                       find "/usr/share/maxima/$version/share" -name '*.dem' | sort)
else
  files=("$@")
fi

# Commands as orvik-batch counts them, near enough: a line that is not blank (per line), or a
# ; or $ outside strings and comments (worksheet).
count_lines() { grep -cv '^[[:space:]]*$' "$1"; }
count_statements() {
  awk 'BEGIN { RS = "\001" } {
    n = 0; s = 0; c = 0
    for (i = 1; i <= length($0); i++) {
      ch = substr($0, i, 1); two = substr($0, i, 2)
      if (c) { if (two == "*/") { c = 0; i++ } continue }
      if (s) { if (ch == "\\") i++; else if (ch == "\"") s = 0; continue }
      if (two == "/*") { c = 1; i++ } else if (ch == "\"") s = 1
      else if (ch == ";" || ch == "$") n++
    }
    print n }' "$1"
}

printf 'file\tcommands\tfailed\tlatex_errors\toneline\texit\ttime_limit'
[ "$compare" -eq 1 ] &&
  printf '\tprompt\tours\tequal\tdifferent\tdropped\textra\tpictures'
printf '\n'
declare -a compared=(0 0 0 0 0 0 0)
total_files=0 total_commands=0 total_failed=0 total_latex=0 total_oneline=0 total_limited=0 faults=0
declare -A exits=()
for file in "${files[@]}"; do
  name=$(basename "$file")
  log="$out/$name.stderr"
  case $file in
    *.dem) commands=$(count_statements "$file"); mode=(--worksheet) ;;
    *) commands=$(count_lines "$file"); mode=() ;;
  esac
  if [ "$worksheet_all" -eq 1 ]; then
    commands=$(count_statements "$file")
    mode=(--worksheet)
  fi
  if [ "$reuse" -eq 1 ] && [ -f "$out/$name.status" ] &&
     [ -n "$(find "$out/$name.work" -name blocks.txt 2> /dev/null | head -1)" ]; then
    status=$(cat "$out/$name.status")
  else
    # Each run's working folder stays in a place of its own, for its block stream.
    rm -rf "$out/$name.work"
    mkdir -p "$out/$name.work"
    # A hang past the run's own limit is a fault too: the outer limit is generous.
    TMPDIR="$out/$name.work" timeout -k 10 $((timeout + 60)) nice "$batch" "${mode[@]}" --quiet \
      --keep-working-folder \
      --timeout "$timeout" -o "$out/$name.pdf" "$file" > /dev/null 2> "$log" < /dev/null
    status=$?
    echo "$status" > "$out/$name.status"
  fi
  failed=$(grep -cE '^Line [0-9]+ \(command [0-9]+\):' "$log")
  latex=$(grep -c 'LaTeX error' "$log")
  oneline=$(grep -c "shown in Maxima's one-line form" "$log")
  # The run's own time limit is no fault; the command count is the program's where it says it.
  limited=$(grep -c 'the time limit of' "$log")
  said=$(grep -oE 'of [0-9]+ commands failed|command [0-9]+ of [0-9]+;' "$log" | grep -oE '[0-9]+' |
         tail -1)
  commands=${said:-$commands}
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s' "$name" "$commands" "$failed" "$latex" "$oneline" \
    "$status" "$limited"
  if [ "$compare" -eq 1 ]; then
    blocks=$(find "$out/$name.work" -name blocks.txt | head -1)
    [ "$reuse" -eq 1 ] || [ "$keep_prompt" -eq 1 ] || rm -f "$out/$name.prompt"
    row=$(nice python3 "$(dirname "$0")/compare_with_prompt.py" -v --saved "$out/$name.prompt" \
          "$file" "${blocks:-/dev/null}" $((timeout + 60)) > "$out/$name.compare"
          head -1 "$out/$name.compare")
    printf '\t%s' "$row"
    read -r -a counts <<< "$row"
    for i in 0 1 2 3 4 5 6; do compared[i]=$((compared[i] + ${counts[i]:-0})); done
  fi
  printf '\n'

  total_files=$((total_files + 1))
  total_commands=$((total_commands + commands))
  total_failed=$((total_failed + failed))
  total_latex=$((total_latex + latex))
  total_oneline=$((total_oneline + oneline))
  exits[$status]=$((${exits[$status]:-0} + 1))
  total_limited=$((total_limited + limited))
  if [ "$latex" -gt 0 ] || { [ "$status" -eq 1 ] && [ "$limited" -eq 0 ]; } ||
     [ "$status" -ge 124 ]; then
    faults=$((faults + 1))
  fi
done
printf 'TOTAL %s files\t%s\t%s\t%s\t%s\t' "$total_files" "$total_commands" "$total_failed" \
  "$total_latex" "$total_oneline"
for status in "${!exits[@]}"; do printf '%s:%s ' "$status" "${exits[$status]}"; done
printf '\t%s\n' "$total_limited"
if [ "$compare" -eq 1 ]; then
  printf 'results: prompt %s ours %s equal %s different %s dropped %s extra %s pictures %s\n' \
    "${compared[@]}"
  printf 'dropped: %s of the prompt'"'"'s results not in the report, %s of the report'"'"'s not at the prompt\n' \
    "${compared[4]}" "${compared[5]}"
  awk -v p="${compared[0]}" -v e="${compared[2]}" -v d="${compared[6]}" \
    'BEGIN { if (p > 0) printf "equal or shown as a picture: %.2f%% of the prompt'"'"'s results\n", 100 * (e + d) / p }'
fi
printf 'files with a fault (LaTeX error, no report, crash or hang): %s\n' "$faults"
printf 'stderr of each file: %s\n' "$out"
[ "$faults" -eq 0 ]
