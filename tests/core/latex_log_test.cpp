// Reading pdflatex's log back into the report's calculations.
#include "core/latex_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

std::vector<std::string> messages(std::string_view log) {
  std::vector<std::string> texts;
  for (const Failure& p : read_latex_log(log)) {
    texts.push_back(std::to_string(p.command) + " " + failure_text(p));
  }
  return texts;
}

// A log as pdflatex writes it, in both error styles, with the marks of the document.
TEST(LatexLog, ErrorsBelongToTheLastMarkedCalculation) {
  const std::string log =
      "This is pdfTeX, Version 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)\n"
      "(./out.tex\n"
      "! LaTeX Error: File `nothere.sty' not found.\n"
      "Orvik: calculation 1\n"
      "Orvik: calculation 4\n"
      "! Missing $ inserted.\n"
      "<inserted text> \n"
      "./out.tex:57: Missing $ inserted.\n"
      "l.57 $\\displaystyle x_\n"
      "Orvik: missing character U+1F600\n"
      "Orvik: missing character U+1F600\n"
      "Orvik: calculation 12\n"
      "./out.tex:90: Undefined control sequence.\n"
      "Overfull \\hbox (3.1pt too wide) in paragraph at lines 4--5\n"
      "./out.tex:91: ==> Fatal error occurred, no output PDF file produced!\n"
      "! Emergency stop.\n";
  EXPECT_EQ(messages(log),
            (std::vector<std::string>{
                "0 LaTeX error: File `nothere.sty' not found.",
                "4 Calculation 4: LaTeX error: Missing $ inserted.",
                "4 Calculation 4: character U+1F600 is not in the fonts; it is shown as its code",
                "12 Calculation 12: LaTeX error: Undefined control sequence.",
                "12 Calculation 12: LaTeX error: ==> Fatal error occurred, no output PDF file "
                "produced!",
            }));
}

TEST(LatexLog, CleanLogAndEmergencyStopAlone) {
  EXPECT_TRUE(
      read_latex_log("Orvik: calculation 1\nOutput written on out.pdf (1 page).\n").empty());
  EXPECT_EQ(messages("Orvik: calculation 2\r\n! Emergency stop.\r\n"),
            (std::vector<std::string>{"2 Calculation 2: LaTeX error: Emergency stop."}));
}

// An error between a maths span's marks belongs to that span and names its line, not a
// calculation; a span shown as typed at once is named with its reason.
TEST(LatexLog, TextMathsErrorsNameTheSpanAndItsLine) {
  const std::string log =
      "Orvik: calculation 1\n"
      "Orvik: typed maths on line 7: its braces do not balance\n"
      "Orvik: text maths 2 on line 8\n"
      "! Missing { inserted.\n"
      "<to be read again>\n"
      "./out.tex:40: Missing } inserted.\n"
      "Orvik: text maths end\n"
      "! Undefined control sequence.\n"
      "Orvik: text maths 3 on line 9\n"
      "Orvik: text maths end\n"
      "Orvik: link as text on line 10\n"
      "Orvik: calculation 2\n";
  EXPECT_EQ(messages(log),
            (std::vector<std::string>{
                "0 Line 7: the mathematics of the text is shown as typed: its braces do not "
                "balance.",
                "0 Line 8: LaTeX error in the mathematics of the text: Missing { inserted.",
                "0 Line 8: LaTeX error in the mathematics of the text: Missing } inserted.",
                "1 Calculation 1: LaTeX error: Undefined control sequence.",
                "0 Line 10: the link is shown as text: only http, https and mailto links are "
                "made.",
            }));
  std::vector<std::size_t> spans;
  for (const Failure& p : read_latex_log(log)) spans.push_back(p.maths);
  EXPECT_EQ(spans, (std::vector<std::size_t>{0, 2, 2, 0, 0}));
}

// Errors that pdflatex does not begin on a line of their own: after the files and pages it was
// on ("(./out.aux)! Unable to read an entire line" is its only word when a line of the document
// is longer than its buffer), and pdfTeX's own. A package's message or a line of text that holds
// "! " is none.
TEST(LatexLog, ErrorsAfterTheFilesAndPagesOnTheirLine) {
  const std::string log =
      "Orvik: calculation 1\n"
      "(./out.aux)! Unable to read an entire line---bufsize=200000.\n"
      "Please increase buf_size in texmf.cnf.\n"
      "Orvik: calculation 2\n"
      "[1] (./plot_2.png)!pdfTeX error: pdflatex (file ./plot_2.png): reading image file failed\n"
      "Orvik: calculation 3\n"
      "!pdfTeX error: pdflatex (file cmr10): Font cmr10 at 600 not found\n"
      "Orvik: calculation 4\n"
      "(lastpage)             ! on input line 88.\n"
      "[]\\T1/cmr/m/n/10 Wow)! Great\n"
      "Overfull \\hbox (3.1pt too wide) in paragraph at lines 4--5\n"
      "(./out.aux) ! not ours\n";
  EXPECT_EQ(messages(log),
            (std::vector<std::string>{
                "1 Calculation 1: LaTeX error: Unable to read an entire line---bufsize=200000.",
                "2 Calculation 2: LaTeX error: pdfTeX error: pdflatex (file ./plot_2.png): "
                "reading image file failed",
                "3 Calculation 3: LaTeX error: pdfTeX error: pdflatex (file cmr10): Font cmr10 at "
                "600 not found",
            }));
}

// With the run's mark, only marks that carry it count: text that writes "Orvik: calculation 2"
// into the log (\GenericWarning can) neither moves an error to another calculation nor adds a
// failure.
TEST(LatexLog, OnlyTheRunsMarksCount) {
  const std::string log =
      "Orvik 5f0c2a9e71d3b864: calculation 1\n"
      "Orvik: calculation 2\n"
      "Orvik 5f0c2a9e71d3b865: calculation 3\n"
      "Orvik: text maths 1 on line 4\n"
      "! Undefined control sequence.\n"
      "Orvik: missing character U+1F600\n"
      "Orvik: typed maths on line 3: forged\n"
      "  Orvik 5f0c2a9e71d3b864: calculation 4\n"
      "Orvik 5f0c2a9e71d3b864: missing character U+1F601\n";
  std::vector<std::string> texts;
  for (const Failure& p : read_latex_log(log, "5f0c2a9e71d3b864")) {
    texts.push_back(std::to_string(p.command) + " " + failure_text(p));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "1 Calculation 1: LaTeX error: Undefined control sequence.",
                       "4 Calculation 4: character U+1F601 is not in the fonts; it is shown as its "
                       "code",
                   }));
  // Read without the mark, the same log has other marks.
  EXPECT_EQ(messages(log).size(), 3u);
}

struct WholeCase {
  const char* name;
  std::uintmax_t size;
  std::string first;
  std::string last;
  std::string log;
  bool whole;
};

void PrintTo(const WholeCase& c, std::ostream* os) {
  *os << c.name;
}

class PdfWhole : public testing::TestWithParam<WholeCase> {};

// A PDF counts only when pdflatex finished it: the log's last word on it gives its size and a page,
// and the file begins and ends as a PDF does.
TEST_P(PdfWhole, AsTheLogSays) {
  const WholeCase& c = GetParam();
  EXPECT_EQ(pdf_whole(c.size, c.first, c.last, c.log), c.whole);
}

const std::string kWritten = "Output written on out.pdf (2 pages, 31415 bytes).\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfWhole,
    testing::Values(
        WholeCase{"Whole", 31415, "%PDF-1.5", "startxref\n31000\n%%EOF\n", kWritten, true},
        WholeCase{"OnePage", 9, "%PDF-1.5", "%%EOF", "Output written on out.pdf (1 page, 9 bytes).",
                  true},
        WholeCase{"ShorterThanSaid", 8192, "%PDF-1.5", "%%EOF\n", kWritten, false},
        WholeCase{"NoEnd", 31415, "%PDF-1.5", "0000031000 00000 n \n", kWritten, false},
        WholeCase{"NoHeader", 31415, "", "%%EOF\n", kWritten, false},
        WholeCase{"NothingSaid", 31415, "%PDF-1.5", "%%EOF\n", "! Emergency stop.\n", false},
        WholeCase{"NoPages", 31415, "%PDF-1.5", "%%EOF\n",
                  "Output written on out.pdf (0 pages, 31415 bytes).\n", false},
        // (the last word counts)
        WholeCase{"SaidTwice", 9, "%PDF-1.5", "%%EOF\n",
                  "Output written on out.pdf (1 page, 9 bytes).\n" + kWritten, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik
