// Reading the editor's text as a Maxima worksheet: statements across lines, quiet "$" statements,
// comments that stand alone becoming paragraphs, a statement that never ends, and the files that
// switch the window to worksheet reading.
#include "core/worksheet.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace orvik {
namespace {

using Texts = std::vector<ReportText>;

}  // namespace

void PrintTo(const ReportText& text, std::ostream* os) {
  *os << "{\"" << text.markdown << "\", " << text.line << "}";
}

namespace {

Command command(std::string text, std::size_t line, bool quiet = false, Texts before = {}) {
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
          command(
              "solve(x^2 - 1 = 0, x)", 5, false,
              {{"Exercise 2: find the roots\nof x^2 - 1 (50% & more).\n\nSecond paragraph.", 1}}),
          command("a: 1", 7, true), command("b /* within a statement */ + 1", 8)}));
  EXPECT_EQ(sheet.closing_text, (Texts{{"The end.", 10}}));
}

// Lines end and are counted as the editor shows them: at LF, CR LF and CR, never at the other
// Unicode line boundaries that a string may hold.
TEST(Worksheet, LinesAreTheEditors) {
  const std::string boundaries = "\xE2\x80\xA8\xE2\x80\xA9\xC2\x85\f\v\x1C\x1D\x1E";
  const Worksheet sheet = read_worksheet("s: \"a" + boundaries + "b\";\r\n/* no" + boundaries +
                                         "te */\r\r  /* x\r   * y */\nerror(\"boom\");");
  EXPECT_EQ(sheet.commands,
            (std::vector<Command>{command("s: \"a" + boundaries + "b\"", 1),
                                  command("error(\"boom\")", 6, false,
                                          {{"no" + boundaries + "te", 2}, {"x\ny", 4}})}));
}

TEST(Worksheet, OnlyCommentsGiveNoCommand) {
  const Worksheet sheet = read_worksheet("/* just words */\n");
  EXPECT_TRUE(sheet.commands.empty());
  EXPECT_EQ(sheet.closing_text, (Texts{{"just words", 1}}));
}

// --- comments as Markdown text ----------------------------------------------------------------

struct TextCase {
  const char* name;
  std::string text;
  Texts closing;  // the text read from it, all after the last (or no) statement
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class CommentText : public testing::TestWithParam<TextCase> {};

TEST_P(CommentText, IsMarkdownOneLineForEachLine) {
  const Worksheet sheet = read_worksheet(GetParam().text);
  EXPECT_EQ(sheet.closing_text, GetParam().closing);
  EXPECT_EQ(sheet.front_matter, FrontMatter{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommentText,
    testing::Values(
        // Maxima's demo style: the "*" under the one of "/*" and the blank after it go, wherever
        // the comment stands; a line without it stays.
        TextCase{"StarColumn",
                 "a;\n/* Next example:\n * \"Is it positive?\"\n *\n *   - a list\nf(x);\n */",
                 {{"Next example:\n\"Is it positive?\"\n\n  - a list\nf(x);\n", 2}}},
        TextCase{
            "IndentedStarColumn", "a;\n\t/*\n\t * one\n\t * two\n\t */", {{"\none\ntwo\n", 2}}},
        // A "*" elsewhere is Markdown's: a list at the comment's own column stays one.
        TextCase{"ListAtTheCommentsColumn",
                 "a;\n/* Shopping:\n* eggs\n* milk */",
                 {{"Shopping:\n* eggs\n* milk", 2}}},
        TextCase{"JavadocStars",
                 "a;\n/** Title **/\n/**\n * text\n **/",
                 {{"Title", 2}, {"\ntext\n", 3}}},
        // The indent the lines share goes, so that it makes no code block; a deeper one stays.
        TextCase{"SharedIndent",
                 "a;\n/*\n    # Heading\n\n    text\n      - deeper\n*/",
                 {{"\n# Heading\n\ntext\n  - deeper\n", 2}}},
        TextCase{"IndentAfterTheFirstLine",
                 "a;\n/* - item\n     - sub\n   more */",
                 {{"- item\n  - sub\nmore", 2}}},
        TextCase{"TrailingBlanksMakeNoLineBreak", "a;\n/* one  \r\n   two */", {{"one\ntwo", 2}}},
        // Banners and empty comments are no text.
        TextCase{"Banners", "a;\n/* ====== */\n/*********/\n/* -=-=-\n   ***** */\n/*  */", {}},
        TextCase{"BannerWithWordsIsText", "a;\n/* ==== END ==== */", {{"==== END ====", 2}}},
        // Front matter only in the first comment before any statement.
        TextCase{
            "TitleLinesAfterAStatementAreText", "a;\n/* title: Late */", {{"title: Late", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrontMatter, FirstCommentOfTitleAuthorAndDateLines) {
  const Worksheet sheet = read_worksheet(
      "/* ===== */\n/* ---\n   Title: Falling bodies: a study\n   author:  A. Student\n"
      "   DATE: 3 March\n   --- */\n/* title: not front matter */\na;");
  EXPECT_EQ(sheet.front_matter, (FrontMatter{"Falling bodies: a study", "A. Student", "3 March"}));
  ASSERT_EQ(sheet.commands.size(), 1u);
  EXPECT_EQ(sheet.commands[0].text_before, (Texts{{"title: not front matter", 7}}));
}

// The keys are compared in ASCII whatever the locale: a Turkish one lowers "I" to a dotless "ı",
// which std::tolower cannot give as one byte, and so leaves "TITLE" as "tItle".
TEST(FrontMatter, KeysUnderATurkishLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) {
    GTEST_SKIP() << "the tr_TR.UTF-8 locale is not installed";
  }
  const Worksheet sheet = read_worksheet("/* TITLE: Fizik\n   AUTHOR: Ilkay\n   DATE: Iki */\na;");
  const Worksheet dotted = read_worksheet("/* T\xC4\xB0TLE: Fizik */\na;");
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(sheet.front_matter, (FrontMatter{"Fizik", "Ilkay", "Iki"}));
  EXPECT_EQ(dotted.front_matter, FrontMatter{});
}

TEST(FrontMatter, AnyOtherLineMakesItText) {
  const Worksheet sheet = read_worksheet("/* title: T\n   version: 2 */\na;");
  EXPECT_EQ(sheet.front_matter, FrontMatter{});
  ASSERT_EQ(sheet.commands.size(), 1u);
  EXPECT_EQ(sheet.commands[0].text_before, (Texts{{"title: T\nversion: 2", 1}}));
}

// The calculation whose text an editor line holds, for the preview.
TEST(TextBeforeCalculation, EachLineOfAPieceOfText) {
  const Worksheet sheet =
      read_worksheet("/* title: T */\na;\n/* one\n   two\n*/\n/* three */\nb;\n/* end */");
  std::vector<std::optional<std::size_t>> found;
  for (std::size_t line = 1; line <= 9; ++line) {
    found.push_back(text_before_calculation(sheet, line));
  }
  EXPECT_EQ(found, (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt, 2, 2, 2, 2,
                                                            std::nullopt, 3, std::nullopt}));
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
