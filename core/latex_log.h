// Reading pdflatex's log back into the calculations of the report. The document marks the start of
// each calculation in the log ("Orvik: calculation 4") and each character the fonts lack ("Orvik:
// missing character U+1F600"); errors ("! message", or "file.tex:12: message" when pdflatex runs
// with -file-line-error) belong to the calculation whose mark came last.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik {

struct LatexProblem {
  int calculation = 0;  // 0: outside any calculation (the preamble, the banner)
  std::string message;  // the whole text, e.g. "Calculation 4: LaTeX error: Missing $ inserted."
};

// The errors and missing characters of a pdflatex log, in the order of the log, each once.
std::vector<LatexProblem> read_latex_log(std::string_view log);

}  // namespace orvik
