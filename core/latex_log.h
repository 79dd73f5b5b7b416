// Reading pdflatex's log back into the calculations of the report. The document marks the start of
// each calculation in the log ("Orvik: calculation 4") and each character the fonts lack ("Orvik:
// missing character U+1F600"); errors ("! message", or "file.tex:12: message" when pdflatex runs
// with -file-line-error) belong to the calculation whose mark came last. The mathematics of the
// report's text is marked too ("Orvik: text maths 3 on line 12" before a span, "Orvik: text maths
// end" after it): an error between the two belongs to that span. A span shown as typed at once is
// named with its reason ("Orvik: typed maths on line 12: its braces do not balance"), and a link
// shown as text with its line ("Orvik: link as text on line 12").
//
// A run's marks carry a mark of its own that the document never shows ("Orvik 5f0c...: calculation
// 4"), so that text which writes into the log cannot pass for them; a line that looks like a mark
// without it is no mark. Errors are read where pdflatex writes them: at the start of a line, or
// after the names of the files and pages it was on ("(./out.aux)! Unable to read an entire
// line---bufsize=200000." when a line of the document is longer than its buffer), and in
// pdfTeX's own words ("!pdfTeX error: ...").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace orvik {

// The errors and missing characters of a pdflatex log, in the order of the log, each once, by
// calculation (their `command`; 0 outside any, in the preamble or the banner), and the problems of
// the text's mathematics and links (TextMaths, TypedMaths, TextLink: by the text's line, in no
// calculation). Only
// marks with `mark` count (for an empty one, "Orvik: ..."). The editor lines of calculations are
// not known here.
std::vector<Failure> read_latex_log(std::string_view log, std::string_view mark = {});

// What pdflatex says last of the PDF it finished ("Output written on out.pdf (2 pages, 31415
// bytes)."); nothing when it says nothing of one.
struct PdfWritten {
  std::size_t pages = 0;
  std::uintmax_t bytes = 0;
};
std::optional<PdfWritten> pdf_written(std::string_view log);

// True when a file of `size` bytes that begins with `first` and ends with `last` (a few of its
// bytes each) is the whole of the PDF that pdflatex reports in `log`: the size it says, at least
// one page, and a PDF's header and end.
bool pdf_whole(std::uintmax_t size, std::string_view first, std::string_view last,
               std::string_view log);

}  // namespace orvik
