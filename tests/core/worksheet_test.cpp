// Reading the editor's text as a Maxima worksheet: statements across lines, quiet "$" statements,
// comments that stand alone becoming paragraphs, a statement that never ends, and the files that
// switch the window to worksheet reading.
#include "core/worksheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

using Paragraphs = std::vector<std::string>;

Command command(std::string text, std::size_t line, bool quiet = false, Paragraphs before = {}) {
  return Command{std::move(text), line, quiet, std::move(before)};
}

TEST(Worksheet, StatementsSpanLinesAndDollarIsQuiet) {
  const Worksheet sheet = read_worksheet(
      "f(x) := block([y],\r\n    y: x^2,\r\n    y + 1)$\r\nf(2);\r\n\r\ndraw2d(\r\n  color = "
      "red,\r\n  explicit(x, x, 0, 1))");
  EXPECT_EQ(sheet.commands,
            (std::vector<Command>{command("f(x) := block([y],\n    y: x^2,\n    y + 1)", 1, true),
                                  command("f(2)", 4),
                                  command("draw2d(\n  color = red,\n  explicit(x, x, 0, 1))", 6)}));
  EXPECT_TRUE(sheet.closing_text.empty());
  EXPECT_TRUE(sheet.never_ends.empty());
}

TEST(Worksheet, CommentsOnLinesOfTheirOwnAreParagraphs) {
  const Worksheet sheet = read_worksheet(
      "/* Exercise 2: find the roots\n   of x^2 - 1 (50% & more).\n\n   Second paragraph. */\n"
      "solve(x^2 - 1 = 0, x); /* a remark after a statement is no text */\n"
      "/* inside /* nested */ still */ /* two on one line */\n"
      "  /* before */ a: 1$\n"
      "b /* within a statement */ + 1;\n"
      "/**/\n"
      "/* The end. */");
  EXPECT_EQ(
      sheet.commands,
      (std::vector<Command>{
          command("solve(x^2 - 1 = 0, x)", 5, false,
                  {"Exercise 2: find the roots\nof x^2 - 1 (50% & more).", "Second paragraph."}),
          command("a: 1", 7, true), command("b /* within a statement */ + 1", 8)}));
  EXPECT_EQ(sheet.closing_text, Paragraphs{"The end."});
}

TEST(Worksheet, OnlyCommentsGiveNoCommand) {
  const Worksheet sheet = read_worksheet("/* just words */\n");
  EXPECT_TRUE(sheet.commands.empty());
  EXPECT_EQ(sheet.closing_text, Paragraphs{"just words"});
}

struct NeverEndsCase {
  const char* name;
  std::string text;
  std::string message;  // empty: every statement ends
  std::size_t commands;
};

void PrintTo(const NeverEndsCase& c, std::ostream* os) {
  *os << c.name;
}

class NeverEnds : public testing::TestWithParam<NeverEndsCase> {};

TEST_P(NeverEnds, NamesTheStartingLine) {
  const Worksheet sheet = read_worksheet(GetParam().text);
  EXPECT_EQ(sheet.never_ends, GetParam().message);
  EXPECT_EQ(sheet.commands.size(), GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeverEnds,
    testing::Values(NeverEndsCase{"String", "a;\nb: \"abc;\nc;",
                                  "Line 2: the statement never ends: a string is not closed.", 1},
                    NeverEndsCase{"Comment", "a;\n\nb /* c;",
                                  "Line 3: the statement never ends: a comment is not closed.", 1},
                    NeverEndsCase{"LoneComment", "a;\n/* c /* d */",
                                  "Line 2: the statement never ends: a comment is not closed.", 1},
                    NeverEndsCase{"Bracket", "a;\nf(x,\n  [1, 2]",
                                  "Line 2: the statement never ends: a bracket is not closed.", 1},
                    NeverEndsCase{"LastWithoutTerminator", "a;\nf(x, \")(\")", "", 2},
                    NeverEndsCase{"BracketInStringOrComment", "a;\nb /* ( */ + \"[\"", "", 2},
                    NeverEndsCase{"OpenBracketThenTerminator", "f(x;\ny;", "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadingModeFor, MaximaFilesAreWorksheets) {
  for (const char* name : {"a.mac", "dir.x/b.MAX", "demo.dem", "c.Mac"}) {
    EXPECT_EQ(reading_mode_for(name), ReadingMode::Worksheet) << name;
  }
  for (const char* name : {"notes.txt", "mac", "a.mac.txt", ".mac", "dem"}) {
    EXPECT_EQ(reading_mode_for(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace orvik
