// The reading guessed for a text when nothing says how to read it, which the window and
// orvik-batch share, and the hint for a text read one command per line that reads as a worksheet.
#include "core/reading_guess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace orvik {
namespace {

struct GuessCase {
  const char* name;
  const char* text;
  ReadingMode mode;
};

class ReadingGuessTable : public testing::TestWithParam<GuessCase> {};

TEST_P(ReadingGuessTable, GuessesTheMode) {
  EXPECT_EQ(guess_reading_mode(GetParam().text), GetParam().mode) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadingGuessTable,
    testing::Values(
        // Plain lines, and texts that stop inside a statement, are read a command a line.
        GuessCase{"LinesWithoutTerminators", "x+1\nexpand((a+b)^2)", ReadingMode::Lines},
        GuessCase{"LastStatementOpen", "a: 1;\nb: 2\n", ReadingMode::Lines},
        GuessCase{"TerminatorOnlyInAString", "print(\"a;b\")\n", ReadingMode::Lines},
        GuessCase{"EscapedTerminator", "a\\;b\n", ReadingMode::Lines},
        GuessCase{"TerminatorOnlyInAComment", "/* a; */ x+1\n", ReadingMode::Lines},
        GuessCase{"UnclosedString", "a: 1;\nprint(\"open;\n", ReadingMode::Lines},
        GuessCase{"Empty", "", ReadingMode::Lines},
        GuessCase{"OnlyAComment", "/* notes; */\n", ReadingMode::Lines},
        // Statements ended by ; or $, comments and blanks after the last one.
        GuessCase{"StatementsOverLines", "f(x) :=\n  x^2$\nf(3);\n", ReadingMode::Worksheet},
        GuessCase{"CommentAndStatements", "/* notes */\na: 1;\n", ReadingMode::Worksheet},
        GuessCase{"CommentAfterTheLast", "a: 1;\n/* the end; done */\n\n", ReadingMode::Worksheet},
        GuessCase{"NestedComment", "/* a /* b */ c */ x;\r\n", ReadingMode::Worksheet},
        GuessCase{"NonAsciiText", "/* Höhe — ö */ h: 2·x;\n", ReadingMode::Worksheet}),
    [](const testing::TestParamInfo<GuessCase>& info) { return std::string(info.param.name); });

// The project's own example, which orvik-batch once read a command a line.
TEST(ReadingGuess, TheExampleWorksheetReadsAsOne) {
  std::ifstream file(ORVIK_SOURCE_DIR "/examples/falling-bodies.mac", std::ios::binary);
  ASSERT_TRUE(file);
  std::ostringstream text;
  text << file.rdbuf();
  const ReadingGuess guess = guess_reading(text.str());
  EXPECT_EQ(guess.mode, ReadingMode::Worksheet);
  EXPECT_EQ(guess.why, "Reading: Maxima worksheet, as its statements end at ; or $");
}

TEST(ReadingGuess, SaysWhy) {
  EXPECT_EQ(guess_reading("x+1\n").why,
            "Reading: one command per line, as its text is not statements ended by ; or $");
  EXPECT_EQ(chosen_reading_why(ReadingMode::Lines), "Reading: one command per line, as asked");
  EXPECT_EQ(chosen_reading_why(ReadingMode::Worksheet), "Reading: Maxima worksheet, as asked");
}

TEST(ReadingGuess, HintOnlyForAWorksheet) {
  EXPECT_EQ(worksheet_hint("f(x) :=\n  x^2;\n", "leave out --lines."),
            "Hint: the text reads as a Maxima worksheet, its statements ending at ; or $: leave "
            "out --lines.");
  EXPECT_EQ(worksheet_hint("x+\n", "leave out --lines."), "");
}

}  // namespace
}  // namespace orvik
