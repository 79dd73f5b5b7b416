// Turning the blocks of a block stream into the LaTeX document. Results are the TeX form between
// "$$" on one or more lines, as the reader hands them on.
#include "core/tex_document.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/markdown.h"
#include "core/tex_text.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

std::string param_name(const auto& info) {
  return info.param.name;
}

constexpr std::string_view kPreamble = R"(\documentclass[FONTSIZE]{article}
\usepackage[utf8]{inputenc}
% T1, with Cyrillic (T2A) and Greek (LGR) where they are installed
\def\orvikencodings{T1}
\IfFileExists{t2aenc.def}{\edef\orvikencodings{T2A,\orvikencodings}}{}
\IfFileExists{lgrenc.def}{\edef\orvikencodings{LGR,\orvikencodings}}{}
\edef\orvikfontenc{\noexpand\usepackage[\orvikencodings]{fontenc}}\orvikfontenc
\usepackage{amsmath,amsfonts,amssymb,mathtools}
\usepackage{graphicx}
\usepackage[left=1.5cm, right=1.5cm, top=1.5cm, bottom=2cm]{geometry}
\usepackage[english]{babel}
\usepackage{fancyhdr}
\usepackage{lastpage}
\usepackage{listings}
\usepackage{upquote}
\usepackage{xcolor}
\usepackage{needspace}
% The PDF's information, and links without boxes; hyperref leaves LaTeX's sections alone and the
% outline is written with pdfTeX's primitives (either way would cost a millisecond a calculation)
\usepackage[hidelinks,bookmarks=false,implicit=false]{hyperref}

% Configuration for commands (with automatic line wrapping)
\lstdefinestyle{commandstyle}{
    basicstyle=\ttfamily\small,
    breaklines=true,
    breakatwhitespace=false,
    columns=flexible,
    keepspaces=true,
    showstringspaces=false,
    upquote=true,
    frame=none,
    xleftmargin=0pt,
    xrightmargin=0pt
}
% (set once here: keys given to each listing cost TeX a few milliseconds apiece)
\lstset{style=commandstyle}

% Configuration to allow line breaks in mathematical formulas
\allowdisplaybreaks

% What cannot break across lines is scaled down to the line's width
\setcounter{MaxMatrixCols}{1000}
\newsavebox{\orvikbox}
\newcommand{\orvikscalebox}[1]{\ifdim\wd\orvikbox>#1\resizebox{#1}{!}{\usebox{\orvikbox}}\else\usebox{\orvikbox}\fi}
% (a part of a line leaves room for what follows it up to the next place to break)
\newcommand{\orvikfit}[1]{\sbox{\orvikbox}{$\displaystyle #1$}\orvikscalebox{\dimexpr\linewidth-2em\relax}}
\newenvironment{orvikfitbox}{\begin{lrbox}{\orvikbox}}{\end{lrbox}\orvikscalebox{\linewidth}}

% The log's marks carry the run's own mark (\orvikmark, set below), which no text of the
% report can know
\newcommand{\orviklog}[1]{\typeout{Orvik\orvikmark: #1}}
% A character the fonts lack shows its code, and the log names it
\newcommand{\orvikmissing}[1]{\orviklog{missing character U+#1}\fbox{\ttfamily\scriptsize U+#1}}
\newcommand{\orvikcyrillicfont}[2]{{\fontencoding{T2A}\selectfont #1}}
\newcommand{\orvikcyrillicmissing}[2]{\orvikmissing{#2}}
\IfFileExists{t2aenc.def}{\let\orvikcyrillic\orvikcyrillicfont}{\let\orvikcyrillic\orvikcyrillicmissing}
\newcommand{\orvikgreekfont}[2]{{\fontencoding{LGR}\selectfont #1}}
\IfFileExists{lgrenc.def}{\let\orvikgreek\orvikgreekfont}{\let\orvikgreek\orvikcyrillicmissing}
% A letter of a Greek word is set in the Greek font too; alone, or with no Greek font, it is
% the math letter
\newcommand{\orvikgreekmath}[2]{\ensuremath{#2}}
\IfFileExists{lgrenc.def}{\let\orvikgreekletter\orvikgreekfont}{\let\orvikgreekletter\orvikgreekmath}

% Each calculation is marked in the log, and its heading starts a page with room for its
% first lines or its picture
\newlength{\orvikneed}
\newcommand{\orvikcalculation}[1]{\orviklog{calculation #1}\needspace{10\baselineskip}\orvikdestination{#1}}
\newcommand{\orvikpicturecalculation}[3]{\orviklog{calculation #1}\settoheight{\orvikneed}{\includegraphics[width=#2\textwidth]{#3}}\needspace{\dimexpr\orvikneed+8\baselineskip\relax}\orvikdestination{#1}}
% The places the outline goes to: each calculation, and each heading of the text
\newcommand{\orvikdestination}[1]{\pdfdest name{orvik.calculation.#1} xyz\relax}
\newcommand{\orvikanchor}[1]{\smash{\raisebox{\baselineskip}{\pdfdest name{#1} xyz}}}

% What stands above this line can be precompiled; the run's mark and the date are set at each
% run
\csname endofdump\endcsname
\def\orvikmark{}
\usepackage[useregional]{datetime2}
\pagestyle{fancy}
\lhead{} \chead{} \rhead{}
\cfoot{ }
\rfoot{page \thepage}
\lfoot{Generated on \DTMnow}
\renewcommand{\headrulewidth}{0.0pt}
\renewcommand{\footrulewidth}{0.5pt}
\title{Maxima Results to LaTeX/PDF (Orvik)}
\author{Generated automatically}
\hypersetup{pdftitle={Maxima LaTeX-PDF Generation},pdflang={en},pdfcreator={Orvik )" ORVIK_PROGRAM_VERSION R"(}}
\begin{document}
\noindent\fbox{\begin{minipage}{\dimexpr\textwidth-2\fboxsep-2\fboxrule\relax}\centering\LARGE\scshape Maxima LaTeX-PDF Generation\end{minipage}}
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
  DocumentOptions options;
  options.font_size = "12pt";
  options.img_scale = scale;
  options.show_messages = show_messages;
  const std::string document = assemble_document(blocks, options);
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
  // (the outline at the end is checked on its own)
  while (!lines.empty() && lines.back().starts_with("\\pdfoutline ")) lines.pop_back();
  return lines;
}

// The outline's line for `destination` with `children` under it and `text` (of the first plane).
std::string outline_line(const std::string& destination, int children, const std::string& text) {
  std::string hex;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    char unit[9];
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(d.code));
    hex += unit;
    i += d.length;
  }
  return "\\pdfoutline goto name{" + destination + "} count " + std::to_string(children) +
         " {<FEFF" + hex + ">}";
}

std::vector<std::string> section(int n, const std::string& command);

// The section title and command listing of one block that shows a picture at `scale`.
std::vector<std::string> picture_section(int n, const std::string& command,
                                         const std::string& scale) {
  std::vector<std::string> lines = section(n, command);
  lines[0] = "\\orvikpicturecalculation{" + std::to_string(n) + "}{" + scale + "}{plot_" +
             std::to_string(n) + ".png}";
  return lines;
}

// The section title and command listing of one block.
std::vector<std::string> section(int n, const std::string& command) {
  return {"\\orvikcalculation{" + std::to_string(n) + "}",
          "\\subsection*{Calculation " + std::to_string(n) + "}",
          "\\textbf{Command :}",
          "\\begin{lstlisting}",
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
  // The reader hands on the result's lines trimmed, without blank ones.
  for (const std::string& line : tex) {
    if (!trim(line).empty()) block.result.emplace_back(trim(line));
  }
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

// `n` digits, and the same with a break allowed between any two of them.
std::string digits(std::size_t n) {
  return repeat("1234567890", 10).substr(0, n);
}
std::string broken_digits(std::size_t n) {
  std::string text;
  for (char c : digits(n))
    text += text.empty() ? std::string(1, c) : "\\allowbreak " + std::string(1, c);
  return text;
}

// The usual options with the font size `size`.
DocumentOptions font(const std::string& size) {
  DocumentOptions options;
  options.font_size = size;
  return options;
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
    blocks_ = dir_ / "blocks.txt";
    tex_ = dir_ / "out.tex";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(blocks_, std::ios::binary) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string read() { return read(tex_); }

  fs::path dir_;
  fs::path blocks_;  // the block stream Maxima writes
  fs::path tex_;     // the document
};

TEST_F(TexFile, DefaultCommands) {
  const std::string blocks_text = stream({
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
  });
  write(blocks_text);
  const auto blocks = finaliser_tex(blocks_, tex_, "T", kDefaultCommands, font("11pt"));
  ASSERT_TRUE(blocks) << blocks.error();
  EXPECT_EQ(blocks->size(), 3u);
  const std::vector<std::string> body = {
      R"x(\orvikcalculation{1})x",
      R"x(\subsection*{Calculation 1})x",
      R"x(\textbf{Command :})x",
      R"x(\begin{lstlisting})x",
      R"x(expand((a+b)^4))x",
      R"x(\end{lstlisting})x",
      R"x(\medskip)x",
      R"x(\textbf{Result :})x",
      R"x(\begin{flushleft})x",
      R"x($\displaystyle b^4+4\,a\,b^3+6\,a^2\,b^2+4\,a^3\,b+a^4$)x",
      R"x(\end{flushleft})x",
      R"x(\orvikcalculation{2})x",
      R"x(\subsection*{Calculation 2})x",
      R"x(\textbf{Command :})x",
      R"x(\begin{lstlisting})x",
      R"x(solve(x^2 - 5*x + 6 = 0, x))x",
      R"x(\end{lstlisting})x",
      R"x(\medskip)x",
      R"x(\textbf{Result :})x",
      R"x(\begin{flushleft})x",
      R"x($\displaystyle \left[ x=3 , x=2 \right] $)x",
      R"x(\end{flushleft})x",
      R"x(\orvikpicturecalculation{3}{0.5}{plot_3.png})x",
      R"x(\subsection*{Calculation 3})x",
      R"x(\textbf{Command :})x",
      R"x(\begin{lstlisting})x",
      R"x(draw2d(color=blue, explicit(sin(x), x, 0, 10)))x",
      R"x(\end{lstlisting})x",
      R"x(\medskip)x",
      R"x(\begin{center}\includegraphics[width=0.5\textwidth]{plot_3.png}\end{center})x",
      // each command's first 40 characters in the outline
      outline_line("orvik.calculation.1", 0, "Calculation 1: expand((a+b)^4)"),
      outline_line("orvik.calculation.2", 0, "Calculation 2: solve(x^2 - 5*x + 6 = 0, x)"),
      outline_line("orvik.calculation.3", 0,
                   "Calculation 3: draw2d(color=blue, explicit(sin(x), x, 0…"),
  };
  EXPECT_EQ(read(), preamble("11pt") + join(body, "\n") + "\\end{document}");
  EXPECT_EQ(read(blocks_), blocks_text);  // the block stream stays as Maxima wrote it
}

TEST_F(TexFile, EmptyStreamGivesPreambleThenEnd) {
  write("");
  const auto blocks = finaliser_tex(blocks_, tex_, "T", kDefaultCommands, font("10pt"));
  ASSERT_TRUE(blocks) << blocks.error();
  EXPECT_EQ(read(), preamble("10pt") + "\\end{document}");
}

TEST_F(TexFile, MissingFileIsNamedAndCreatesNothing) {
  const auto blocks = finaliser_tex(blocks_, tex_, "T", kDefaultCommands, font("12pt"));
  EXPECT_FALSE(blocks);
  EXPECT_EQ(blocks.error(), "cannot read " + blocks_.string() + ": No such file or directory");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TexFile, InvalidUtf8IsNamedAndLeavesTheFile) {
  // A Latin-1 "é" in a printed line.
  const std::string latin1 = stream({"T BLOCK 1", "caf\xE9", "T RESULT", "$$x$$", "T END 1"});
  write(latin1);
  const auto blocks = finaliser_tex(blocks_, tex_, "T", kDefaultCommands, font("12pt"));
  EXPECT_FALSE(blocks);
  EXPECT_NE(blocks.error().find(blocks_.string()), std::string::npos) << blocks.error();
  EXPECT_NE(blocks.error().find("UTF-8"), std::string::npos) << blocks.error();
  EXPECT_EQ(read(blocks_), latin1);
  EXPECT_FALSE(fs::exists(tex_));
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
        // A failed or questioning command keeps its listing and gets no result, but a framed
        // note of its message (all its lines in one; a question's first line).
        BodyCase{"FailureIsNoted",
                 {failed(1, "1/0", {"expt: undefined: 0 to a negative exponent.", "more"}),
                  ok(2, "x", {"$$x$$"}),
                  [] {
                    Block b = failed(3, "integrate(x^n, x)", {"Maxima asked: Is n equal to -1?"});
                    b.failure = Block::Failure::Question;
                    return b;
                  }()},
                 concat({section(1, "1/0"),
                         {"\\begin{lstlisting}[frame=single]",
                          "Error: expt: undefined: 0 to a negative exponent. more",
                          "\\end{lstlisting}"},
                         section(2, "x"),
                         result("x"),
                         section(3, "integrate(x^n, x)"),
                         {"\\begin{lstlisting}[frame=single]", "Maxima asked: Is n equal to -1?",
                          "\\end{lstlisting}"}})},
        // The results of several statements, in order: TeX, a string, a one-line form; and a
        // calculation that TeX rejected shows its one-line form.
        BodyCase{"SeveralResults",
                 {[] {
                   Block b = ok(1, "x; \"s\"; y", {"$$y$$"});
                   b.earlier_results = {{{"$$x$$"}, false, false, {"x"}},
                                        {{"s"}, true, false, {}},
                                        {{"[[...]]"}, false, true, {}}};
                   return b;
                 }()},
                 concat({section(1, "x; \"s\"; y"),
                         result("x"),
                         {"\\textbf{Result :}", "\\begin{flushleft}", "s", "\\end{flushleft}",
                          "\\textbf{Result :}",
                          "\\par{\\small\\itshape (shown in Maxima\\textquotesingle{}s one-line "
                          "form: it cannot be typeset)}",
                          "\\begin{lstlisting}", "[[...]]", "\\end{lstlisting}"},
                         result("y")})},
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
                         picture_section(2, "draw2d(explicit(x,x,0,1))", "0.5"),
                         {"\\begin{center}\\includegraphics[width=0.5\\textwidth]{plot_2.png}"
                          "\\end{center}"}})},
        BodyCase{"PictureAtScaleOne",
                 {drawing(1, "plot2d(x,[x,0,1])")},
                 concat({picture_section(1, "plot2d(x,[x,0,1])", "1.0"),
                         {"\\begin{center}\\includegraphics[width=1.0\\textwidth]{plot_1.png}"
                          "\\end{center}"}}),
                 1.0},
        BodyCase{"PictureAtScaleThreeTenthsComputed",
                 {drawing(1, "plot2d(x,[x,0,1])")},
                 concat({picture_section(1, "plot2d(x,[x,0,1])", "0.30000000000000004"),
                         {"\\begin{center}\\includegraphics[width=0.30000000000000004\\textwidth]{"
                          "plot_1.png}\\end{center}"}}),
                 0.1 * 3}),
    [](const auto& info) { return param_name(info); });

// A string result is text: its TeX specials print as typed and never reach TeX as commands.
TEST(StringResult, PrintsAsTypedAndRunsNothing) {
  Block string = ok(1, "s", {"$\\input{/etc/passwd}$ 50% & #"});
  string.text_result = true;
  const std::vector<std::string> body = body_of({string}, 0.5, false);
  EXPECT_EQ(body, concat({section(1, "s"),
                          {"\\textbf{Result :}", "\\begin{flushleft}",
                           tex_text("$\\input{/etc/passwd}$ 50% & #"), "\\end{flushleft}"}}));
  EXPECT_EQ(body[body.size() - 2].find("\\input"), std::string::npos);
}

// What the command's printing calls wrote stands before its result in any case; Maxima's own
// lines join it, in the order they came, only on request.
TEST(Messages, OutputAlwaysMaximasOwnLinesOnRequest) {
  Block printing = ok(1, "rat(0.5), print(x)", {"$$x$$"});
  printing.printed = {"rat: replaced 0.5 by 1/2 = 0.5", "x"};
  printing.output = {"x"};
  Block quiet = ok(2, "rat(0.5)", {"$$1/2$$"});
  quiet.printed = {"rat: replaced 0.5 by 1/2 = 0.5"};
  const std::string listing = "\\begin{lstlisting}[basicstyle=\\ttfamily\\footnotesize]";
  EXPECT_EQ(body_of({printing, quiet}, 0.5, false),
            concat({section(1, "rat(0.5), print(x)"), {listing, "x", "\\end{lstlisting}"},
                    result("x"), section(2, "rat(0.5)"), result("1/2")}));
  EXPECT_EQ(body_of({printing, quiet}, 0.5, true),
            concat({section(1, "rat(0.5), print(x)"),
                    {listing, "rat: replaced 0.5 by 1/2 = 0.5", "x", "\\end{lstlisting}"},
                    result("x"), section(2, "rat(0.5)"),
                    {listing, "rat: replaced 0.5 by 1/2 = 0.5", "\\end{lstlisting}"},
                    result("1/2")}));
}

// What a command printed is listed as a command is: a Greek word whole in the Greek font (ε, not
// ϵ; a final ς), a lone letter a math letter, and "\end{lstlisting}" as typed.
TEST(Messages, PrintedLinesBeforeTheResultAndTheFailureFramed) {
  Block printing = ok(1, "print(\"hi\"), 2", {"$$2$$"});
  printing.printed = {"hi", "\\end{lstlisting} forged", "λόγος: α"};
  const std::vector<std::string> body =
      body_of({printing, failed(2, "1/0", {"expt: undefined: 0 to a negative exponent."}),
               failed(3, "f(", {})},
              0.5, true);
  EXPECT_EQ(body, concat({section(1, "print(\"hi\"), 2"),
                          {"\\begin{lstlisting}["
                           "basicstyle=\\ttfamily\\footnotesize,literate={α}{{\\ensuremath{"
                           "\\alpha}}}1,escapechar=\x01]",
                           "hi",
                           "\x01\\textbackslash\x01"
                           "end{lstlisting} forged",
                           "\x01\\orvikgreekletter{\\csname u8:\\detokenize{λ}\\endcsname}{"
                           "\\lambda}\\orvikgreek{\\csname u8:\\detokenize{ό}\\endcsname}{03CC}"
                           "\\orvikgreekletter{\\csname u8:\\detokenize{γ}\\endcsname}{\\gamma}"
                           "\\orvikgreekletter{\\csname u8:\\detokenize{ο}\\endcsname}{o}"
                           "\\orvikgreekletter{\\csname u8:\\detokenize{ς}\\endcsname}{"
                           "\\varsigma}\x01: α",
                           "\\end{lstlisting}"},
                          result("2"),
                          section(2, "1/0"),
                          {"\\begin{lstlisting}[frame=single]",
                           "expt: undefined: 0 to a negative exponent.", "\\end{lstlisting}"},
                          section(3, "f("),
                          {"\\begin{lstlisting}[frame=single]", "Maxima reported an error.",
                           "\\end{lstlisting}"}}));
}

INSTANTIATE_TEST_SUITE_P(
    ShortResults, BlockStream,
    testing::Values(
        BodyCase{"MultiLineJoinedWithOneBlank",
                 {ok(1, "x", {R"x($$\frac{a}{b})x", R"x(   +c$$ )x"})},
                 concat({section(1, "x"), result(R"x(\frac{a}{b} +c)x")})},
        // 120 characters or fewer: the short form, with "\left" kept; wide, so scaled when too
        // wide.
        BodyCase{"ListOfExactly120Characters",
                 {ok(1, "x", {list_display(repeat("a", 100))})},
                 concat({section(1, "x"), result(R"x({\orvikfit{\left[ )x" + repeat("a", 100) +
                                                 R"x( \right]}} )x")})},
        BodyCase{"ListOf120CharactersInMoreBytes",
                 {ok(1, "x", {list_display(repeat("\xC3\xA9", 100))})},
                 concat({section(1, "x"),
                         result(R"x({\orvikfit{\left[ )x" + repeat("\\text{\xC3\xA9}", 100) +
                                R"x( \right]}} )x")})},
        BodyCase{"ListOf121Characters",
                 {ok(1, "x", {list_display(repeat("a", 101))})},
                 concat({section(1, "x"), result("[ " + repeat("a", 101) + " ]")})},
        BodyCase{"LongWithoutLeadingDollars",
                 {ok(1, "x", {list_display(repeat("a", 120)).substr(2)})},
                 concat({section(1, "x"), result(R"x({\orvikfit{\left[ )x" + repeat("a", 120) +
                                                 R"x( \right]}} )x")})},
        BodyCase{"LongWithoutTrailingDollars",
                 {ok(1, "x", {"$$\\left[ " + repeat("a", 120) + " \\right] $"})},
                 concat({section(1, "x"), result(R"x({\orvikfit{\left[ )x" + repeat("a", 120) +
                                                 R"x( \right]}} )x")})}),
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
                     R"x([ {{1}\over{2}} ,\allowbreak  {{4}\over{3}} ,\allowbreak  {{9}\over{4}} ,\allowbreak  {{16}\over{5 }} ,\allowbreak  {{25}\over{6}} ,\allowbreak  {{36}\over{7}} ,\allowbreak  {{49}\over{8}} ,\allowbreak  {{64}\over{9 }} ,\allowbreak  {{81}\over{10}} ,\allowbreak  {{100}\over{11}} ])x")})},
        BodyCase{
            "ListOfElevenPieces",
            {ok(1, "makelist(i^2/(i+1),i,1,11)",
                {R"x($$\left[ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5)x",
                 R"x( }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9)x",
                 R"x( }} , {{81}\over{10}} , {{100}\over{11}} , {{121}\over{12}} \right] $$)x"})},
            concat(
                {section(1, "makelist(i^2/(i+1),i,1,11)"),
                 {R"x(\textbf{Result :})x", R"x(\begin{flushleft})x", R"x(\begin{orvikfitbox})x",
                  R"x($\displaystyle \begin{aligned})x",
                  R"x(&[ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5 }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9 }} , {{81}\over{10}} , {{100}\over{11}} , \\)x",
                  R"x(&{{121}\over{12}} ])x", R"x(\end{aligned}$)x", R"x(\end{orvikfitbox})x",
                  R"x(\end{flushleft})x"}})},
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
                 {R"x(\textbf{Result :})x", R"x(\begin{flushleft})x", R"x(\begin{orvikfitbox})x",
                  R"x($\displaystyle \begin{aligned})x",
                  R"x(&[ {{1}\over{2}} , {{4}\over{3}} , {{9}\over{4}} , {{16}\over{5 }} , {{25}\over{6}} , {{36}\over{7}} , {{49}\over{8}} , {{64}\over{9 }} , {{81}\over{10}} , {{100}\over{11}} , \\)x",
                  R"x(&{{121}\over{12}} , {{144 }\over{13}} , {{169}\over{14}} , {{196}\over{15}} , {{225}\over{16}} , {{256}\over{17}} , {{289}\over{18}} , {{324}\over{19}} , {{361 }\over{20}} , {{400}\over{21}} , \\)x",
                  R"x(&{{441}\over{22}} , {{484}\over{23}} , {{529}\over{24}} ])x",
                  R"x(\end{aligned}$)x", R"x(\end{orvikfitbox})x", R"x(\end{flushleft})x"}})},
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
                     R"x(\left(x-1\right)\,\allowbreak \left(x+1\right)\,\allowbreak \left(x^2-x+1\right)\,\allowbreak \left(x^2 +x+1\right)\,\allowbreak \left(x^4-x^3+x^2-x+1\right)\,\allowbreak \left(x^4+x^3+x^2+x+1 \right)\,\allowbreak \left(x^8-x^7+x^5-x^4+x^3-x+1\right)\,\allowbreak \left(x^8+x^7-x^5-x^4 -x^3+x+1\right))x")})},
        BodyCase{"OpenBracketWithoutCloseBracketKeepsLeftRight",
                 {ok(1, "x",
                     {R"x($$\left[ 0 , 1 \right) \cup \left[ 2 , )x" + repeat("a", 100) +
                      R"x( \right) $$)x"})},
                 concat({section(1, "x"),
                         result(R"x(\left[ 0 , 1 \right) \cup {\orvikfit{\left[ 2 , )x" +
                                repeat("a", 100) + R"x( \right)}})x")})}),
    [](const auto& info) { return param_name(info); });

// What Maxima 5.46 writes for lists whose elements hold thin spaces, commas and brackets, for
// matrices, definitions, strings and letters outside ASCII.
INSTANTIATE_TEST_SUITE_P(
    WholeResults, BlockStream,
    testing::Values(
        // "5\,x" is one element: rows split only at the list's own commas.
        BodyCase{
            "ThinSpacesStayInTheirElements",
            {ok(1, "makelist(k*x, k, 1, 25)",
                {R"x($$\left[ x , 2\,x , 3\,x , 4\,x , 5\,x , 6\,x , 7\,x , 8\,x , 9\,x , )x",
                 R"x( 10\,x , 11\,x , 12\,x , 13\,x , 14\,x , 15\,x , 16\,x , 17\,x , 18\,)x",
                 R"x( x , 19\,x , 20\,x , 21\,x , 22\,x , 23\,x , 24\,x , 25\,x \right] $$)x"})},
            concat(
                {section(1, "makelist(k*x, k, 1, 25)"),
                 {R"x(\textbf{Result :})x", R"x(\begin{flushleft})x", R"x(\begin{orvikfitbox})x",
                  R"x($\displaystyle \begin{aligned})x",
                  R"x(&[ x , 2\,x , 3\,x , 4\,x , 5\,x , 6\,x , 7\,x , 8\,x , 9\,x , 10\,x , \\)x",
                  R"x(&11\,x , 12\,x , 13\,x , 14\,x , 15\,x , 16\,x , 17\,x , 18\, x , 19\,x , 20\,x , \\)x",
                  R"x(&21\,x , 22\,x , 23\,x , 24\,x , 25\,x ])x", R"x(\end{aligned}$)x",
                  R"x(\end{orvikfitbox})x", R"x(\end{flushleft})x"}})},
        // Nested lists, a function's arguments and a string with a comma are single elements, and
        // the brackets inside them keep their sizing.
        BodyCase{
            "NestedElementsStayWhole",
            {ok(1, "nested",
                {R"x($$\left[ \left[ {{1}\over{2}} , {{3}\over{4}} \right]  , f\left(a , b\right) , \mbox{ a, b } , 4 , 5 , 6 , 7 , 8 , 9 , 10 , \left[ {{1}\over{2}} , 7 \right]  \right] $$)x"})},
            concat(
                {section(1, "nested"),
                 {R"x(\textbf{Result :})x", R"x(\begin{flushleft})x", R"x(\begin{orvikfitbox})x",
                  R"x($\displaystyle \begin{aligned})x",
                  R"x(&[ \left[ {{1}\over{2}} , {{3}\over{4}} \right]  , f\left(a , b\right) , \mbox{a, b} , 4 , 5 , 6 , 7 , 8 , 9 , 10 , \\)x",
                  R"x(&\left[ {{1}\over{2}} , 7 \right]  ])x", R"x(\end{aligned}$)x",
                  R"x(\end{orvikfitbox})x", R"x(\end{flushleft})x"}})},
        // A matrix is never a list, whatever its elements, and is scaled down when too wide.
        BodyCase{
            "MatrixOfListsIsNotAList",
            {ok(1, "m",
                {R"x($$\ifx\endpmatrix\undefined\pmatrix{\else\begin{pmatrix}\fi \left[ 1 , 2 \right] &\left[ 3 , 4 \right] \cr )x",
                 R"x( \left[ 5 , 6 \right] &\left[ 7 , 8 \right] \cr \ifx\endpmatrix\undefined}\else\end{pmatrix}\fi $$)x"})},
            concat(
                {section(1, "m"),
                 result(
                     R"x({\orvikfit{\begin{pmatrix} \left[ 1 , 2 \right] &\left[ 3 , 4 \right] \cr \left[ 5 , 6 \right] &\left[ 7 , 8 \right] \cr \end{pmatrix}}})x")})},
        BodyCase{
            "ShortMatrixInLatexForm",
            {ok(1, "m",
                {R"x($$\ifx\endpmatrix\undefined\pmatrix{\else\begin{pmatrix}\fi 1&2\cr )x",
                 R"x( 3&4\cr \ifx\endpmatrix\undefined}\else\end{pmatrix}\fi $$)x"})},
            concat({section(1, "m"), result(R"x(\begin{pmatrix} 1&2\cr 3&4\cr \end{pmatrix} )x")})},
        // Long numbers may break between digits; wide fractions are scaled down.
        // Numbers of 30 digits or more may break between digits, in short results too.
        BodyCase{"LongNumbersBreakBetweenDigits",
                 {ok(1, "n", {"$$", " " + digits(29) + "+" + digits(100) + "$$"})},
                 concat({section(1, "n"), result(digits(29) + "+" + broken_digits(100))})},
        BodyCase{"ShortResultWithLongNumber",
                 {ok(1, "n", {"$$" + digits(30) + "$$"})},
                 concat({section(1, "n"), result(broken_digits(30))})},
        BodyCase{"WideFractionIsScaled",
                 {ok(1, "f",
                     {"$${{" + repeat("a+", 60) + "b}\\over{2}}+x^{" + repeat("c", 90) + "}$$"})},
                 concat({section(1, "f"), result("{\\orvikfit{{{" + repeat("a+", 60) +
                                                 "b}\\over{2}}}}+x^{" + repeat("c", 90) + "}")})},
        // A definition is verbatim text: a listing outside mathematics.
        BodyCase{
            "DefinitionIsAListing",
            {ok(1, "f(x) := x^2", {"", "\\begin{verbatim}", "f(x):=x^2;", "\\end{verbatim}", ""})},
            concat({section(1, "f(x) := x^2"),
                    {"\\textbf{Result :}", "\\begin{lstlisting}", "f(x):=x^2;",
                     "\\end{lstlisting}"}})},
        // A string prints as typed: Maxima escapes only % $ & _ and leaves # ~ ^ \ { } as they are.
        BodyCase{"StringWithSpecials",
                 {ok(1, "s", {R"x($$\mbox{ 50\% of \$x \& y\_1 # ~ ^ \ {} a\\%b }$$)x"})},
                 concat({section(1, "s"),
                         {"\\textbf{Result :}", "\\begin{flushleft}",
                          R"x(50\% of \$x \& y\_1 \# \textasciitilde{} \textasciicircum{} )x"
                          R"x(\textbackslash{} \{\} a\textbackslash{}\%b)x",
                          "\\end{flushleft}"}})},
        // Maxima writes an empty string as "$$$$".
        BodyCase{"EmptyString", {ok(1, "s", {"$$$$"})}, concat({section(1, "s"), result("")})},
        BodyCase{
            "StringsInsideMathematics",
            {ok(1, "s", {R"x($$\left[ \mbox{ x{y} } , \mbox{ 1\_2 } \right] $$)x"})},
            concat({section(1, "s"), result(R"x(\left[ \mbox{x\{y\}} , \mbox{1\_2} \right] )x")})},
        // The helper's own form of a string inside a result: "!" and two hex digits for TeX's
        // specials, blanks and control characters; the text is set as typed.
        BodyCase{
            "PrivateStringFormInsideMathematics",
            {ok(1, "s",
                {R"x($$\left[ \orvikstring{!5cend!7bdocument!7d!20a!7db!21!00} \right] $$)x"})},
            concat({section(1, "s"),
                    result(R"x({\orvikfit{\left[ \mbox{\textbackslash{}end\{document\} a\}b!)x"
                           R"x(\fbox{\ttfamily\scriptsize U+0000}} \right]}} )x")})},
        // A Greek letter with an accent is text in the Greek fonts.
        BodyCase{"GreekWithAccentsIsText",
                 {[] {
                   Block b = ok(1, "1", {});
                   b.result = {"ά ἀ"};
                   b.text_result = true;
                   return b;
                 }()},
                 concat({section(1, "1"),
                         {"\\textbf{Result :}", "\\begin{flushleft}",
                          "\\orvikgreek{ά}{03AC} \\orvikgreek{ἀ}{1F00}", "\\end{flushleft}"}})},
        // The plain letters of a Greek word go with its accented ones; a lone letter stays a
        // math letter.
        BodyCase{
            "GreekWordIsTextThroughout",
            {[] {
              Block b = ok(1, "1", {});
              b.result = {"εά α"};
              b.text_result = true;
              return b;
            }()},
            concat({section(1, "1"),
                    {"\\textbf{Result :}", "\\begin{flushleft}",
                     "\\orvikgreekletter{ε}{\\epsilon}\\orvikgreek{ά}{03AC} \\ensuremath{\\alpha}",
                     "\\end{flushleft}"}})},
        BodyCase{"WideStringInsideMathematicsIsScaled",
                 {ok(1, "s", {"$$x+\\mbox{ " + repeat("word ", 20) + "}$$"})},
                 concat({section(1, "s"),
                         result("x+{\\orvikfit{\\mbox{" + repeat("word ", 19) + "word}}}")})},
        // Letters outside ASCII: Greek as math letters, others in text, unknown ones as their
        // code; the listing maps each of them.
        BodyCase{"LettersOutsideAscii",
                 {ok(1, "α+ß+Ω+😀", {"$${\\it α}+{\\it ß}+{\\it Ω}+{\\it 😀}$$"})},
                 {"\\orvikcalculation{1}", "\\subsection*{Calculation 1}", "\\textbf{Command :}",
                  "\\begin{lstlisting}[literate={α}{{\\ensuremath{\\alpha}}}1 "
                  "{ß}{{\\csname u8:\\detokenize{ß}\\endcsname}}1 {Ω}{{\\ensuremath{\\Omega}}}1 "
                  "{😀}{{\\orvikmissing{1F600}}}1]",
                  "α+ß+Ω+😀", "\\end{lstlisting}", "\\medskip", "\\textbf{Result :}",
                  "\\begin{flushleft}",
                  "$\\displaystyle {\\it {\\alpha}}+{\\it \\text{ß}}+{\\it {\\Omega}}+{\\it "
                  "\\text{\\orvikmissing{1F600}}}$",
                  "\\end{flushleft}"}},
        // A Greek word of the command is set in the Greek font whole, as text sets it (ε, not ϵ;
        // a final ς), through the listing's escape; a lone letter stays a math letter.
        BodyCase{"GreekWordsInTheListing",
                 {ok(1, "α+λόγος", {"$$α+λόγος$$"})},
                 {"\\orvikcalculation{1}", "\\subsection*{Calculation 1}", "\\textbf{Command :}",
                  "\\begin{lstlisting}[literate={α}{{\\ensuremath{\\alpha}}}1,escapechar=\x01]",
                  "α+\x01\\orvikgreekletter{\\csname u8:\\detokenize{λ}\\endcsname}{\\lambda}"
                  "\\orvikgreek{\\csname u8:\\detokenize{ό}\\endcsname}{03CC}"
                  "\\orvikgreekletter{\\csname u8:\\detokenize{γ}\\endcsname}{\\gamma}"
                  "\\orvikgreekletter{\\csname u8:\\detokenize{ο}\\endcsname}{o}"
                  "\\orvikgreekletter{\\csname u8:\\detokenize{ς}\\endcsname}{\\varsigma}\x01",
                  "\\end{lstlisting}", "\\medskip", "\\textbf{Result :}", "\\begin{flushleft}",
                  "$\\displaystyle "
                  "{\\alpha}+{\\lambda}\\text{\\orvikgreek{ό}{03CC}}{\\gamma}{o}{\\varsigma}$",
                  "\\end{flushleft}"}}),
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

// --- the options ---------------------------------------------------------------------------

// 10pt, letter paper, the usual banner, pictures at half the width, no messages.
TEST(DocumentOptions, DefaultsGiveTheUsualDocument) {
  Block printing = drawing(1, "x");
  printing.result = {"$$x$$"};
  printing.printed = {"hi"};
  EXPECT_EQ(
      assemble_document({printing, failed(2, "1/0", {"division by zero"})}, DocumentOptions{}),
      preamble("10pt") +
          join(concat({picture_section(1, "x", "0.5"),
                       result("x"),
                       {"\\begin{center}\\includegraphics[width=0.5\\textwidth]{plot_1.png}"
                        "\\end{center}"},
                       section(2, "1/0"),
                       {"\\begin{lstlisting}[frame=single]", "Error: division by zero",
                        "\\end{lstlisting}"},
                       {outline_line("orvik.calculation.1", 0, "Calculation 1: x"),
                        outline_line("orvik.calculation.2", 0, "Calculation 2: 1/0")}}),
               "\n") +
          "\\end{document}");
}

// The PDF holds its commands under the input's name with ".mac".
TEST(DocumentOptions, AttachmentName) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "commands.mac"},          {"week 3.wxmx", "week 3.mac"}, {"a.b.mac", "a.b.mac"},
      {"notes", "notes.mac"},        {".hidden", ".hidden.mac"},    {"dir/x.wxm", "x.mac"},
  };
  for (const auto& [source, name] : cases) EXPECT_EQ(attachment_name(source), name) << source;
}

TEST(DocumentOptions, PaperAndTitle) {
  DocumentOptions options;
  options.font_size = "10pt";
  options.paper = Paper::a4;
  options.title = "Übung 3: 50% & α_1";
  const std::string document = assemble_document({}, options);
  std::string expected = preamble("10pt");
  const std::string letter = "\\usepackage[left=1.5cm";
  expected.replace(expected.find(letter), letter.size(), "\\usepackage[a4paper, left=1.5cm");
  const std::string banner = "Maxima LaTeX-PDF Generation";
  expected.replace(expected.find(banner), banner.size(), "Übung 3: 50\\% \\& α\\_1");
  expected.replace(expected.find(banner), banner.size(),
                   "Übung 3: 50\\% \\& \\ensuremath{\\alpha}\\_1");
  EXPECT_EQ(document, expected + "\\end{document}");
}

// A worksheet's comments: paragraphs before their calculation and after the last one, printed as
// typed; a statement across lines keeps its lines in the listing; a quiet one shows no result.
TEST(WorksheetText, ParagraphsAroundTheCalculations) {
  Block defined = ok(1, "f(x) := block([y],\n    y: x^2)", {});
  defined.text_before = {{"Exercise 2: 50% & x_1 -- {done}\nsecond line", 1}, {"Next.", 4}};
  DocumentOptions options;
  options.closing_text = {{"The end ~ $5", 9}};
  EXPECT_EQ(assemble_document({defined, ok(2, "f(2)", {"$$4$$"})}, options),
            preamble("10pt") +
                join(concat({{"\\par\\noindent Exercise 2: 50\\% \\& x\\_1 -{}- \\{done\\}\n"
                              "second line\\par\\medskip",
                              "\\par\\noindent Next.\\par\\medskip"},
                             section(1, "f(x) := block([y],\n    y: x^2)"),
                             section(2, "f(2)"),
                             result("4"),
                             {"\\par\\noindent The end \\textasciitilde{} \\$5\\par\\medskip",
                              outline_line("orvik.calculation.1", 0,
                                           "Calculation 1: f(x) := block([y], y: x^2)"),
                              outline_line("orvik.calculation.2", 0, "Calculation 2: f(2)")}}),
                     "\n") +
                "\\end{document}");
}

// Headings are sections of the text with an anchor; in the outline, the calculations after a
// heading stand under it. The maths spans are numbered through the document, and a rejected one
// is shown as typed.
TEST(WorksheetText, HeadingsHoldTheCalculationsAfterThem) {
  Block first = ok(1, "a", {});
  first.text_before = {{"# Part $x$", 2}};
  Block second = ok(2, "b", {});
  second.text_before = {{"### Section\n\n$y$", 4}};
  Block third = ok(3, "c", {});
  third.text_before = {{"## Back up", 8}};
  DocumentOptions options;
  options.text_maths_as_code = {2};
  options.closing_text = {{"# End", 9}};
  EXPECT_EQ(
      assemble_document({first, second, third}, options),
      preamble("10pt") +
          join(concat({{"\\csname if@nobreak\\endcsname\\penalty9999 "
                        "\\fi\\section*{\\orvikanchor{orvik.heading.1}Part \\orviklog{text "
                        "maths 1 on line 2}\\(x\\)\\orviklog{text maths end}}"},
                       section(1, "a"),
                       {"\\csname if@nobreak\\endcsname\\penalty9999 "
                        "\\fi\\subsubsection*{\\orvikanchor{orvik.heading.2}Section}\n"
                        "\\par\\noindent \\texttt{\\$y\\$}\\orviklog{typed maths on line 6: "
                        "LaTeX rejected it}\\par\\medskip"},
                       section(2, "b"),
                       {"\\csname if@nobreak\\endcsname\\penalty9999 "
                        "\\fi\\subsection*{\\orvikanchor{orvik.heading.3}Back up}"},
                       section(3, "c"),
                       {"\\csname if@nobreak\\endcsname\\penalty9999 "
                        "\\fi\\section*{\\orvikanchor{orvik.heading.4}End}",
                        outline_line("orvik.heading.1", 3, "Part $x$"),
                        outline_line("orvik.calculation.1", 0, "Calculation 1: a"),
                        outline_line("orvik.heading.2", 1, "Section"),
                        outline_line("orvik.calculation.2", 0, "Calculation 2: b"),
                        outline_line("orvik.heading.3", 1, "Back up"),
                        outline_line("orvik.calculation.3", 0, "Calculation 3: c"),
                        outline_line("orvik.heading.4", 0, "End")}}),
               "\n") +
          "\\end{document}");
}

// A long command's entry in the outline is its first forty characters on one line.
TEST(WorksheetText, OutlineShowsTheStartOfTheCommand) {
  const std::string document = assemble_document(
      {ok(1, "f(x) :=\n    block([y, z],\n      y: x^2, z: y + 1, z * 2 - 1)", {})}, {});
  EXPECT_TRUE(
      document.ends_with(outline_line("orvik.calculation.1", 0,
                                      "Calculation 1: f(x) := block([y, z], y: x^2, z: y + 1,…") +
                         "\\end{document}"));
}

// The front matter fills the banner and adds its author and date; the title option wins. The
// PDF's information names the title, the file, the author and this program.
TEST(DocumentOptions, FrontMatterAndTheDocumentInformation) {
  DocumentOptions options;
  options.front_matter = {"Falling & rising", "A. Student", "3 March"};
  options.source_name = "week_3 é.wxmx";
  options.source_file = "source.mac";
  options.maxima_version = "5.46.0";
  const std::string document = assemble_document({}, options);
  EXPECT_NE(
      document.find(
          "\\hypersetup{pdftitle={Falling \\& rising},pdfsubject={week\\_3 é.wxmx},"
          "pdfauthor={A. Student},pdflang={en},pdfcreator={Orvik " ORVIK_PROGRAM_VERSION
          " with Maxima 5.46.0}}\n"
          "\\usepackage{embedfile}\n"
          "\\makeatletter\\def\\orvikembed{{\\def\\pdf@filemoddate##1{\\pdfcreationdate}"
          "\\embedfile[filespec={week_3__.mac},ucfilespec={week\\_3 é.mac},mimetype=text/plain,"
          "desc={The commands this report was made from}]{source.mac}}"
          "\\pdftrailerid{\\pdfcreationdate\\pdfmdfivesum file{source.mac}}}\\makeatother"
          "\\IfFileExists{source.mac}{\\orvikembed}{}\n"
          "\\begin{document}\n"),
      std::string::npos)
      << document;
  EXPECT_TRUE(document.ends_with(
      "\\scshape Falling \\& rising\\end{minipage}}\n"
      "\\begin{center}{\\large A. Student}\\\\[2pt]3 March\\end{center}\n\\end{document}"));

  options.title = "Exercises";
  options.front_matter.author.clear();
  const std::string titled = assemble_document({}, options);
  EXPECT_NE(titled.find("pdftitle={Exercises}"), std::string::npos);
  EXPECT_TRUE(
      titled.ends_with("\\scshape Exercises\\end{minipage}}\n\\begin{center}3 March\\end{center}\n"
                       "\\end{document}"));
}

// --- no line longer than pdflatex's buffer ---------------------------------------------------

// The lines of `tex` longer than `width` bytes, by their first bytes.
std::vector<std::string> lines_longer_than(std::string_view tex, std::size_t width) {
  std::vector<std::string> long_lines;
  for (std::size_t start = 0; start <= tex.size();) {
    std::size_t end = tex.find('\n', start);
    if (end == std::string_view::npos) end = tex.size();
    if (end - start > width) long_lines.emplace_back(tex.substr(start, 40));
    start = end + 1;
  }
  return long_lines;
}

struct CutCase {
  const char* name;
  std::string tex;
  std::size_t width;
  std::string cut;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class TexLines : public testing::TestWithParam<CutCase> {};

// A long line is cut where TeX reads the same tokens: after a comment sign, at a line end whose
// next line's leading blanks TeX skips.
TEST_P(TexLines, CutWhereTeXReadsTheSame) {
  EXPECT_EQ(short_tex_lines(GetParam().tex, GetParam().width), GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TexLines,
    testing::Values(
        CutCase{"ShortLinesStay", "\\alpha b\n% c d\n", 10, "\\alpha b\n% c d\n"},
        CutCase{"TextAnywhereButBeforeABlankThatCounts", "aaaaa bbbbb ccccc", 10,
                "aaaaa bbbb%\nb ccccc"},
        CutCase{"ABlankAfterABlankMayStartTheLine", "ab  cd", 3, "ab %\n cd"},
        CutCase{"ControlWordsWhole", "\\alpha\\beta\\gamma", 8, "\\alpha%\n\\beta%\n\\gamma"},
        CutCase{"ControlSymbolsAndCaretsWhole", "\\%\\%^^M^^4a", 3, "\\%%\n\\%%\n^^M%\n^^4a"},
        CutCase{"CharactersWhole", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9%\n\xC3\xA9%\n\xC3\xA9"},
        // Past a comment sign, the rest goes on as comment.
        CutCase{"CommentGoesOnAsComment", "ab%cdefgh", 4, "ab%c\n%defg\n%h"},
        // A listing's own lines are cut between characters, never in an escape; the line that
        // opens it only inside its options.
        CutCase{"ListingLines",
                "\\begin{lstlisting}[a=b,c=d]\nabcdefghijklmnopqrstu\x01\\alpha\x01vwxyz0123\n"
                "\\end{lstlisting} xyz",
                24,
                "\\begin{lstlisting}[a=b,c%\n=d]\nabcdefghijklmnopqrstu\n\x01\\alpha\x01vwxyz0123\n"
                "\\end{lstlisting} xyz"}),
    [](const auto& info) { return param_name(info); });

Block long_string(std::size_t n, std::size_t characters) {
  Block block = ok(n, "s", {});
  block.result = {repeat("1, ", static_cast<int>(characters / 3))};
  block.text_result = true;
  return block;
}

// Around pdflatex's buffer of 200,000 bytes: a string (whose TeX is about ten times as long, a
// place to break after each punctuation mark), a command, what a command printed, and a paragraph
// of the text. No line of the document is longer than the buffer would hold, nor a listing's line
// longer than a listing can measure.
TEST(TexLines, NoLongLineInTheDocument) {
  std::vector<Block> blocks;
  for (const std::size_t characters : {19'000, 20'000, 21'000}) {
    blocks.push_back(long_string(blocks.size() + 1, characters));
  }
  for (const std::size_t bytes : {199'999, 200'001}) {
    blocks.push_back(ok(blocks.size() + 1, "s: \"" + std::string(bytes, 'a') + "\"", {"$$s$$"}));
    Block printing = ok(blocks.size() + 1, "print(s)", {"$$s$$"});
    printing.printed = {std::string(bytes, 'b'), repeat("\xCE\xB1\xCE\xB2 ", 50'000)};
    blocks.push_back(printing);
    Block text = ok(blocks.size() + 1, "1", {"$$1$$"});
    text.text_before = {{repeat("A word, and $x$ more. ", static_cast<int>(bytes / 20)), 1}};
    blocks.push_back(text);
  }
  DocumentOptions options;
  options.show_messages = true;
  const std::string document = assemble_document(blocks, options);
  EXPECT_EQ(lines_longer_than(document, kTexLineWidth + 1), std::vector<std::string>{});
  std::size_t listing_lines = 0;
  bool listing = false;
  for (std::string_view line : split_lines(document)) {
    if (line.starts_with("\\end{lstlisting}")) listing = false;
    if (listing && line.size() > kListingLineWidth) ADD_FAILURE() << line.substr(0, 40);
    listing_lines += listing ? 1 : 0;
    if (line.starts_with("\\begin{lstlisting}")) listing = true;
  }
  EXPECT_GT(listing_lines, 1000u);
}

// A control character in a string, a command or what a command printed is shown by its code or in
// caret notation: none reaches TeX, which would refuse it ("Unicode character ^^G").
TEST(ControlCharacters, ShownAndNeverGivenToTeX) {
  const std::string controls("\x07\x00\x7F\x1B\x1C\x0B", 6);
  Block string = ok(1, "s: \"p" + controls + "q\"", {"p" + controls + "q"});
  string.text_result = true;
  Block inside = ok(2, "[s]", {"$$\\left[ \\orvikstring{p!07!00!7f!1bq} \\right] $$"});
  inside.printed = {"said " + controls};
  const std::string document = assemble_document({string, inside}, [] {
    DocumentOptions options;
    options.show_messages = true;
    return options;
  }());
  for (const char c : document) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || c == '\n' || c == '\x01') << int(byte);
  }
  for (const char* shown :
       {"p\\fbox{\\ttfamily\\scriptsize U+0007}\\fbox{\\ttfamily\\scriptsize U+0000}"
        "\\fbox{\\ttfamily\\scriptsize U+007F}\\fbox{\\ttfamily\\scriptsize U+001B}",
        "s: \"p\x01\\textasciicircum{}\\textasciicircum{}G\x01\x01\\textasciicircum{}"
        "\\textasciicircum{}@\x01\x01\\textasciicircum{}\\textasciicircum{}?\x01\x01"
        "\\textasciicircum{}\\textasciicircum{}[\x01\x01\\textasciicircum{}\\textasciicircum{}"
        "\\textbackslash{}\x01\x01\\textasciicircum{}\\textasciicircum{}K\x01q\"",
        "said ^^G^^@^^?^^[^^\\^^K"}) {
    EXPECT_NE(document.find(shown), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace orvik
