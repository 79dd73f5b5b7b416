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

}  // namespace
}  // namespace orvik
