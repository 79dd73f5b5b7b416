// Turning the blocks of a block stream into the LaTeX document. Results are the TeX form between
// "$$" on one or more lines, as the reader hands them on.
#include "core/tex_document.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/unicode_text.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

std::string param_name(const auto& info) {
  return info.param.name;
}

constexpr std::string_view kPreamble = R"(\documentclass[FONTSIZE]{article}
\usepackage[utf8]{inputenc}
\usepackage[T1]{fontenc}
\usepackage{amsmath,amsfonts,amssymb,mathtools}
\usepackage{graphicx}
\usepackage[left=1.5cm, right=1.5cm, top=1.5cm, bottom=2cm]{geometry}
\usepackage[english]{babel}
\usepackage{fancyhdr}
\usepackage{lastpage}
\usepackage[useregional]{datetime2}
\usepackage{listings}
\usepackage{xcolor}

% Configuration for commands (with automatic line wrapping)
\lstdefinestyle{commandstyle}{
    basicstyle=\ttfamily\small,
    breaklines=true,
    breakatwhitespace=false,
    columns=flexible,
    keepspaces=true,
    showstringspaces=false,
    frame=none,
    xleftmargin=0pt,
    xrightmargin=0pt
}

% Configuration to allow line breaks in mathematical formulas
\allowdisplaybreaks

\pagestyle{fancy}
\lhead{} \chead{} \rhead{}
\cfoot{ }
\rfoot{page \thepage}
\lfoot{Generated on \DTMnow}
\renewcommand{\headrulewidth}{0.0pt}
\renewcommand{\footrulewidth}{0.5pt}
\title{Maxima Results to LaTeX/PDF (Orvik)}
\author{Generated automatically}
\begin{document}
\noindent\fbox{\begin{minipage}{\textwidth}\centering\LARGE\scshape Maxima LaTeX-PDF Generation\end{minipage}}
)";

constexpr std::string_view kEnd = "\\end{document}";

std::string preamble(std::string_view font_size) {
  std::string text(kPreamble);
  text.replace(text.find("FONTSIZE"), 8, font_size);
  return text;
}

std::string join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// A block stream: the lines, each ended by a line feed.
std::string stream(const std::vector<std::string>& lines) {
  return join(lines, "\n") + "\n";
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The body lines of the document for `blocks`, after checking the preamble and the end.
std::vector<std::string> body_of(const std::vector<Block>& blocks, double scale,
                                 bool show_messages = false) {
  const std::string document =
      assemble_document(blocks, DocumentOptions{"12pt", scale, show_messages});
  const std::string head = preamble("12pt");
  if (!document.starts_with(head) || !document.ends_with(kEnd)) {
    ADD_FAILURE() << "not preamble + body + end:\n" << document;
    return {};
  }
  const std::string body =
      document.substr(head.size(), document.size() - head.size() - kEnd.size());
  std::vector<std::string> lines;
  if (body.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t lf = body.find('\n'); lf != std::string::npos; lf = body.find('\n', start)) {
    lines.push_back(body.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(body.substr(start));
  return lines;
}

// The section title and command listing of one block.
std::vector<std::string> section(int n, const std::string& command) {
  return {"\\subsection*{Calculation " + std::to_string(n) + "}",
          "\\textbf{Command :}",
          "\\begin{lstlisting}[style=commandstyle]",
          command,
          "\\end{lstlisting}",
          "\\medskip"};
}

std::vector<std::string> result(const std::string& math) {
  return {"\\textbf{Result :}", "\\begin{flushleft}", "$\\displaystyle " + math + "$",
          "\\end{flushleft}"};
}

// A block whose command `command` succeeded with the TeX form `tex`.
Block ok(std::size_t n, const std::string& command, std::vector<std::string> tex) {
  Block block;
  block.number = n;
  block.command = command;
  block.line = n;
  // The reader hands on the result's lines trimmed.
  for (const std::string& line : tex) block.result.emplace_back(trim(line));
  block.complete = true;
  return block;
}

Block failed(std::size_t n, const std::string& command, std::vector<std::string> message) {
  Block block = ok(n, command, {});
  block.failure = Block::Failure::Error;
  block.message = std::move(message);
  return block;
}

Block drawing(std::size_t n, const std::string& command) {
  Block block = ok(n, command, {});
  block.pictures.push_back("plot_" + std::to_string(n) + ".png");
  return block;
}

std::string list_display(const std::string& inside) {
  return "$$\\left[ " + inside + " \\right] $$";
}

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// --- the worked example, through the file --------------------------------------------------

const std::vector<Command> kDefaultCommands = {
    {"expand((a+b)^4)", 1},
    {"solve(x^2 - 5*x + 6 = 0, x)", 2},
    {"draw2d(color=blue, explicit(sin(x), x, 0, 10))", 3},
};

class TexFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvik-tex-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tex_ = dir_ / "out.tex";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(tex_, std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(tex_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
  fs::path tex_;
};

TEST_F(TexFile, DefaultCommands) {
  write(stream({
      "T BLOCK 1",
      "T RESULT",
      R"x($$b^4+4\,a\,b^3+6\,a^2\,b^2+4\,a^3\,b+a^4$$)x",
      "T END 1",
      "T BLOCK 2",
      "T RESULT",
      R"x($$\left[ x=3 , x=2 \right] $$)x",
      "T END 2",
      "T BLOCK 3",
      "T PICTURE plot_3.png",
      "T END 3",
  }));
  std::string error;
  const auto blocks = finaliser_tex(tex_, "T", kDefaultCommands, {"11pt", 0.5}, error);
  ASSERT_TRUE(blocks) << error;
  EXPECT_EQ(blocks->size(), 3u);
  const std::vector<std::string> body = {
      R"x(\subsection*{Calculation 1})x",
      R"x(\textbf{Command :})x",
      R"x(\begin{lstlisting}[style=commandstyle])x",
      R"x(expand((a+b)^4))x",
      R"x(\end{lstlisting})x",
      R"x(\medskip)x",
      R"x(\textbf{Result :})x",
      R"x(\begin{flushleft})x",
      R"x($\displaystyle b^4+4\,a\,b^3+6\,a^2\,b^2+4\,a^3\,b+a^4$)x",
      R"x(\end{flushleft})x",
      R"x(\subsection*{Calculation 2})x",
      R"x(\textbf{Command :})x",
      R"x(\begin{lstlisting}[style=commandstyle])x",
      R"x(solve(x^2 - 5*x + 6 = 0, x))x",
      R"x(\end{lstlisting})x",
      R"x(\medskip)x",
      R"x(\textbf{Result :})x",
      R"x(\begin{flushleft})x",
      R"x($\displaystyle \left[ x=3 , x=2 \right] $)x",
      R"x(\end{flushleft})x",
      R"x(\subsection*{Calculation 3})x",
      R"x(\textbf{Command :})x",
      R"x(\begin{lstlisting}[style=commandstyle])x",
      R"x(draw2d(color=blue, explicit(sin(x), x, 0, 10)))x",
      R"x(\end{lstlisting})x",
      R"x(\medskip)x",
      R"x(\begin{center}\includegraphics[width=0.5\textwidth]{plot_3.png}\end{center})x",
  };
  EXPECT_EQ(read(), preamble("11pt") + join(body, "\n") + "\\end{document}");
}

TEST_F(TexFile, EmptyStreamGivesPreambleThenEnd) {
  write("");
  std::string error;
  ASSERT_TRUE(finaliser_tex(tex_, "T", kDefaultCommands, {"10pt", 0.5}, error)) << error;
  EXPECT_EQ(read(), preamble("10pt") + "\\end{document}");
}

TEST_F(TexFile, MissingFileGivesFalseAndCreatesNothing) {
  std::string error;
  EXPECT_FALSE(finaliser_tex(tex_, "T", kDefaultCommands, {"12pt", 0.5}, error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TexFile, InvalidUtf8IsNamedAndLeavesTheFile) {
  // A Latin-1 "é" in a printed line.
  const std::string latin1 = stream({"T BLOCK 1", "caf\xE9", "T RESULT", "$$x$$", "T END 1"});
  write(latin1);
  std::string error;
  EXPECT_FALSE(finaliser_tex(tex_, "T", kDefaultCommands, {"12pt", 0.5}, error));
  EXPECT_NE(error.find(tex_.string()), std::string::npos) << error;
  EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
  EXPECT_EQ(read(), latin1);
}

// --- the block stream reader and the rendering of results ----------------------------------

struct BodyCase {
  const char* name;
  std::vector<Block> blocks;
  std::vector<std::string> body;
  double scale = 0.5;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class BlockStream : public testing::TestWithParam<BodyCase> {};

TEST_P(BlockStream, Body) {
  EXPECT_EQ(body_of(GetParam().blocks, GetParam().scale), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockStream,
    testing::Values(
        // A failed command keeps its listing and gets no result, nor a word of its message.
        BodyCase{"FailureHasNoResult",
                 {failed(1, "1/0", {"expt: undefined: 0 to a negative exponent."}),
                  ok(2, "x", {"$$x$$"})},
                 concat({section(1, "1/0"), section(2, "x"), result("x")})},
        BodyCase{"PrintedLinesLeaveNoTrace",
                 {[] {
                   Block b = ok(1, "f(1)", {"$$1$$"});
                   b.printed = {"warning: f is slow"};
                   return b;
                 }()},
                 concat({section(1, "f(1)"), result("1")})},
        // The command is listed as typed, marker-like text and all.
        BodyCase{"CommandWithMarkerText",
                 {ok(1, "s: \"CMD: x\"; ID: 5", {"$$x$$"})},
                 concat({section(1, "s: \"CMD: x\"; ID: 5"), result("x")})},
        BodyCase{"NoResultNotRendered",
                 {ok(1, "/* a note */", {}), drawing(2, "draw2d(explicit(x,x,0,1))")},
                 concat({section(1, "/* a note */"),
                         section(2, "draw2d(explicit(x,x,0,1))"),
                         {"\\begin{center}\\includegraphics[width=0.5\\textwidth]{plot_2.png}"
                          "\\end{center}"}})},
        BodyCase{"PictureAtScaleOne",
                 {drawing(1, "plot2d(x,[x,0,1])")},
                 concat({section(1, "plot2d(x,[x,0,1])"),
                         {"\\begin{center}\\includegraphics[width=1.0\\textwidth]{plot_1.png}"
                          "\\end{center}"}}),
                 1.0},
        BodyCase{"PictureAtScaleThreeTenthsComputed",
                 {drawing(1, "plot2d(x,[x,0,1])")},
                 concat({section(1, "plot2d(x,[x,0,1])"),
                         {"\\begin{center}\\includegraphics[width=0.30000000000000004\\textwidth]{"
                          "plot_1.png}\\end{center}"}}),
                 0.1 * 3}),
    [](const auto& info) { return param_name(info); });

TEST(Messages, PrintedLinesBeforeTheResultAndTheFailureFramed) {
  Block printing = ok(1, "print(\"hi\"), 2", {"$$2$$"});
  printing.printed = {"hi", "\\end{lstlisting} forged"};
  const std::vector<std::string> body =
      body_of({printing, failed(2, "1/0", {"expt: undefined: 0 to a negative exponent."}),
               failed(3, "f(", {})},
              0.5, true);
  EXPECT_EQ(body, concat({section(1, "print(\"hi\"), 2"),
                          {"\\begin{lstlisting}[style=commandstyle, "
                           "basicstyle=\\ttfamily\\footnotesize]",
                           "hi", "\\end {lstlisting} forged", "\\end{lstlisting}"},
                          result("2"),
                          section(2, "1/0"),
                          {"\\begin{lstlisting}[style=commandstyle, frame=single]",
                           "expt: undefined: 0 to a negative exponent.", "\\end{lstlisting}"},
                          section(3, "f("),
                          {"\\begin{lstlisting}[style=commandstyle, frame=single]",
                           "Maxima reported an error.", "\\end{lstlisting}"}}));
}

INSTANTIATE_TEST_SUITE_P(
    ShortResults, BlockStream,
    testing::Values(
        BodyCase{"MultiLineJoinedWithOneBlank",
                 {ok(1, "x", {R"x($$\frac{a}{b})x", R"x(   +c$$ )x"})},
                 concat({section(1, "x"), result(R"x(\frac{a}{b} +c)x")})},
        // 120 characters or fewer: the short form, with "\left" kept.
        BodyCase{"ListOfExactly120Characters",
                 {ok(1, "x", {list_display(repeat("a", 100))})},
                 concat({section(1, "x"),
                         result(R"x(\left[ )x" + repeat("a", 100) + R"x( \right] )x")})},
        BodyCase{"ListOf120CharactersInMoreBytes",
                 {ok(1, "x", {list_display(repeat("\xC3\xA9", 100))})},
                 concat({section(1, "x"),
                         result(R"x(\left[ )x" + repeat("\xC3\xA9", 100) + R"x( \right] )x")})},
        BodyCase{"ListOf121Characters",
                 {ok(1, "x", {list_display(repeat("a", 101))})},
                 concat({section(1, "x"), result("[ " + repeat("a", 101) + " ]")})},
        BodyCase{"LongWithoutLeadingDollars",
                 {ok(1, "x", {list_display(repeat("a", 120)).substr(2)})},
                 concat({section(1, "x"),
                         result(R"x(\left[ )x" + repeat("a", 120) + R"x( \right] )x")})},
        BodyCase{"LongWithoutTrailingDollars",
                 {ok(1, "x", {"$$\\left[ " + repeat("a", 120) + " \\right] $"})},
                 concat({section(1, "x"),
                         result(R"x(\left[ )x" + repeat("a", 120) + R"x( \right] )x")})}),
    [](const auto& info) { return param_name(info); });

INSTANTIATE_TEST_SUITE_P(
    LongResults, BlockStream,
    testing::Values(
        BodyCase{
            "ListOfTenPieces",
            {ok(1, "makelist(i^2/(i+1),i,1,10)",
                {R"x($$\left[ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5)x",
                 R"x( }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9)x",
                 R"x( }} , {{81}\over{10}} , {{100}\over{11}} \right] $$)x"})},
            concat(
                {section(1, "makelist(i^2/(i+1),i,1,10)"),
                 result(
                     R"x([ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5 }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9 }} , {{81}\over{10}} , {{100}\over{11}} ])x")})},
        BodyCase{
            "ListOfElevenPieces",
            {ok(1, "makelist(i^2/(i+1),i,1,11)",
                {R"x($$\left[ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5)x",
                 R"x( }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9)x",
                 R"x( }} , {{81}\over{10}} , {{100}\over{11}} , {{121}\over{12}} \right] $$)x"})},
            concat(
                {section(1, "makelist(i^2/(i+1),i,1,11)"),
                 {R"x(\textbf{Result :})x", R"x(\begin{flushleft})x",
                  R"x($\displaystyle \begin{aligned})x",
                  R"x(&[ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5 }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9 }} , {{81}\over{10}} , {{100}\over{11}} , \\)x",
                  R"x(&{{121}\over{12}} ])x", R"x(\end{aligned}$)x", R"x(\end{flushleft})x"}})},
        BodyCase{
            "ListOfTwentyThreePieces",
            {ok(1, "makelist(i^2/(i+1),i,1,23)",
                {R"x($$\left[ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5)x",
                 R"x( }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9)x",
                 R"x( }} , {{81}\over{10}} , {{100}\over{11}} , {{121}\over{12}} , {{144)x",
                 R"x( }\over{13}} , {{169}\over{14}} , {{196}\over{15}} , {{225}\over{16}})x",
                 R"x(  , {{256}\over{17}} , {{289}\over{18}} , {{324}\over{19}} , {{361)x",
                 R"x( }\over{20}} , {{400}\over{21}} , {{441}\over{22}} , {{484}\over{23}})x",
                 R"x(  , {{529}\over{24}} \right] $$)x"})},
            concat(
                {section(1, "makelist(i^2/(i+1),i,1,23)"),
                 {R"x(\textbf{Result :})x", R"x(\begin{flushleft})x",
                  R"x($\displaystyle \begin{aligned})x",
                  R"x(&[ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5 }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9 }} , {{81}\over{10}} , {{100}\over{11}} , \\)x",
                  R"x(&{{121}\over{12}} , {{144 }\over{13}} , {{169}\over{14}} , {{196}\over{15}} , {{225}\over{16}} , {{256}\over{17}} , {{289}\over{18}} , {{324}\over{19}} , {{361 }\over{20}} , {{400}\over{21}} , \\)x",
                  R"x(&{{441}\over{22}} , {{484}\over{23}} , {{529}\over{24}} ])x",
                  R"x(\end{aligned}$)x", R"x(\end{flushleft})x"}})},
        // Long, but not a list: every "\left" and "\right" stays.
        BodyCase{
            "ProductKeepsLeftRight",
            {ok(1, "factor(x^30-1)",
                {R"x($$\left(x-1\right)\,\left(x+1\right)\,\left(x^2-x+1\right)\,\left(x^2)x",
                 R"x( +x+1\right)\,\left(x^4-x^3+x^2-x+1\right)\,\left(x^4+x^3+x^2+x+1)x",
                 R"x( \right)\,\left(x^8-x^7+x^5-x^4+x^3-x+1\right)\,\left(x^8+x^7-x^5-x^4)x",
                 R"x( -x^3+x+1\right)$$)x"})},
            concat(
                {section(1, "factor(x^30-1)"),
                 result(
                     R"x(\left(x-1\right)\,\left(x+1\right)\,\left(x^2-x+1\right)\,\left(x^2 +x+1\right)\,\left(x^4-x^3+x^2-x+1\right)\,\left(x^4+x^3+x^2+x+1 \right)\,\left(x^8-x^7+x^5-x^4+x^3-x+1\right)\,\left(x^8+x^7-x^5-x^4 -x^3+x+1\right))x")})},
        BodyCase{"OpenBracketWithoutCloseBracketKeepsLeftRight",
                 {ok(1, "x",
                     {R"x($$\left[ 0 , 1 \right) \cup \left[ 2 , )x" + repeat("a", 100) +
                      R"x( \right) $$)x"})},
                 concat({section(1, "x"), result(R"x(\left[ 0 , 1 \right) \cup \left[ 2 , )x" +
                                                 repeat("a", 100) + R"x( \right))x")})}),
    [](const auto& info) { return param_name(info); });

// --- the picture scale -----------------------------------------------------------------------

struct ScaleCase {
  const char* name;
  double value;
  const char* text;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
  *os << c.name;
}

class PictureScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(PictureScale, ShortestDecimal) {
  EXPECT_EQ(shortest_decimal(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureScale,
    testing::Values(ScaleCase{"Half", 0.5, "0.5"}, ScaleCase{"One", 1.0, "1.0"},
                    ScaleCase{"OneTenth", 0.1, "0.1"}, ScaleCase{"ThreeTenths", 0.3, "0.3"},
                    ScaleCase{"ThreeTimesOneTenth", 0.1 * 3, "0.30000000000000004"},
                    ScaleCase{"SevenTenths", 0.7, "0.7"}),
    [](const auto& info) { return param_name(info); });

TEST(PictureScale, RejectsNotANumberAndInfinity) {
  EXPECT_THROW(shortest_decimal(std::nan("")), std::invalid_argument);
  EXPECT_THROW(shortest_decimal(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

}  // namespace
}  // namespace orvik
