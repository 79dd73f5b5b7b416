// The conversion core with the real Maxima and pdflatex: editor text -> batch script -> Maxima ->
// block stream -> LaTeX document -> PDF. Each test works in a fresh temporary folder, kept (and
// its path printed) when the test fails. Every outside program runs through the run's
// ChildProgram: from an argument list, in a process group of its own with input from the null
// device and TMPDIR set to the test's folder, under a time limit, and counts as ended once the
// whole group has (gnuplot, started by plot2d, outlives Maxima).
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/block_stream.h"
#include "core/commands.h"
#include "core/latex_log.h"
#include "core/tex_document.h"
#include "core/unicode_text.h"
#include "run/child_program.h"
#include "run/paths.h"
#include "support/test_support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::write_text;

// The first Maxima run on an account compiles the draw package (about 30 s).
constexpr auto kMaximaLimit = 300s;
constexpr auto kPdflatexLimit = 180s;
constexpr auto kPdftotextLimit = 60s;
constexpr auto kGroupLimit = 30s;

constexpr std::string_view kToken = "orvik-e2e-7c1d9a";

// The end of a log file, for failure messages.
std::string tail_of(const fs::path& path) {
  const std::string text = read_text(path);
  return text.size() > 3000 ? "..." + text.substr(text.size() - 3000) : text;
}

// Runs `args` in `dir`, with TMPDIR set to `temp_dir`, its output in `log` and its input from
// `input` (the null device when empty), and waits for it
// and every process it left in its group. Returns an empty text when the program ran and ended in
// time; otherwise what went wrong. The exit status is not judged: the core does not rely on it.
std::string run_program(const std::vector<std::string>& args, const fs::path& dir,
                        const fs::path& temp_dir, const fs::path& log, std::chrono::seconds limit,
                        const fs::path& input = {}) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Maxima leaves gnuplot's data files in TMPDIR.
  environment.insert(QStringLiteral("TMPDIR"), to_qstring(temp_dir));
  QStringList arguments;
  for (std::size_t i = 1; i < args.size(); ++i) arguments << QString::fromStdString(args[i]);

  ChildProgram child;
  QEventLoop loop;
  bool ended = false;
  std::string problem;
  QObject::connect(&child, &ProgramRunner::done, &loop, [&] {
    ended = true;
    loop.quit();
  });
  QObject::connect(&child, &ProgramRunner::failedToStart, &loop, [&](int, const QString& message) {
    problem = args[0] + " could not be started: " + message.toStdString();
    ended = true;
    loop.quit();
  });
  QTimer::singleShot(limit, &loop, [&] {
    problem = args[0] + " did not end within " + std::to_string(limit.count()) + " s";
    child.stop(1);
  });
  child.start(
      1, ProgramCall{QString::fromStdString(args[0]), arguments, to_qstring(dir), environment,
                     kGroupLimit, to_qstring(log), input.empty() ? QString() : to_qstring(input)});
  if (!ended) loop.exec();
  return problem;
}

class CoreEndToEnd : public testing::Test {
 protected:
  // A fresh folder for the test, which is also the work folder unless a test names another in it.
  void SetUp() override {
    scratch_ = std::make_unique<test::Scratch>();
    ASSERT_TRUE(scratch_->valid());
    root_ = dir_ = scratch_->fs();
  }

  void TearDown() override {
    if (HasFailure()) scratch_->keep();
    scratch_.reset();
  }

  std::string run(const std::vector<std::string>& args, const std::string& log,
                  std::chrono::seconds limit, const fs::path& input = {}) {
    return run_program(args, dir_, root_, dir_ / log, limit, input);
  }

  // Writes the script for `cmds` and runs Maxima on `script_argument`.
  void run_maxima(const std::vector<Command>& cmds, const std::string& script_argument) {
    write_text(dir_ / "drv.mac", generer_script_maxima(cmds, dir_ / "out.tex", dir_, kToken));
    std::vector<std::string> args = {"maxima"};
    for (std::string& option : script_options(script_argument)) args.push_back(std::move(option));
    const std::string problem = run(args, "maxima.console", kMaximaLimit);
    ASSERT_EQ(problem, "") << tail_of(dir_ / "maxima.console");
    ASSERT_TRUE(fs::exists(dir_ / "out.tex")) << "Maxima wrote no block stream:\n"
                                              << tail_of(dir_ / "maxima.console");
  }

  void expect_picture(const std::string& name) {
    const fs::path picture = dir_ / name;
    EXPECT_TRUE(fs::is_regular_file(picture)) << name;
    if (fs::is_regular_file(picture)) {
      EXPECT_GT(fs::file_size(picture), 0u) << name;
    }
  }

  std::unique_ptr<test::Scratch> scratch_;
  fs::path root_;
  fs::path dir_;
};

TEST_F(CoreEndToEnd, ReportWithResultsErrorsQuestionsAndPictures) {
  const std::vector<Command> cmds = lire_commandes_depuis_texte(
      "expand((a+b)^4)\n"
      "solve(x^2 - 5*x + 6 = 0, x)\n"
      "draw2d(color=blue, explicit(sin(x), x, 0, 10))\n"
      "* fails\n"
      "1/0\n"
      "* asks whether n is -1\n"
      "integrate(x^n, x)\n"
      "plot2d(sin(x),[x,0,1])\n"
      "plot2d(cos(x),[x,0,1])$\n"
      "s: \"a\\\"b\";\n"
      "f(x) := x^2$\n"
      "a: 1; ;\n");
  // "f(x) := x^2$" ends in "$": it is evaluated and listed, with no result.
  ASSERT_EQ(cmds.size(), 10u);
  ASSERT_NO_FATAL_FAILURE(run_maxima(cmds, forward_slash_path(dir_ / "drv.mac")));

  DocumentOptions options;
  options.font_size = "11pt";
  const auto blocks = finaliser_tex(dir_ / "out.tex", dir_ / "out.tex", kToken, cmds, options);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), cmds.size());
  EXPECT_EQ(list_failures(*blocks),
            (std::vector<Failure>{
                {4, 5, Failure::Kind::Error, "expt: undefined: 0 to a negative exponent."},
                {5, 7, Failure::Kind::Question, "Is n equal to -1?"},
            }));
  ASSERT_EQ(
      run({"pdflatex", "-interaction=nonstopmode", "out.tex"}, "pdflatex.console", kPdflatexLimit),
      "");
  ASSERT_TRUE(fs::exists(dir_ / "out.pdf")) << "pdflatex made no PDF:\n"
                                            << tail_of(dir_ / "pdflatex.console");
  ASSERT_EQ(run({"pdftotext", "out.pdf", "out.txt"}, "pdftotext.console", kPdftotextLimit), "");
  const std::string text = read_text(dir_ / "out.txt");

  // Which sections show a result: not the failed (4) and questioning (5) commands, nor pictures.
  const bool has_result[] = {true, true, false, false, false, false, false, true, false, true};
  std::vector<std::size_t> starts;
  for (std::size_t n = 1; n <= cmds.size(); ++n) {
    const std::size_t from = starts.empty() ? 0 : starts.back();
    const std::size_t at = text.find("Calculation " + std::to_string(n), from);
    ASSERT_NE(at, std::string::npos) << "no Calculation " << n << " in:\n" << text;
    starts.push_back(at);
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    const std::string section = text.substr(starts[i], end - starts[i]);
    EXPECT_EQ(section.find("Result :") != std::string::npos, has_result[i])
        << "Calculation " << i + 1 << ":\n"
        << section;
  }

  // Every picture was made and went into the PDF.
  const std::string latex_log = read_text(dir_ / "out.log");
  for (const char* picture : {"plot_3.png", "plot_6.png", "plot_7.png"}) {
    expect_picture(picture);
    EXPECT_NE(latex_log.find(picture), std::string::npos) << picture << " is not in out.log";
  }
}

// The widest "Overfull \hbox" of a pdflatex log, in points (0 when there is none).
double widest_overfull_box(const std::string& log) {
  constexpr std::string_view kOverfull = "Overfull \\hbox (";
  double widest = 0;
  for (std::size_t at = log.find(kOverfull); at != std::string::npos;
       at = log.find(kOverfull, at + 1)) {
    widest = std::max(widest, std::stod(log.substr(at + kOverfull.size(), 20)));
  }
  return widest;
}

std::vector<std::string> latex_errors(const std::string& log) {
  std::vector<std::string> errors;
  for (const Failure& problem : read_latex_log(log)) {
    if (problem.kind == Failure::Kind::LatexError) errors.push_back(failure_text(problem));
  }
  return errors;
}

// Long and wide results, definitions, strings with TeX's specials and letters outside ASCII: the
// report has nothing past the right margin and no LaTeX error, keeps its letters, and its .tex
// compiles on its own in another folder.
TEST_F(CoreEndToEnd, LongAndWideResultsFitTheLine) {
  const std::vector<Command> cmds = lire_commandes_depuis_texte(
      "100!\n"
      "2^1000\n"
      "expand((a+b+c)^8)\n"
      "makelist(k*x, k, 1, 60)\n"
      "genmatrix(lambda([i,j], 1000*i+j), 12, 12)\n"
      "solve(x^3+x+1=0, x)\n"
      "f(x) := x^2\n"
      "\xCE\xB1: 3\n"
      "print(\"caf\xC3\xA9 \xCE\xB1 \xCE\xB2\")\n"
      "\xC3\x9F + 1\n"
      "\"50% of $x & y_1 # ~ ^ \\\\ {}\"\n"
      "makelist(i^2/(i+1), i, 1, 23)\n"
      "factor(100!)\n"
      "draw2d(explicit(sin(x), x, 0, 10))\n"
      "\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"\n");
  ASSERT_EQ(cmds.size(), 15u);
  ASSERT_NO_FATAL_FAILURE(run_maxima(cmds, forward_slash_path(dir_ / "drv.mac")));
  DocumentOptions options;
  options.paper = Paper::a4;
  const auto document = finaliser_tex(dir_ / "out.tex", dir_ / "out.tex", kToken, cmds, options);
  ASSERT_TRUE(document) << document.error();

  const auto compile = [&](const fs::path& folder) {
    const fs::path kept = dir_;
    dir_ = folder;
    const std::string problem =
        run({"pdflatex", "-interaction=nonstopmode", "-file-line-error", "out.tex"},
            "pdflatex.console", kPdflatexLimit);
    dir_ = kept;
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(fs::exists(folder / "out.pdf")) << tail_of(folder / "pdflatex.console");
    const std::string log = read_text(folder / "out.log");
    EXPECT_LE(widest_overfull_box(log), 1.0) << folder / "out.log";
    EXPECT_EQ(latex_errors(log), std::vector<std::string>{}) << folder / "out.log";
  };
  compile(dir_);

  ASSERT_EQ(run({"pdftotext", "out.pdf", "out.txt"}, "pdftotext.console", kPdftotextLimit), "");
  const std::string text = read_text(dir_ / "out.txt");
  for (const char* kept : {"caf\xC3\xA9 \xCE\xB1 \xCE\xB2", "\xC3\x9F",
                           "50% of $x & y_1 # ~ ^ \\ {}", "f (x) := x2", "Calculation 14"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " is not in:\n" << text;
  }
  // Cyrillic needs the T2A fonts; without them each letter shows its code and the log names it.
  ASSERT_EQ(run({"kpsewhich", "t2aenc.def"}, "kpsewhich.console", kPdftotextLimit), "");
  if (read_text(dir_ / "kpsewhich.console").empty()) {
    const std::vector<Failure> problems = read_latex_log(read_text(dir_ / "out.log"));
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(failure_text(problems.front()),
              "Calculation 15: character U+041F is not in the fonts; it is shown as its code");
  } else {
    EXPECT_NE(text.find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), std::string::npos)
        << text;
  }

  // The exported .tex with its picture, alone in a new folder.
  const fs::path exported = root_ / "exported";
  ASSERT_TRUE(fs::create_directory(exported));
  fs::copy_file(dir_ / "out.tex", exported / "out.tex");
  fs::copy_file(dir_ / "plot_14.png", exported / "plot_14.png");
  compile(exported);
}

// pdflatex's own log, in both of its error styles, names the calculation of each error.
TEST_F(CoreEndToEnd, LatexErrorsNameTheirCalculation) {
  write_text(dir_ / "out.tex",
             "T BLOCK 1\nT RESULT\n$$x$$\nT END 1\n"
             "T BLOCK 2\nT RESULT\n$$\\undefinedthing$$\nT END 2\n");
  const auto document = finaliser_tex(dir_ / "out.tex", dir_ / "out.tex", "T", {{"x", 1}, {"y", 2}},
                                      DocumentOptions{});
  ASSERT_TRUE(document) << document.error();
  for (const bool file_line : {false, true}) {
    std::vector<std::string> args = {"pdflatex", "-interaction=nonstopmode", "out.tex"};
    if (file_line) args.insert(args.begin() + 1, "-file-line-error");
    ASSERT_EQ(run(args, "pdflatex.console", kPdflatexLimit), "");
    EXPECT_EQ(latex_errors(read_text(dir_ / "out.log")),
              std::vector<std::string>{"Calculation 2: LaTeX error: Undefined control sequence."})
        << "-file-line-error: " << file_line;
  }
}

// Paths in the script are escaped: a folder named with a quote, a backslash and a blank still
// gets its block stream and its pictures, the script named by its whole path too.
TEST_F(CoreEndToEnd, FolderNameWithQuoteAndBackslash) {
  dir_ = root_ / "q\"b\\s x";
  ASSERT_TRUE(fs::create_directory(dir_));
  ASSERT_NO_FATAL_FAILURE(
      run_maxima({{"x^2", 1}, {"draw2d(explicit(x,x,0,1))", 2}, {"plot2d(x,[x,0,1])$", 3}},
                 forward_slash_path(dir_ / "drv.mac")));
  const std::string stream = read_text(dir_ / "out.tex");
  EXPECT_NE(stream.find(std::string(kToken) + " RESULT"), std::string::npos) << stream;
  EXPECT_EQ(stream.find("FAILED"), std::string::npos) << stream;
  expect_picture("plot_2.png");
  expect_picture("plot_3.png");
}

// Maxima reads the script's forms one at a time without echoing them. The block stream is byte
// for byte the one that `maxima -b` gives on the same forms as ":lisp" lines (read one at a time
// too, each value printed), with the pictures: results, a base for reading later commands, a syntax
// error, an error, a question, pictures, printed lines, labels and `%`.
TEST_F(CoreEndToEnd, BlockStreamIsTheOneBatchGives) {
  const std::vector<Command> cmds = lire_commandes_depuis_texte(
      "expand((a+b)^3)\n"
      "ibase: 16$\n"
      "10 + 1\n"
      "ibase: 10.$ 10 + 1\n"
      "1+;\n"
      "1/0; c: 5\n"
      "integrate(x^n, x)\n"
      "print(\"printed\", x^2)$ tex(y^2)$ 7\n"
      "plot2d(x, [x, 0, 1])\n"
      "draw2d(explicit(x^2, x, 0, 1)); 3\n"
      "julia(-0.55, 0.6, [iterations, 9], [x, -0.3, 0.2], [y, 0.3, 0.9], [grid, 20, 20])\n"
      "%th(2) + %o1\n"
      "f(x) := x^2\n"
      "s: \"a\\\"b\"\n"
      "labels\n"
      "[%, linenum]\n");
  ASSERT_EQ(cmds.size(), 16u);
  const std::string script = generer_script_maxima(cmds, dir_ / "out.tex", dir_, kToken);
  std::string batch;
  for (std::string_view line : split_lines(script)) batch += ":lisp " + std::string(line) + "\n";
  write_text(dir_ / "batch.mac", batch + "quit();\n");
  ASSERT_EQ(run({"maxima", "-b", "batch.mac"}, "batch.console", kMaximaLimit), "");
  const std::string by_batch = read_text(dir_ / "out.tex");
  const std::vector<std::string> pictures = {"plot_9.png", "plot_10.png", "plot_11.png"};
  for (const std::string& picture : pictures) {
    expect_picture(picture);
    fs::remove(dir_ / picture);
  }
  fs::remove(dir_ / "out.tex");

  ASSERT_NO_FATAL_FAILURE(run_maxima(cmds, "drv.mac"));
  EXPECT_EQ(read_text(dir_ / "out.tex"), by_batch);
  for (const std::string& picture : pictures) expect_picture(picture);
  // Nothing is printed for the forms themselves ("-b" prints each one's value).
  EXPECT_EQ(read_text(dir_ / "maxima.console").find("ORVIK-MARK"), std::string::npos);
  EXPECT_NE(read_text(dir_ / "batch.console").find("ORVIK-MARK"), std::string::npos);
  // Read in base 16 after "ibase: 16", in base 10 again after "ibase: 10.".
  EXPECT_NE(by_batch.find("$$17$$"), std::string::npos) << by_batch;
  EXPECT_NE(by_batch.find("$$11$$"), std::string::npos) << by_batch;
}

// Errors that escape a form end the script as they end a batch file of ":lisp" lines: after a Lisp
// error the next form follows, a Maxima error ends it.
TEST_F(CoreEndToEnd, EscapingErrorsEndTheScriptAsInABatch) {
  const auto note = [](const char* what) {
    return std::string(
               "(with-open-file (o \"seen.txt\" :direction :output :if-exists :append "
               ":if-does-not-exist :create) (write-line \"") +
           what + "\" o))";
  };
  const std::vector<std::string> forms = {note("1"), "(error \"lisp\")", note("2"),
                                          "(merror \"maxima\")", note("3")};
  std::string script;
  std::string batch;
  for (const std::string& form : forms) {
    script += form + "\n";
    batch += ":lisp " + form + "\n";
  }
  write_text(dir_ / "drv.mac", script);
  write_text(dir_ / "batch.mac", batch + "quit();\n");
  ASSERT_EQ(run({"maxima", "-b", "batch.mac"}, "batch.console", kMaximaLimit), "");
  EXPECT_EQ(read_text(dir_ / "seen.txt"), "1\n2\n");
  fs::remove(dir_ / "seen.txt");
  std::vector<std::string> args = {"maxima"};
  for (std::string& option : script_options("drv.mac")) args.push_back(std::move(option));
  ASSERT_EQ(run(args, "maxima.console", kMaximaLimit), "");
  EXPECT_EQ(read_text(dir_ / "seen.txt"), "1\n2\n");
}

// `text` without its blanks and line ends, the line and paragraph separators too (which the block
// stream, like any program output, reads as line ends).
std::string without_blanks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) {
      i += 2;
    } else if (const char c = text[i]; c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

// Without julia or mandelbrot, the dynamics package is not loaded ahead: as at Maxima's prompt,
// its functions are not listed until one of them loads it, and its pictures land all the same.
TEST_F(CoreEndToEnd, DynamicsLoadsItselfAsAtThePrompt) {
  const std::vector<Command> cmds = {
      {"functions", 1}, {"evolution(cos(y), 2, 11)", 2}, {"length(functions)", 3}};
  ASSERT_NO_FATAL_FAILURE(run_maxima(cmds, "drv.mac"));
  const auto blocks =
      finaliser_tex(dir_ / "out.tex", dir_ / "out.tex", kToken, cmds, DocumentOptions{});
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), 3u);
  const auto result = [&](std::size_t i) { return testing::PrintToString((*blocks)[i].result); };
  EXPECT_EQ(without_blanks(result(0)), R"x({"$$\\left[\\right]$$"})x");
  EXPECT_EQ((*blocks)[1].pictures, std::vector<std::string>{"plot_2.png"});
  expect_picture("plot_2.png");
  EXPECT_EQ(without_blanks(result(2)), R"x({"$$6$$"})x");
}

// Every call of a plotting function lands as a picture of its own, in order, whatever the command's
// spelling, and nothing else is taken for a drawing. One editor line each; the pictures each
// command should give.
struct Drawing {
  const char* line;
  std::vector<std::string> pictures;
  bool result = false;  // shows a result: its value is not what a drawing gave back
};

const Drawing kDrawings[] = {
    {"plot2d(sin(x), [x, 0, %pi])", {"plot_1.png"}},
    {"plot3d(x*y, [x, -1, 1], [y, -1, 1])", {"plot_2.png"}},
    {"draw2d (explicit(x^2, x, -1, 1))", {"plot_3.png"}},
    {"draw3d(explicit(x*y, x, -1, 1, y, -1, 1))", {"plot_4.png"}},
    {"draw(gr2d(explicit(x, x, 0, 1)), gr2d(explicit(-x, x, 0, 1)))", {"plot_5.png"}},
    {"contour_plot(x^2 + y^2, [x, -2, 2], [y, -2, 2])", {"plot_6.png"}},
    {"load(implicit_plot)$ implicit_plot(x^2 + y^2 = 1, [x, -2, 2], [y, -2, 2])", {"plot_7.png"}},
    {"julia(-0.55, 0.6, [iterations, 36], [x, -0.3, 0.2], [y, 0.3, 0.9], [grid, 40, 40])",
     {"plot_8.png"}},
    {"mandelbrot([iterations, 30], [x, -2, 1], [y, -1.2, 1.2], [grid, 40, 40])", {"plot_9.png"}},
    {"wxplot2d(x^3, [x, -1, 1])", {"plot_10.png"}},
    {"wxdraw2d(explicit(x, x, 0, 1))", {"plot_11.png"}},
    {"(a: 1, plot2d(x^2, [x, 0, 1]))", {"plot_12.png"}},
    {"f(k) := draw2d(explicit(x^k, x, 0, 1))$", {}},
    {"f(1)", {"plot_14.png"}},
    {"(f(2), f(3))", {"plot_15.png", "plot_15_2.png"}},
    // The user's own file is shown through a copy under the command's name.
    {"draw2d(explicit(x, x, 0, 1), file_name = \"mine\")", {"plot_16.png"}},
    {"set_draw_defaults(color = red)$ draw2d(explicit(x, x, 0, 1))", {"plot_17.png"}},
    // Written where asked, outside the working folder, and shown under the command's name.
    {"draw2d(explicit(x, x, 0, 1), file_name = \"../away\")", {"plot_18.png"}},
    {"apply(draw2d, makelist(explicit(x^k, x, 0, 1), k, 1, 70))", {"plot_19.png"}},
    // The user's terminal for a drawing of several scenes: an SVG, not shown; its value is, as at
    // the prompt.
    {"draw(terminal = svg, file_name = \"scenes\", gr2d(explicit(x, x, 0, 1)), "
     "gr2d(explicit(-x, x, 0, 1)))",
     {},
     true},
    {"s: \"call draw2d(x) later\"", {}, true},
    {"name: \"plot2d\"", {}, true},
    {"myplot2d_count: 3", {}, true},
    {"print(\"GFX: /usr/share/pixmaps/debian-logo.png\")$", {}},
    // gnuplot refuses the preamble: the call drew nothing.
    {"plot2d(x, [x, 0, 1], [gnuplot_preamble, \"set foo bar\"])", {}},
    // A statement that draws but gives another value shows it after its pictures, as the prompt
    // shows it.
    {"(draw2d(explicit(x, x, 0, 1)), 0)", {"plot_26.png"}, true},
    {"for k thru 2 do plot2d(x^k, [x, 0, 1])", {"plot_27.png", "plot_27_2.png"}, true},
    // Drawings sent only where the user asked (a terminal, a file that is no PNG) have no picture
    // here: their value is shown, as at the prompt, rather than nothing at all.
    {"plot2d(x, [x, 0, 1], [gnuplot_term, dumb])", {}, true},
    {"plot2d(x, [x, 0, 1], [pdf_file, \"mine.pdf\"])", {}, true},
    {"draw2d(terminal = dumb, explicit(x, x, 0, 1))", {}, true},
    // So are plots given to another program than gnuplot (here a viewer that does nothing).
    {"(xmaxima_plot_command: \"true\", plot2d(x, [x, 0, 1], [plot_format, xmaxima]))", {}, true},
    // A plot's value inside another is the one gnuplot's pipe gives at the prompt.
    {"[plot2d(x, [x, 0, 1])]", {"plot_32.png"}, true},
};

// The width and height of a PNG file, from its header.
std::pair<unsigned, unsigned> png_size(const fs::path& path) {
  const std::string head = read_text(path).substr(0, 24);
  if (head.size() < 24) return {0, 0};
  const auto number = [&](std::size_t at) {
    unsigned n = 0;
    for (std::size_t i = at; i < at + 4; ++i) n = n * 256 + static_cast<unsigned char>(head[i]);
    return n;
  };
  return {number(16), number(20)};
}

TEST_F(CoreEndToEnd, EveryDrawingLandsAndNothingElseIsTakenForOne) {
  dir_ = root_ / "work";
  ASSERT_TRUE(fs::create_directory(dir_));
  std::string editor_text;
  for (const Drawing& drawing : kDrawings) editor_text += std::string(drawing.line) + "\n";
  const std::vector<Command> cmds = lire_commandes_depuis_texte(editor_text);
  ASSERT_EQ(cmds.size(), std::size(kDrawings));
  ASSERT_NO_FATAL_FAILURE(run_maxima(cmds, forward_slash_path(dir_ / "drv.mac")));
  const auto blocks =
      finaliser_tex(dir_ / "out.tex", dir_ / "out.tex", kToken, cmds, DocumentOptions{});
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), cmds.size());

  std::size_t pictures = 0;
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const Block& block = (*blocks)[i];
    SCOPED_TRACE(cmds[i].text);
    EXPECT_EQ(block.failure, Block::Failure::None) << testing::PrintToString(block.message);
    EXPECT_EQ(block.pictures, kDrawings[i].pictures);
    for (const std::string& picture : block.pictures) expect_picture(picture);
    pictures += block.pictures.size();
    // A drawing's value is shown by its picture; any other value is a result.
    EXPECT_EQ(!block.result.empty(), kDrawings[i].result);
  }
  EXPECT_TRUE(fs::exists(root_ / "away.png"));
  EXPECT_TRUE(fs::exists(dir_ / "scenes.svg"));
  EXPECT_EQ((*blocks)[23].printed,
            std::vector<std::string>{"GFX: /usr/share/pixmaps/debian-logo.png"});
  EXPECT_EQ(blocks->back().result_line, std::vector<std::string>{"[false]"});
  const std::vector<std::string>& pdf = (*blocks)[28].result_line;
  EXPECT_TRUE(pdf.size() == 1 && pdf[0].starts_with("[\"") && pdf[0].ends_with("/mine.pdf\"]"))
      << testing::PrintToString(pdf);

  const auto made = [&](const std::string& picture) { return fs::exists(dir_ / picture); };
  const std::vector<Failure> failures = list_failures(*blocks, made);
  ASSERT_EQ(failures.size(), 1u);
  const std::string text = failure_text(failures[0]);
  EXPECT_TRUE(text.starts_with("Line 25 (command 25): drew no picture: set foo bar")) << text;
  EXPECT_TRUE(contains(text, "unrecognized option")) << text;

  // Sharp: the size for half the text width, and at least 150 dots per inch in the PDF.
  const PictureSize size = picture_size(DocumentOptions{}.img_scale);
  EXPECT_EQ(png_size(dir_ / "plot_1.png"),
            std::make_pair(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height)));
  ASSERT_EQ(
      run({"pdflatex", "-interaction=nonstopmode", "out.tex"}, "pdflatex.console", kPdflatexLimit),
      "");
  ASSERT_TRUE(fs::exists(dir_ / "out.pdf")) << tail_of(dir_ / "pdflatex.console");
  ASSERT_EQ(run({"pdfimages", "-list", "out.pdf"}, "images.txt", kPdftotextLimit), "");
  // Two heading lines, then one line per image: page, num, type, width, height, color, comp, bpc,
  // enc, interp, object, ID, x-ppi, y-ppi, size, ratio.
  const std::string images = read_text(dir_ / "images.txt");
  std::vector<std::string_view> rows = split_lines(images);
  std::erase_if(rows, [](std::string_view row) { return is_blank(row); });
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows.size() - 2, pictures) << images;
  for (std::size_t r = 2; r < rows.size(); ++r) {
    std::istringstream fields{std::string(rows[r])};
    std::vector<std::string> field{std::istream_iterator<std::string>(fields),
                                   std::istream_iterator<std::string>()};
    ASSERT_GE(field.size(), 14u) << rows[r];
    EXPECT_GE(std::stoi(field[12]), 150) << rows[r];
  }
}

// On an account whose drawing package is not compiled yet, the run's Maxima loads the package's
// sources (ORVIK_DRAW_SOURCES): every drawing of the list above lands byte for byte as the
// compiled package draws it, in the same blocks. The last command tells which package drew.
TEST_F(CoreEndToEnd, DrawingsFromTheSourcesAreTheCompiledOnes) {
  std::string editor_text;
  for (const Drawing& drawing : kDrawings) editor_text += std::string(drawing.line) + "\n";
  editor_text += "?compiled\\-function\\-p(?symbol\\-function('draw2d))\n";
  const std::vector<Command> cmds = lire_commandes_depuis_texte(editor_text);
  const fs::path folders[] = {root_ / "compiled", root_ / "sources"};
  std::vector<Block> blocks[2];
  for (int sources = 0; sources < 2; ++sources) {
    SCOPED_TRACE(sources ? "sources" : "compiled");
    dir_ = folders[sources];
    ASSERT_TRUE(fs::create_directory(dir_));
    const test::EnvGuard from_sources("ORVIK_DRAW_SOURCES", sources ? "1" : "");
    ASSERT_NO_FATAL_FAILURE(run_maxima(cmds, forward_slash_path(dir_ / "drv.mac")));
    auto read = finaliser_tex(dir_ / "out.tex", dir_ / "out.tex", kToken, cmds, DocumentOptions{});
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), cmds.size());
    blocks[sources] = std::move(*read);
    EXPECT_EQ(without_blanks(testing::PrintToString(blocks[sources].back().result)),
              sources ? R"x({"$$\\mathbf{false}$$"})x" : R"x({"$$\\mathbf{true}$$"})x");
  }
  std::size_t compared = 0;
  for (std::size_t i = 0; i + 1 < cmds.size(); ++i) {
    SCOPED_TRACE(cmds[i].text);
    EXPECT_EQ(blocks[1][i].pictures, blocks[0][i].pictures);
    EXPECT_EQ(blocks[1][i].failure, blocks[0][i].failure);
    for (const std::string& picture : blocks[0][i].pictures) {
      EXPECT_EQ(read_text(folders[1] / picture), read_text(folders[0] / picture)) << picture;
      ++compared;
    }
  }
  EXPECT_EQ(read_text(folders[1] / "scenes.svg"), read_text(folders[0] / "scenes.svg"));
  EXPECT_EQ(compared, 23u);
}

// gnuplot makes draw's pictures in the background, two at a time, while Maxima goes on; the block
// stream and the pictures are the ones drawing in the foreground gives, whatever the drawing
// does: fail in gnuplot, go where the user asked, sit in a statement that fails, come before
// quit(). The gnuplot here notes when it starts and ends, and takes its time about it.
TEST_F(CoreEndToEnd, DrawingInTheBackgroundGivesTheForegroundsReport) {
  const fs::path slow = root_ / "slow-gnuplot";
  write_text(slow, "#!/bin/sh\necho start >>'" + (root_ / "gnuplot.times").string() +
                       "'\nsleep 0.4\necho end >>'" + (root_ / "gnuplot.times").string() +
                       "'\nexec gnuplot \"$@\"\n");
  fs::permissions(slow, fs::perms::owner_all);
  const std::vector<Command> cmds =
      lire_commandes_depuis_texte("gnuplot_command: \"" + slow.string() +
                                  "\"$\n"
                                  "for i thru 4 do draw2d(explicit(x^i, x, 0, 1))\n"
                                  "draw2d(user_preamble = \"set foo bar\", explicit(x, x, 0, 1))\n"
                                  "(draw2d(explicit(x, x, 0, 1)), print(\"drawn\"), 1/0)\n"
                                  "draw2d(explicit(x, x, 0, 1), file_name = \"mine\")\n"
                                  "plot2d(x, [x, 0, 1])\n"
                                  "print(\"after\")$ x^2\n"
                                  "draw2d(explicit(x^3, x, 0, 1))\n"
                                  "quit()\n"
                                  "2+2\n");
  const std::string script = generer_script_maxima(cmds, dir_ / "out.tex", dir_, kToken);
  const std::string background = "(defvar *orvik-jobs* 2)";
  ASSERT_TRUE(contains(script, background));
  std::string foreground_script = script;
  foreground_script.replace(foreground_script.find(background), background.size(),
                            "(defvar *orvik-jobs* 0)");

  struct Report {
    std::string stream;
    std::vector<std::pair<std::string, std::string>> pictures;
    int most_at_once = 0;
  };
  const auto make = [&](const std::string& text, Report& report) {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "slow-gnuplot") fs::remove_all(entry.path());
    }
    write_text(dir_ / "drv.mac", text);
    std::vector<std::string> args = {"maxima"};
    for (std::string& option : script_options("drv.mac")) args.push_back(std::move(option));
    ASSERT_EQ(run(args, "maxima.console", kMaximaLimit), "") << tail_of(dir_ / "maxima.console");
    // (gnuplot's message names the script that Maxima named after its process)
    report.stream = std::regex_replace(read_text(dir_ / "out.tex"),
                                       std::regex(R"(maxout[0-9]+\.gnuplot)"), "maxout.gnuplot");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".png")) names.push_back(name);
      // gnuplot's own files for a picture go once it is checked
      EXPECT_FALSE(name.starts_with("plot_") && !name.ends_with(".png")) << name;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      report.pictures.emplace_back(name, read_text(dir_ / name));
    }
    int at_once = 0;
    const std::string times = read_text(root_ / "gnuplot.times");
    for (std::string_view line : split_lines(times)) {
      at_once += line == "start" ? 1 : line == "end" ? -1 : 0;
      report.most_at_once = std::max(report.most_at_once, at_once);
    }
    EXPECT_EQ(at_once, 0) << "gnuplot outlived Maxima";
    fs::remove(root_ / "gnuplot.times");
  };
  Report back;
  Report fore;
  ASSERT_NO_FATAL_FAILURE(make(script, back));
  ASSERT_NO_FATAL_FAILURE(make(foreground_script, fore));

  EXPECT_EQ(back.stream, fore.stream);
  ASSERT_EQ(back.pictures.size(), fore.pictures.size());
  for (std::size_t i = 0; i < back.pictures.size(); ++i) {
    EXPECT_EQ(back.pictures[i].first, fore.pictures[i].first);
    EXPECT_TRUE(back.pictures[i].second == fore.pictures[i].second) << back.pictures[i].first;
  }
  EXPECT_EQ(back.most_at_once, 2);
  EXPECT_EQ(fore.most_at_once, 1);

  const auto blocks =
      finaliser_tex(dir_ / "out.tex", dir_ / "out.tex", kToken, cmds, DocumentOptions{});
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), 9u) << "quit() ends the report at its own command";
  EXPECT_EQ((*blocks)[1].pictures, (std::vector<std::string>{"plot_2.png", "plot_2_2.png",
                                                             "plot_2_3.png", "plot_2_4.png"}));
  EXPECT_TRUE((*blocks)[2].pictures.empty());
  ASSERT_EQ((*blocks)[2].undrawn.size(), 1u);
  EXPECT_TRUE(contains((*blocks)[2].undrawn[0], "set foo bar")) << (*blocks)[2].undrawn[0];
  EXPECT_EQ((*blocks)[4].pictures, std::vector<std::string>{"plot_5.png"});
  EXPECT_EQ((*blocks)[5].pictures, std::vector<std::string>{"plot_6.png"});
  EXPECT_EQ((*blocks)[7].pictures, std::vector<std::string>{"plot_8.png"});
}

// Everyday idioms, one editor line each, with the report's result checked against Maxima's own
// prompt: the same lines fed to one plain session on standard input, each followed by a Lisp line
// (which takes no label and leaves % alone) that prints the TeX form of %. Layout aside, the
// report's result of each command is the prompt's value after its line.
struct Idiom {
  const char* line;
  bool fails = false;  // fails in the report (and leaves % alone at the prompt)
  bool result = true;  // has a result in the report (after a failure, a later statement's)
};

const Idiom kIdioms[] = {
    {"x^x^x;"},
    {"diff(%, x);"},
    {"sum(1/k^2, k, 1, inf), simpsum;"},
    {"x^2+y^2, x=3, y=4;"},
    {"float(%pi), fpprec: 30;"},
    {"ibase: 2$", false, false},
    {"101 + 1;"},
    {"ibase: 10.$", false, false},
    {"a: 1; b: 2;"},
    {"f(x) := x^2$ f(3);"},
    {"s: \"a; b\";"},
    {"%pi^2/6;"},
    {"% a note", false, false},
    {"%e^(%i*%pi);"},
    {"t: \"END 1 RESULT ---BLOCK--- CMD: x GFX: plot_1.png\";"},
    {"(print(\"END 3\"), print(\"RESULT\"), userID: 5);"},
    {"1/0;", true, false},
    {"%;"},
    {"%th(3);"},
    {"%o3;"},
    {"%i7;"},
    // At the prompt the rest of a line runs after an error, but not after a syntax error.
    {"1/0; c: 5;", true, true},
    {"c;"},
    {"1+; d: 7;", true, false},
    {"d;"},
    // Each statement starts from the rational functions' variables of `ratvars` (gf_exp leaves
    // its own behind), and a package's error thrown past merror keeps its message.
    {"load(\"gf\")$ gf_set_data(2, 4)$ gf_exp(x, 1)$ gf_factor(x^16-x, 2);"},
    {"gf_factor(x*y, 2);", true, false},
    // An error goes back to the prompt past a package's own handlers (quadpack gives the
    // integral back unevaluated only to an errcatch of the user's).
    {"quad_qags(foo(u), u, -1, 1);", true, false},
    {"errcatch(quad_qags(foo(u), u, -1, 1));"},
    // `error` holds the last error, a caught one too, until the next.
    {"errcatch(1/0);"},
    {"error[1];"},
    {"/* only a comment: report text */", false, false},
    {"labels;"},
    {"linenum;"},
    {"1+;", true, false},
    {"kill(labels);"},
    {"linenum;"},
    {"%+1;"},
    {"% + 1 is a comment line", false, false},
    {"%th(2);"},
    // A line of Maxima's reader runs Lisp, with no label and no result.
    {":lisp (setq $lisp_set 6)", false, false},
    {"lisp_set + %;"},
    // While nolabels is true, labels are counted but keep no values.
    {"nolabels: true$", false, false},
    {"8;"},
    {"[?boundp(concat('%i, linenum - 1)), ?boundp(concat('%o, linenum - 1)), linenum];"},
    // The report's own settings and the drawing package it loads ahead are not the user's.
    {"[myoptions, props];"},
    // A string may hold the Unicode line boundaries that are no line ends in the editor: one
    // command, and the failure after it names the editor's line.
    {"s: \"a\u2028b\u2029c\";"},
    {"error(\"boom\");", true, false},
};

TEST_F(CoreEndToEnd, ResultsAreWhatMaximasPromptShows) {
  std::string editor_text;
  for (const Idiom& idiom : kIdioms) editor_text += std::string(idiom.line) + "\n";
  const std::vector<Command> cmds = lire_commandes_depuis_texte(editor_text);
  ASSERT_NO_FATAL_FAILURE(run_maxima(cmds, forward_slash_path(dir_ / "drv.mac")));
  DocumentOptions options;
  options.show_messages = true;
  const auto blocks = finaliser_tex(dir_ / "out.tex", dir_ / "out.tex", kToken, cmds, options);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), cmds.size());

  // The prompt's session; "7." reads as seven whatever ibase is. A string is compared as its
  // text, which the report sets as text; any other value as its TeX form.
  std::string session =
      ":lisp (defun oracle-show (n) (format t \"~%ORACLE ~d~%\" n) (if (stringp $%) (princ $%) "
      "(meval `(($tex) ((mquote) ,$%) t))) (format t \"~%ORACLE-END~%\"))\n";
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    session += cmds[i].text;
    session += cmds[i].text.ends_with('$') ? "\n" : ";\n";
    if (!(*blocks)[i].result.empty() || (*blocks)[i].failure != Block::Failure::None) {
      session += ":lisp (oracle-show " + std::to_string(i + 1) + ".)\n";
    }
  }
  write_text(dir_ / "session.txt", session);
  ASSERT_EQ(
      run({"maxima", "-q", "--very-quiet"}, "session.console", kMaximaLimit, dir_ / "session.txt"),
      "");
  const std::string prompt = read_text(dir_ / "session.console");

  std::size_t command = 0;
  std::size_t compared = 0;
  for (const Idiom& idiom : kIdioms) {
    const std::string_view line = idiom.line;
    if (line.starts_with("% ") || line.starts_with("/*")) continue;  // no command
    const Block& block = (*blocks)[command++];
    SCOPED_TRACE(std::string(idiom.line));
    EXPECT_EQ(block.command, trim_end(line.substr(0, line.find_last_not_of(';') + 1)));
    EXPECT_EQ(block.line, static_cast<std::size_t>(&idiom - kIdioms) + 1);
    EXPECT_EQ(block.failure != Block::Failure::None, idiom.fails);
    EXPECT_EQ(!block.result.empty(), idiom.result);
    if (block.result.empty()) continue;
    const std::string begin = "ORACLE " + std::to_string(block.number) + "\n";
    const std::size_t from = prompt.find(begin);
    ASSERT_NE(from, std::string::npos) << prompt;
    const std::size_t to = prompt.find("ORACLE-END", from);
    std::string ours;
    for (const std::string& part : block.result) ours += part;
    ++compared;
    EXPECT_EQ(without_blanks(ours), without_blanks(std::string_view(prompt).substr(
                                        from + begin.size(), to - from - begin.size())));
  }

  EXPECT_EQ(compared, 35u);
  const auto thrown = std::find_if(blocks->begin(), blocks->end(), [](const Block& block) {
    return block.command == "gf_factor(x*y, 2)";
  });
  ASSERT_NE(thrown, blocks->end());
  EXPECT_EQ(thrown->message,
            std::vector<std::string>{"`gf_factor': Polynomial must be univariate."});

  // Printed lines that look like markers stay printed lines, and the report compiles with the
  // messages shown.
  EXPECT_EQ((*blocks)[14].printed, (std::vector<std::string>{"END 3", "RESULT"}));
  ASSERT_EQ(
      run({"pdflatex", "-interaction=nonstopmode", "out.tex"}, "pdflatex.console", kPdflatexLimit),
      "");
  EXPECT_TRUE(fs::exists(dir_ / "out.pdf")) << tail_of(dir_ / "pdflatex.console");
}

}  // namespace
}  // namespace orvik
