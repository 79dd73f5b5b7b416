// Reading the command list out of the editor text, and the Maxima batch script written for it.
#include "core/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/maxima_helper.h"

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
  std::vector<std::string> texts;
  for (const Command& command : lire_commandes_depuis_texte(GetParam().text)) {
    texts.push_back(command.text);
  }
  EXPECT_EQ(texts, GetParam().commands);
}

// Commands end at every line boundary outside strings and comments (a line separator is what
// Shift+Enter types), ...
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

// ... but a string holding any of the boundaries other than LF, CR LF and CR is one command.
INSTANTIATE_TEST_SUITE_P(
    BoundariesInStrings, CommandReader,
    testing::Values(
        ReadCase{"VerticalTab", "s: \"a\vb\";\nt", {"s: \"a\vb\"", "t"}},
        ReadCase{"FormFeed", "s: \"a\fb\";\nt", {"s: \"a\fb\"", "t"}},
        ReadCase{"FileSeparator",
                 "s: \"a\x1C"
                 "b\";\nt",
                 {"s: \"a\x1C"
                  "b\"",
                  "t"}},
        ReadCase{"GroupSeparator",
                 "s: \"a\x1D"
                 "b\";\nt",
                 {"s: \"a\x1D"
                  "b\"",
                  "t"}},
        ReadCase{"RecordSeparator",
                 "s: \"a\x1E"
                 "b\";\nt",
                 {"s: \"a\x1E"
                  "b\"",
                  "t"}},
        ReadCase{"NextLine",
                 "s: \"a\xC2\x85"
                 "b\";\nt",
                 {"s: \"a\xC2\x85"
                  "b\"",
                  "t"}},
        ReadCase{"LineSeparator",
                 "s: \"a\xE2\x80\xA8"
                 "b\";\nt",
                 {"s: \"a\xE2\x80\xA8"
                  "b\"",
                  "t"}},
        ReadCase{"ParagraphSeparator",
                 "s: \"a\xE2\x80\xA9"
                 "b\";\nt",
                 {"s: \"a\xE2\x80\xA9"
                  "b\"",
                  "t"}},
        // A line end inside a string goes on to the line where it closes, as LF.
        ReadCase{"LineEndsInAString", "s: \"a\r\nb\rc\"; t: 1;\nu", {"s: \"a\nb\nc\"; t: 1", "u"}},
        ReadCase{"StringsOpenOnTheNextLineToo",
                 "s: \"a\nb\" + \"c\nd\"\ne",
                 {"s: \"a\nb\" + \"c\nd\"", "e"}},
        ReadCase{"EscapedQuoteKeepsItOpen", "s: \"a\\\"\nb\"", {"s: \"a\\\"\nb\""}},
        // Quotes in a comment or escaped in a name open no string; a comment does not
        // go on past its line.
        ReadCase{"QuoteInAComment", "x /* \" */ + 1\ny\"", {"x /* \" */ + 1", "y\""}},
        ReadCase{"EscapedQuoteInAName", "a\\\"b\nc\"", {"a\\\"b", "c\""}},
        ReadCase{"OpenCommentThenQuote", "x /* a\n\" */ b\"", {"x /* a", "\" */ b\""}},
        // A string that never closes leaves its line alone, and the lines after it.
        ReadCase{"NeverClosed", "s: \"a\nb\nc", {"s: \"a", "b", "c"}},
        ReadCase{
            "ClosedThenOpenedForEver", "s: \"a\nb\"; t: \"c\nd", {"s: \"a", "b\"; t: \"c", "d"}}),
    [](const auto& info) { return param_name(info); });

INSTANTIATE_TEST_SUITE_P(
    SkippedLines, CommandReader,
    testing::Values(ReadCase{"EmptyText", "", {}}, ReadCase{"BlankLines", "\n \t\n\r\n", {}},
                    ReadCase{"UnicodeBlankLine", "\xC2\xA0\xE3\x80\x80\xE2\x80\x83\na", {"a"}},
                    ReadCase{"OnlyComments", "* note\n%% heading\n%\n*", {}},
                    // Only the very first column marks a comment.
                    ReadCase{"IndentedPercentIsCommand", " %pi", {"%pi"}},
                    ReadCase{"NoBreakSpaceBeforeStar", "\xC2\xA0*x", {"*x"}},
                    ReadCase{"CommentsBetweenCommands", "a\n* b\nc\n% d\n", {"a", "c"}},
                    // Maxima's own names begin with "%".
                    ReadCase{"PercentNames",
                             "%pi^2/6\n%e^(%i*%pi)\n%;\n%th(2)\n%d",
                             {"%pi^2/6", "%e^(%i*%pi)", "%", "%th(2)", "%d"}},
                    ReadCase{"PercentThenUnicodeBlank", "%\xC2\xA0note\n%\tnote", {}},
                    // A line of nothing but a comment is the report's text; an unclosed one is
                    // a command (that Maxima cannot read).
                    ReadCase{"SlashStarLineIsText", "/* note */\n1", {"1"}},
                    ReadCase{"UnclosedSlashStarIsCommand", "/* note", {"/* note"}}),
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

TEST(CommandReader, NumbersEachCommandWithItsEditorLine) {
  EXPECT_EQ(lire_commandes_depuis_texte("a\n\n% note\r\nb;\r* c\n d"),
            (std::vector<Command>{{"a", 1}, {"b", 4}, {"d", 6}}));
  // Only LF, CR LF and CR count, as the editor's line numbers do; a command holding a line end
  // counts its lines.
  EXPECT_EQ(lire_commandes_depuis_texte("s: \"a\xE2\x80\xA8\xE2\x80\xA9\f\v\xC2\x85\x1C\";\r\n"
                                        "t: \"b\rc\"; /* x\n"
                                        "\n"
                                        "error(\"boom\");\r"
                                        "/* te\x1E"
                                        "xt */\n"
                                        "y\xE2\x80\xA8z"),
            (std::vector<Command>{{"s: \"a\xE2\x80\xA8\xE2\x80\xA9\f\v\xC2\x85\x1C\"", 1},
                                  {"t: \"b\nc\"; /* x", 2},
                                  {"error(\"boom\")", 5},
                                  {"y", 7, false, {ReportText{"te\x1Ext", 6}}},
                                  {"z", 7}}));
}

// --- split_statements --------------------------------------------------------------------------

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<Statement> statements;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class StatementSplitter : public testing::TestWithParam<SplitCase> {};

TEST_P(StatementSplitter, Splits) {
  EXPECT_EQ(split_statements(GetParam().text), GetParam().statements);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatementSplitter,
    testing::Values(
        SplitCase{"One", "x^2", {{"x^2", '\0', 1}}},
        SplitCase{"TwoOnALine", "a: 1; b: 2;", {{"a: 1", ';', 1}, {"b: 2", ';', 1}}},
        SplitCase{"DollarThenSemicolon",
                  "f(x) := x^2$ f(3);",
                  {{"f(x) := x^2", '$', 1}, {"f(3)", ';', 1}}},
        SplitCase{"SemicolonInString", "s: \"a; b\";", {{"s: \"a; b\"", ';', 1}}},
        SplitCase{"EscapedQuoteInString",
                  R"x(s: "a\"; b"; t)x",
                  {{R"x(s: "a\"; b")x", ';', 1}, {"t", '\0', 1}}},
        SplitCase{"EscapedBackslashEndsString",
                  R"x(s: "a\\"; t)x",
                  {{R"x(s: "a\\")x", ';', 1}, {"t", '\0', 1}}},
        SplitCase{"DollarInString", "s: \"$\"$", {{"s: \"$\"", '$', 1}}},
        SplitCase{"TerminatorInComment", "x /* a; b */ + 1;", {{"x /* a; b */ + 1", ';', 1}}},
        SplitCase{"NestedComment",
                  "x /* a /* b; */ c; */ + 1; y",
                  {{"x /* a /* b; */ c; */ + 1", ';', 1}, {"y", '\0', 1}}},
        SplitCase{"OnlyAComment", "/* note; */", {}},
        SplitCase{"CommentBeforeCode", "/* c */ x;", {{"x", ';', 1}}},
        SplitCase{"EmptyStatements", ";; x;;", {{"x", ';', 1}}},
        SplitCase{"EscapedTerminatorInName", R"x(a\;b;)x", {{R"x(a\;b)x", ';', 1}}},
        SplitCase{"LinesCounted",
                  "a;\nb\n  + c$\r\n\r\n d;\re",
                  {{"a", ';', 1}, {"b\n  + c", '$', 2}, {"d", ';', 5}, {"e", '\0', 6}}},
        SplitCase{"LineEndInString", "s: \"a\nb\"; c", {{"s: \"a\nb\"", ';', 1}, {"c", '\0', 2}}},
        SplitCase{"UnclosedString", "x; s: \"ab;", {{"x", ';', 1}, {"s: \"ab;", '\0', 1, true}}},
        SplitCase{"UnclosedComment", "x;\n/* ab", {{"x", ';', 1}, {"/* ab", '\0', 2, true}}},
        SplitCase{"CommentOpenerInString", "s: \"/*\"; t;", {{"s: \"/*\"", ';', 1}, {"t", ';', 1}}},
        SplitCase{"QuoteInComment", "/* it's \" */ x$ y", {{"x", '$', 1}, {"y", '\0', 1}}},
        // A line that begins with ":" where a statement would begin is Maxima's reader's
        // (":lisp FORM"), to its end; a ":" that goes on a statement, or follows one on its
        // line, is not.
        SplitCase{"ReaderLine",
                  ":lisp (defun |$g| (x) x); \"\n  :lisp-quiet (print 1)\r\nf(1);",
                  {{":lisp (defun |$g| (x) x); \"", '\n', 1},
                   {":lisp-quiet (print 1)", '\n', 2},
                   {"f(1)", ';', 3}}},
        SplitCase{"ColonGoesOnAStatement", "f(x)\n:= x;", {{"f(x)\n:= x", ';', 1}}},
        SplitCase{"ColonAfterAStatementOnItsLine",
                  "a; :lisp (x)",
                  {{"a", ';', 1}, {":lisp (x)", '\0', 1}}},
        SplitCase{"CrLfInsideAStatement",
                  "f(x) :=\r\n  x^2$\r\nf(2);",
                  {{"f(x) :=\r\n  x^2", '$', 1}, {"f(2)", ';', 3}}}),
    [](const auto& info) { return param_name(info); });

// Each comment that stands alone keeps the column of its "/*", in bytes from its line's start
// (after a CR alone too), and the statements before it.
TEST(StatementSplitter, StandaloneCommentsWithTheirColumns) {
  std::vector<StandaloneComment> comments;
  split_statements("/*a*/\nb;\r  /* c */\r\n\t/*d\n*/\ne /* f */;\n /* g */ /* h */", 1, &comments);
  EXPECT_EQ(comments,
            (std::vector<StandaloneComment>{{"a", 1, 0, 0}, {" c ", 3, 1, 2}, {"d\n", 4, 1, 1}}));
}

TEST(StatementSplitter, CountsLinesFromTheGivenFirstLine) {
  EXPECT_EQ(split_statements("a;\nb;", 7), (std::vector<Statement>{{"a", ';', 7}, {"b", ';', 8}}));
}

// --- generer_script_maxima -------------------------------------------------------------------

const fs::path kWorkDir = "/tmp/orvik-wd";
constexpr std::string_view kToken = "tok-123";

std::vector<Command> as_commands(const std::vector<std::string>& texts) {
  std::vector<Command> commands;
  for (const std::string& text : texts) commands.push_back({text, commands.size() + 1});
  return commands;
}

std::vector<std::string> script_lines(const std::vector<std::string>& cmds,
                                      const fs::path& dir = kWorkDir) {
  return split_at_lf(generer_script_maxima(as_commands(cmds), dir / "out.tex", dir, kToken));
}

// The script's line for command 2 of three.
std::string command_line(const std::string& command, const fs::path& dir = kWorkDir) {
  const std::vector<std::string> lines = script_lines({"x", command, "y"}, dir);
  for (const std::string& line : lines) {
    if (line.starts_with("(orvik-command 2. ")) return line;
  }
  return "no line for command 2";
}

// The forms at the top level of the Lisp text `text`, each as written (a form may span lines),
// without the comments and blanks between them.
std::vector<std::string> lisp_forms(std::string_view text) {
  std::vector<std::string> forms;
  std::size_t start = 0;
  int depth = 0;
  bool in_string = false;
  bool in_bars = false;  // a |symbol|
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool at_top = depth == 0 && !in_string && !in_bars;
    if (in_string || in_bars) {
      if (c == '\\') {
        ++i;
      } else if (c == (in_string ? '"' : '|')) {
        in_string = in_bars = false;
      }
    } else if (c == ';') {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '#' && i + 1 < text.size() && text[i + 1] == '\\') {
      i += 2;  // a character
    } else if (c == '"' || c == '|') {
      (c == '"' ? in_string : in_bars) = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
    if (at_top && c == '(') start = i;
    if (c == ')' && depth == 0 && !in_string && !in_bars) {
      forms.emplace_back(text.substr(start, i + 1 - start));
    }
  }
  if (depth != 0 || in_string || in_bars) forms.emplace_back("unclosed");
  return forms;
}

TEST(BatchScript, HeadHelperCommandsAndClose) {
  const std::vector<std::string> lines = script_lines({"1+1", "draw2d(explicit(x,x,0,1))"});
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "(defvar *orvik-token* \"tok-123\")");
  // Every line is one Lisp form, so the head takes no label the user could see.
  for (const std::string& line : lines) {
    EXPECT_EQ(lisp_forms(line), std::vector<std::string>{line});
  }
  // The helper as built in, then the start, the commands and the end.
  std::string helper;
  for (std::size_t i = 1; i + 4 < lines.size(); ++i) helper += lines[i] + "\n";
  EXPECT_EQ(helper, maxima_helper());
  // Pictures and gnuplot's files go to the working folder, at the size for half the text width.
  EXPECT_EQ(lines[lines.size() - 4],
            "(orvik-begin \"/tmp/orvik-wd/out.tex\" \"/tmp/orvik-wd\" '(733. 550. 14.))");
  EXPECT_EQ(lines[lines.size() - 3], R"x((orvik-command 1. '(("1+1")) '(t)))x");
  // A drawing command is passed as typed: Maxima's side directs its pictures.
  EXPECT_EQ(lines[lines.size() - 2],
            R"x((orvik-command 2. '(("draw2d(explicit(x,x,0,1))")) '(t)))x");
  EXPECT_EQ(lines.back(), "(orvik-finish)");
}

// The dynamics package is loaded ahead only for a command that names julia or mandelbrot, whose
// calls must find it there to be wrapped; anything else of it autoloads as at Maxima's prompt.
TEST(BatchScript, DynamicsOnlyForJuliaAndMandelbrot) {
  struct Case {
    std::vector<std::string> commands;
    bool loads;
  };
  const Case cases[] = {
      {{"1+1", "draw2d(explicit(x,x,0,1))"}, false},
      {{"rk(x,x,1,[t,0,1,0.5])", "evolution(x^2,0.5,2)"}, false},
      {{"1+1", "julia(-0.55, 0.6, [iterations, 36])"}, true},
      {{"mandelbrot([iterations, 30])"}, true},
      {{"f(z) := z^2$ g: 'mandelbrot"}, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = script_lines(c.commands);
    const std::string& head = lines[lines.size() - 2 - c.commands.size()];
    ASSERT_TRUE(head.starts_with("(orvik-begin ")) << head;
    EXPECT_EQ(head.ends_with(".) t)"), c.loads) << c.commands.back();
  }
}

// Maxima reads the script's forms itself, the script's name escaped for a Lisp string.
TEST(BatchScript, OptionsReadTheScript) {
  const std::string loop =
      " (loop for form = (let ((*read-base* 10.)) (read in nil in)) until (eq form in) do (catch "
      "(quote return-from-debugger) (eval form))))";
  EXPECT_EQ(
      script_options("drv.mac"),
      std::vector<std::string>{R"(--batch-string=:lisp (with-open-file (in "drv.mac"))" + loop});
  EXPECT_EQ(script_options(R"(/tmp/a"b\c/drv.mac)"),
            std::vector<std::string>{
                R"(--batch-string=:lisp (with-open-file (in "/tmp/a\"b\\c/drv.mac"))" + loop});
}

TEST(BatchScript, QuietCommandShowsNoResult) {
  std::vector<Command> cmds = {{"a: 1", 1, true}, {"a + 1", 2}};
  const std::vector<std::string> lines =
      split_at_lf(generer_script_maxima(cmds, kWorkDir / "out.tex", kWorkDir, kToken));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], R"x((orvik-command 1. '(("a: 1")) '(nil)))x");
  EXPECT_EQ(lines[lines.size() - 2], R"x((orvik-command 2. '(("a + 1")) '(t)))x");
}

struct CommandLineCase {
  const char* name;
  std::string command;
  std::string line;  // the script's line for the command, as command 2
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLines : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLines, Evaluate) {
  EXPECT_EQ(command_line(GetParam().command), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, CommandLines,
    testing::Values(
        CommandLineCase{"Plain", "1/0", R"x((orvik-command 2. '(("1/0")) '(t)))x"},
        CommandLineCase{"EvForm", "x^2+y^2, x=3, y=4",
                        R"x((orvik-command 2. '(("x^2+y^2, x=3, y=4")) '(t)))x"},
        CommandLineCase{"Several", "a: 1; b: 2",
                        R"x((orvik-command 2. '(("a: 1") ("b: 2")) '(t t)))x"},
        CommandLineCase{"DollarAndSemicolon", "f(x) := x^2$ f(3)",
                        R"x((orvik-command 2. '(("f(x) := x^2") ("f(3)")) '(nil t)))x"},
        CommandLineCase{"OnlyAComment", "/* note */", "(orvik-command 2. '() '())"},
        CommandLineCase{"EscapedQuote", R"x(s: "a\"b")x",
                        R"x((orvik-command 2. '(("s: \"a\\\"b\"")) '(t)))x"},
        CommandLineCase{"MarkerTextIsOnlyText", R"x(s: "tok-123 END 2")x",
                        R"x((orvik-command 2. '(("s: \"tok-123 END 2\"")) '(t)))x"},
        CommandLineCase{"LineEndsInAStringAreLines", "s: \"a\nb\"",
                        R"x((orvik-command 2. '(("s: \"a" "b\"")) '(t)))x"},
        // Drawing commands are not rewritten, whatever their spelling.
        CommandLineCase{"Draw2dWithBlank", "draw2d (explicit(x,x,0,1))",
                        R"x((orvik-command 2. '(("draw2d (explicit(x,x,0,1))")) '(t)))x"},
        CommandLineCase{"Plot2dInASequence", "(a: 1, plot2d(x,[x,0,1]))$",
                        R"x((orvik-command 2. '(("(a: 1, plot2d(x,[x,0,1]))")) '(nil)))x"},
        CommandLineCase{"DrawingNameInAString", R"x(s: "call draw2d(x) later")x",
                        R"x((orvik-command 2. '(("s: \"call draw2d(x) later\"")) '(t)))x"}),
    [](const auto& info) { return param_name(info); });

TEST(BatchScript, PathsWithQuoteAndBackslashAreEscaped) {
  // A backslash is an ordinary character in a POSIX folder name.
  const fs::path dir = R"x(/tmp/a"b\c)x";
  const std::string script =
      generer_script_maxima(as_commands({"x"}), dir / "out.tex", dir, kToken);
  // (Whether gnuplot's files may go to such a folder is the helper's to say: tests/maxima.)
  EXPECT_NE(script.find(R"x((orvik-begin "/tmp/a\"b\\c/out.tex" "/tmp/a\"b\\c" ')x"),
            std::string::npos);
}

TEST(BatchScript, TexPathIsMadeAbsolute) {
  const std::string script = generer_script_maxima(as_commands({"x"}), "out.tex", kWorkDir, kToken);
  EXPECT_NE(script.find("(orvik-begin \"" + (fs::current_path() / "out.tex").string() + "\""),
            std::string::npos);
}

// At least 200 dots per inch at the picture's width on a text width of 18.6 cm, never smaller than
// gnuplot's usual 640 x 480, the font growing with the picture.
TEST(PictureSize, FollowsTheScale) {
  EXPECT_EQ(picture_size(0.1), (PictureSize{640, 480, 12}));
  EXPECT_EQ(picture_size(0.4), (PictureSize{640, 480, 12}));
  EXPECT_EQ(picture_size(0.5), (PictureSize{733, 550, 14}));
  EXPECT_EQ(picture_size(1.0), (PictureSize{1465, 1099, 27}));
  for (double scale : {0.1, 0.3, 0.5, 0.7, 1.0}) {
    const double inches = scale * 18.6 / 2.54;
    EXPECT_GE(picture_size(scale).width / inches, 150.0) << scale;
  }
}

// A line of nothing but comments is the report's text before the next command, or after the last.
TEST(CommandReader, CommentLinesAreText) {
  std::vector<ReportText> closing;
  const std::vector<Command> commands =
      lire_commandes_depuis_texte("/* first */\n1;\n  /* a */ \n/**/\n2\n/* last */\n", &closing);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].text_before, (std::vector<ReportText>{{"first", 1}}));
  EXPECT_EQ(commands[1].text_before, (std::vector<ReportText>{{"a", 3}}));
  EXPECT_EQ(closing, (std::vector<ReportText>{{"last", 6}}));
}

}  // namespace
}  // namespace orvik
