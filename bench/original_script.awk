# Writes the Maxima script of the original pipeline for a file of commands, one per line: a single
# with_stdout(...) statement that prints a block per command into wd/out.tex, run by "maxima -b".
# Lines are trimmed and lose their trailing ';'; blank lines and lines starting with * or % are
# skipped. A command that draws (draw2d, else draw3d, else plot2d / plot3d) is rewritten to write
# wd/plot_N.png and prints a GFX line; any other prints its result as TeX, or RES: MATH_ERR.
#
# Usage: awk -v wd=/absolute/working/folder -f bench/original_script.awk commands.mac > script.mac

# s with every `from` replaced by `to`, literally (no pattern, no & in the replacement).
function replace_all(s, from, to,    out, at) {
  out = ""
  while ((at = index(s, from)) > 0) {
    out = out substr(s, 1, at - 1) to
    s = substr(s, at + length(from))
  }
  return out s
}

# s escaped for a Maxima string literal.
function esc(s) {
  return replace_all(replace_all(s, "\\", "\\\\"), "\"", "\\\"")
}

function put(line) {
  if (pending != "") print pending ","
  pending = line
}

BEGIN {
  wd_text = esc(wd)
  print "texput(matrix, [\"pmatrix\"]);"
  print "display2d: false;"
  print "load(draw);"
  print "with_stdout(\"" wd_text "/out.tex\","
  n = 0
  pending = ""
}

{
  c = $0
  sub(/^[ \t\r]+/, "", c)
  sub(/[ \t\r]+$/, "", c)
  if (c == "" || c ~ /^[*%]/) next
  sub(/;+$/, "", c)
  n++
  put("  print(\"---BLOCK---\"), print(\"ID: " n "\"), print(\"CMD: " esc(c) "\")")
  picture = wd_text "/plot_" n
  drawn = 1
  if (index(c, "draw2d") > 0) {
    r = replace_all(c, "draw2d(", "draw2d(terminal=png, file_name=\"" picture "\", ")
  } else if (index(c, "draw3d") > 0) {
    r = replace_all(c, "draw3d(", "draw3d(terminal=png, file_name=\"" picture "\", ")
  } else if (index(c, "plot2d") > 0 || index(c, "plot3d") > 0) {
    r = c
    if (r ~ /\)$/) r = substr(r, 1, length(r) - 1) ", [png_file, \"" picture ".png\"] )"
  } else {
    drawn = 0
  }
  if (drawn) {
    put("  errcatch(" r "), print(\"GFX: plot_" n ".png\")")
  } else {
    put("  val : errcatch(" c ")")
    put("  if val = [] then print(\"RES: MATH_ERR\") else (print(\"RES:\"), tex(val[1], true))")
  }
}

END {
  if (pending != "") print pending
  print "); quit();"
}
