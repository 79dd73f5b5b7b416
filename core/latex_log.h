// Reading pdflatex's log back into the calculations of the report. The document marks the start of
// each calculation in the log ("Orvik: calculation 4") and each character the fonts lack ("Orvik:
// missing character U+1F600"); errors ("! message", or "file.tex:12: message" when pdflatex runs
// with -file-line-error) belong to the calculation whose mark came last. The mathematics of the
// report's text is marked too ("Orvik: text maths 3 on line 12" before a span, "Orvik: text maths
// end" after it): an error between the two belongs to that span. A span shown as typed at once is
// named with its reason ("Orvik: typed maths on line 12: its braces do not balance"), and a link
// shown as text with its line ("Orvik: link as text on line 12").
#pragma once

#include <string_view>
#include <vector>

#include "core/failure.h"

namespace orvik {

// The errors and missing characters of a pdflatex log, in the order of the log, each once, by
// calculation (their `command`; 0 outside any, in the preamble or the banner), and the problems of
// the text's mathematics and links (TextMaths, TypedMaths, TextLink: by the text's line, in no
// calculation). The editor lines of calculations are not known here.
std::vector<Failure> read_latex_log(std::string_view log);

}  // namespace orvik
