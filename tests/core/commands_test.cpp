// Reading the command list out of the editor text, and the Maxima batch script written for it.
#include "core/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace orvik {
namespace {

namespace fs = std::filesystem;

std::string param_name(const auto& info) {
  return info.param.name;
}

std::vector<std::string> split_at_lf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

// The line that makes a question from Maxima an error, ahead of the four head lines.
constexpr const char* kQuestionLine =
    ":lisp (defun retrieve (msg flag) (declare (ignore flag)) (merror \"Maxima asked: ~M\" (if "
    "(consp msg) (cons '(mtext) (cdr msg)) msg)))";
constexpr const char* kTexput = "texput(matrix, [\"pmatrix\"]);";
constexpr const char* kDisplay2d = "display2d: false;";
constexpr const char* kLoadDraw = "load(draw);";
constexpr const char* kResultLine =
    "  if val = [] then print(\"RES: MATH_ERR\") else (print(\"RES:\"), tex(val[1], true)),";

// --- lire_commandes_depuis_texte -------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string text;
  std::vector<std::string> commands;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandReader : public testing::TestWithParam<ReadCase> {};

TEST_P(CommandReader, Reads) {
  EXPECT_EQ(lire_commandes_depuis_texte(GetParam().text), GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, CommandReader,
    testing::Values(ReadCase{"LineFeed", "a\nb", {"a", "b"}},
                    ReadCase{"CarriageReturn", "a\rb", {"a", "b"}},
                    ReadCase{"CrLf", "a\r\nb", {"a", "b"}},
                    ReadCase{"VerticalTab", "a\vb", {"a", "b"}},
                    ReadCase{"FormFeed", "a\fb", {"a", "b"}},
                    ReadCase{"FileSeparator",
                             "a\x1C"
                             "b",
                             {"a", "b"}},
                    ReadCase{"GroupSeparator",
                             "a\x1D"
                             "b",
                             {"a", "b"}},
                    ReadCase{"RecordSeparator",
                             "a\x1E"
                             "b",
                             {"a", "b"}},
                    ReadCase{"NextLine",
                             "a\xC2\x85"
                             "b",
                             {"a", "b"}},
                    ReadCase{"LineSeparator",
                             "a\xE2\x80\xA8"
                             "b",
                             {"a", "b"}},
                    ReadCase{"ParagraphSeparator",
                             "a\xE2\x80\xA9"
                             "b",
                             {"a", "b"}},
                    ReadCase{"MixedAndFinal", "a\r\nb\rc\xE2\x80\xA8\n", {"a", "b", "c"}}),
    [](const auto& info) { return param_name(info); });

INSTANTIATE_TEST_SUITE_P(
    SkippedLines, CommandReader,
    testing::Values(ReadCase{"EmptyText", "", {}}, ReadCase{"BlankLines", "\n \t\n\r\n", {}},
                    ReadCase{"UnicodeBlankLine", "\xC2\xA0\xE3\x80\x80\xE2\x80\x83\na", {"a"}},
                    ReadCase{"OnlyComments", "* note\n%% heading\n%\n*", {}},
                    // Only the very first column marks a comment.
                    ReadCase{"IndentedPercentIsCommand", " %pi", {"%pi"}},
                    ReadCase{"NoBreakSpaceBeforeStar", "\xC2\xA0*x", {"*x"}},
                    ReadCase{"SlashStarIsCommand", "/* note */", {"/* note */"}},
                    ReadCase{"CommentsBetweenCommands", "a\n* b\nc\n%d\n", {"a", "c"}}),
    [](const auto& info) { return param_name(info); });

INSTANTIATE_TEST_SUITE_P(
    TrimmingAndSemicolons, CommandReader,
    testing::Values(ReadCase{"AsciiBlanks", "  \tx + 1 \t", {"x + 1"}},
                    ReadCase{"UnicodeBlanks", "\xE3\x80\x80x + 1\xC2\xA0", {"x + 1"}},
                    ReadCase{"DollarKept", "f(x) := x^2$", {"f(x) := x^2$"}},
                    ReadCase{"SemicolonRunRemoved", "a;;;", {"a"}},
                    ReadCase{"OnlyLastRunRemoved", "a; ;", {"a; "}},
                    ReadCase{"BlankAfterSemicolonTrimmedFirst", "a; \t", {"a"}},
                    // Trimmed before the semicolons go, not after.
                    ReadCase{
                        "NotTrimmedAgain", "\xC2\xA0x\xE2\x80\x83;\xC2\xA0", {"x\xE2\x80\x83"}},
                    ReadCase{"DollarBeforeSemicolon", "x$;", {"x$"}},
                    ReadCase{"OnlySemicolons", "a\n ;;; \nb", {"a", "", "b"}}),
    [](const auto& info) { return param_name(info); });

// --- generer_script_maxima -------------------------------------------------------------------

const fs::path kWorkDir = "/tmp/orvik-wd";

std::vector<std::string> script_lines(const std::vector<std::string>& cmds,
                                      const fs::path& dir = kWorkDir) {
  return split_at_lf(generer_script_maxima(cmds, dir / "out.tex", dir));
}

TEST(BatchScript, DefaultCommands) {
  const std::string script =
      generer_script_maxima({"expand((a+b)^4)", "solve(x^2 - 5*x + 6 = 0, x)",
                             "draw2d(color=blue, explicit(sin(x), x, 0, 10))"},
                            kWorkDir / "out.tex", kWorkDir);
  EXPECT_EQ(
      script,
      join_lines({
          kQuestionLine,
          kTexput,
          kDisplay2d,
          kLoadDraw,
          R"x(with_stdout("/tmp/orvik-wd/out.tex",)x",
          R"x(  print("---BLOCK---"), print("ID: 1"), print("CMD: expand((a+b)^4)"),)x",
          R"x(  val : errcatch(expand((a+b)^4)),)x",
          kResultLine,
          R"x(  print("---BLOCK---"), print("ID: 2"), print("CMD: solve(x^2 - 5*x + 6 = 0, x)"),)x",
          R"x(  val : errcatch(solve(x^2 - 5*x + 6 = 0, x)),)x",
          kResultLine,
          R"x(  print("---BLOCK---"), print("ID: 3"), print("CMD: draw2d(color=blue, explicit(sin(x), x, 0, 10))"),)x",
          R"x(  errcatch(draw2d(terminal=png, file_name="/tmp/orvik-wd/plot_3", color=blue, explicit(sin(x), x, 0, 10))), print("GFX: plot_3.png"))x",
          "); quit();",
      }));
  EXPECT_FALSE(script.ends_with("\n"));
}

struct OneCommandCase {
  const char* name;
  std::string command;
  std::vector<std::string> script;
};

void PrintTo(const OneCommandCase& c, std::ostream* os) {
  *os << c.name;
}

class OneCommandScript : public testing::TestWithParam<OneCommandCase> {};

// The last command line loses its trailing comma, and nothing follows "); quit();".
TEST_P(OneCommandScript, HasHeadMarkerCommandAndQuit) {
  EXPECT_EQ(generer_script_maxima({GetParam().command}, kWorkDir / "out.tex", kWorkDir),
            join_lines(GetParam().script));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneCommandScript,
    testing::Values(
        OneCommandCase{
            "Ordinary",
            "1/0",
            {kQuestionLine, kTexput, kDisplay2d, kLoadDraw,
             R"x(with_stdout("/tmp/orvik-wd/out.tex",)x",
             R"x(  print("---BLOCK---"), print("ID: 1"), print("CMD: 1/0"),)x",
             "  val : errcatch(1/0),",
             R"x(  if val = [] then print("RES: MATH_ERR") else (print("RES:"), tex(val[1], true)))x",
             "); quit();"}},
        OneCommandCase{
            "Graphics",
            "plot2d(sin(x), [x, 0, 1])",
            {kQuestionLine, kTexput, kDisplay2d, kLoadDraw,
             R"x(with_stdout("/tmp/orvik-wd/out.tex",)x",
             R"x(  print("---BLOCK---"), print("ID: 1"), print("CMD: plot2d(sin(x), [x, 0, 1])"),)x",
             R"x(  errcatch(plot2d(sin(x), [x, 0, 1], [png_file, "/tmp/orvik-wd/plot_1.png"] )), print("GFX: plot_1.png"))x",
             "); quit();"}}),
    [](const auto& info) { return param_name(info); });

struct CommandLinesCase {
  const char* name;
  std::string command;
  // The marker line's "CMD: " text as Maxima reads it back from the script, then the lines that
  // evaluate the command.
  std::string marker_text;
  std::vector<std::string> evaluation;
};

void PrintTo(const CommandLinesCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLines : public testing::TestWithParam<CommandLinesCase> {};

// Command 2 of two, so the lines keep the comma that only the last line loses.
TEST_P(CommandLines, MarkerAndEvaluation) {
  const std::vector<std::string> lines = script_lines({"x", GetParam().command, "y"});
  ASSERT_GT(lines.size(), 9 + GetParam().evaluation.size());
  EXPECT_EQ(lines[8], R"x(  print("---BLOCK---"), print("ID: 2"), print("CMD: )x" +
                          GetParam().marker_text + "\"),");
  const std::vector<std::string> evaluation(
      lines.begin() + 9, lines.begin() + 9 + static_cast<long>(GetParam().evaluation.size()));
  EXPECT_EQ(evaluation, GetParam().evaluation);
  EXPECT_EQ(lines[9 + GetParam().evaluation.size()],
            R"x(  print("---BLOCK---"), print("ID: 3"), print("CMD: y"),)x");
}

INSTANTIATE_TEST_SUITE_P(
    Graphics, CommandLines,
    testing::Values(
        CommandLinesCase{
            "Draw2dEveryCall",
            "draw2d(explicit(x,x,0,1)), draw2d(explicit(y,y,0,1))",
            "draw2d(explicit(x,x,0,1)), draw2d(explicit(y,y,0,1))",
            {R"x(  errcatch(draw2d(terminal=png, file_name="/tmp/orvik-wd/plot_2", explicit(x,x,0,1)), draw2d(terminal=png, file_name="/tmp/orvik-wd/plot_2", explicit(y,y,0,1))), print("GFX: plot_2.png"),)x"}},
        CommandLinesCase{
            "Draw3d",
            "draw3d(explicit(x*y,x,0,1,y,0,1))",
            "draw3d(explicit(x*y,x,0,1,y,0,1))",
            {R"x(  errcatch(draw3d(terminal=png, file_name="/tmp/orvik-wd/plot_2", explicit(x*y,x,0,1,y,0,1))), print("GFX: plot_2.png"),)x"}},
        CommandLinesCase{
            "Draw2dWinsOverPlot2d",
            "[plot2d(x,[x,0,1]), draw2d(explicit(x,x,0,1))]",
            "[plot2d(x,[x,0,1]), draw2d(explicit(x,x,0,1))]",
            {R"x(  errcatch([plot2d(x,[x,0,1]), draw2d(terminal=png, file_name="/tmp/orvik-wd/plot_2", explicit(x,x,0,1))]), print("GFX: plot_2.png"),)x"}},
        CommandLinesCase{
            "Draw2dWithBlankNotRewritten",
            "draw2d (explicit(x,x,0,1))",
            "draw2d (explicit(x,x,0,1))",
            {R"x(  errcatch(draw2d (explicit(x,x,0,1))), print("GFX: plot_2.png"),)x"}},
        CommandLinesCase{
            "Plot2dLastParenthesis",
            "plot2d(sin(x),[x,0,1])",
            "plot2d(sin(x),[x,0,1])",
            {R"x(  errcatch(plot2d(sin(x),[x,0,1], [png_file, "/tmp/orvik-wd/plot_2.png"] )), print("GFX: plot_2.png"),)x"}},
        CommandLinesCase{
            "Plot3d",
            "plot3d(x*y,[x,0,1],[y,0,1])",
            "plot3d(x*y,[x,0,1],[y,0,1])",
            {R"x(  errcatch(plot3d(x*y,[x,0,1],[y,0,1], [png_file, "/tmp/orvik-wd/plot_2.png"] )), print("GFX: plot_2.png"),)x"}},
        CommandLinesCase{"Plot2dNotEndingInParenthesis",
                         "? plot2d",
                         "? plot2d",
                         {R"x(  errcatch(? plot2d), print("GFX: plot_2.png"),)x"}},
        // "$" goes before the rewrite, so the picture option lands inside the call.
        CommandLinesCase{
            "Plot2dEndingInDollar",
            "plot2d(sin(x),[x,0,1])$",
            "plot2d(sin(x),[x,0,1])$",
            {R"x(  errcatch(plot2d(sin(x),[x,0,1], [png_file, "/tmp/orvik-wd/plot_2.png"] )), print("GFX: plot_2.png"),)x"}},
        CommandLinesCase{
            "Draw2dEndingInDollar",
            "draw2d(explicit(x,x,0,1))$",
            "draw2d(explicit(x,x,0,1))$",
            {R"x(  errcatch(draw2d(terminal=png, file_name="/tmp/orvik-wd/plot_2", explicit(x,x,0,1))), print("GFX: plot_2.png"),)x"}},
        // Names are compared with their case.
        CommandLinesCase{"UpperCaseIsOrdinary",
                         "PLOT2D(x)",
                         "PLOT2D(x)",
                         {"  val : errcatch(PLOT2D(x)),", kResultLine}}),
    [](const auto& info) { return param_name(info); });

INSTANTIATE_TEST_SUITE_P(
    Escaping, CommandLines,
    testing::Values(
        // The marker escapes backslashes, then quotes; errcatch gets the command as typed.
        CommandLinesCase{"EscapedQuoteInString",
                         R"x(s: "a\"b")x",
                         R"x(s: \"a\\\"b\")x",
                         {R"x(  val : errcatch(s: "a\"b"),)x", kResultLine}},
        CommandLinesCase{"BackslashInString",
                         R"x(t: "back\slash")x",
                         R"x(t: \"back\\slash\")x",
                         {R"x(  val : errcatch(t: "back\slash"),)x", kResultLine}},
        CommandLinesCase{
            "QuotedTitleInGraphics",
            R"x(draw2d(title="a b", explicit(x,x,0,1)))x",
            R"x(draw2d(title=\"a b\", explicit(x,x,0,1)))x",
            {R"x(  errcatch(draw2d(terminal=png, file_name="/tmp/orvik-wd/plot_2", title="a b", explicit(x,x,0,1))), print("GFX: plot_2.png"),)x"}}),
    [](const auto& info) { return param_name(info); });

INSTANTIATE_TEST_SUITE_P(
    Terminators, CommandLines,
    testing::Values(
        // errcatch gets the command less its trailing white space, ";" and "$"; the marker
        // keeps it as typed.
        CommandLinesCase{"Dollar",
                         "f(x) := x^2$",
                         "f(x) := x^2$",
                         {"  val : errcatch(f(x) := x^2),", kResultLine}},
        CommandLinesCase{
            "SemicolonBlank", "a: 1; ", "a: 1; ", {"  val : errcatch(a: 1),", kResultLine}},
        CommandLinesCase{"MixedRun",
                         "a: 1 $ ; $\xC2\xA0",
                         "a: 1 $ ; $\xC2\xA0",
                         {"  val : errcatch(a: 1),", kResultLine}},
        CommandLinesCase{"DollarInsideKept",
                         "s: \"$\"",
                         R"x(s: \"$\")x",
                         {R"x(  val : errcatch(s: "$"),)x", kResultLine}},
        CommandLinesCase{"EmptyCommand", "", "", {"  val : errcatch(),", kResultLine}}),
    [](const auto& info) { return param_name(info); });

TEST(BatchScript, PathsWithQuoteAndBackslashAreEscaped) {
  // A backslash is an ordinary character in a POSIX folder name.
  const fs::path dir = R"x(/tmp/a"b\c)x";
  const std::vector<std::string> lines =
      script_lines({"draw2d(explicit(x,x,0,1))", "plot2d(x,[x,0,1])"}, dir);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[4], R"x(with_stdout("/tmp/a\"b\\c/out.tex",)x");
  EXPECT_EQ(
      lines[6],
      R"x(  errcatch(draw2d(terminal=png, file_name="/tmp/a\"b\\c/plot_1", explicit(x,x,0,1))), print("GFX: plot_1.png"),)x");
  EXPECT_EQ(
      lines[8],
      R"x(  errcatch(plot2d(x,[x,0,1], [png_file, "/tmp/a\"b\\c/plot_2.png"] )), print("GFX: plot_2.png"))x");
}

TEST(BatchScript, TexPathIsMadeAbsolute) {
  const std::vector<std::string> lines =
      split_at_lf(generer_script_maxima({"x"}, "out.tex", kWorkDir));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[4], "with_stdout(\"" + (fs::current_path() / "out.tex").string() + "\",");
}

TEST(BatchScript, NumbersPastNineNameTheirPictures) {
  std::vector<std::string> cmds(9, "x");
  cmds.emplace_back("draw2d(explicit(x,x,0,1))");
  const std::vector<std::string> lines = script_lines(cmds);
  ASSERT_EQ(lines.size(), 5u + 9 * 3 + 2 + 1);
  EXPECT_EQ(
      lines[32],
      R"x(  print("---BLOCK---"), print("ID: 10"), print("CMD: draw2d(explicit(x,x,0,1))"),)x");
  EXPECT_EQ(
      lines[33],
      R"x(  errcatch(draw2d(terminal=png, file_name="/tmp/orvik-wd/plot_10", explicit(x,x,0,1))), print("GFX: plot_10.png"))x");
}

}  // namespace
}  // namespace orvik
