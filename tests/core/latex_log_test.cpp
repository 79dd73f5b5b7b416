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

}  // namespace
}  // namespace orvik
