// The conversion core with the real Maxima and pdflatex: editor text -> batch script -> Maxima ->
// block stream -> LaTeX document -> PDF. Each test works in a fresh temporary folder, kept (and
// its path printed) when the test fails. Every outside program runs through the run's
// ChildProgram: from an argument list, in a process group of its own with input from the null
// device and TMPDIR set to the test's folder, under a time limit, and counts as ended once the
// whole group has (gnuplot, started by plot2d, outlives Maxima).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/tex_document.h"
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

// The end of a log file, for failure messages.
std::string tail_of(const fs::path& path) {
  const std::string text = read_text(path);
  return text.size() > 3000 ? "..." + text.substr(text.size() - 3000) : text;
}

// Runs `args` in `dir`, with TMPDIR set to `temp_dir` and its output in `log`, and waits for it
// and every process it left in its group. Returns an empty text when the program ran and ended in
// time; otherwise what went wrong. The exit status is not judged: the core does not rely on it.
std::string run_program(const std::vector<std::string>& args, const fs::path& dir,
                        const fs::path& temp_dir, const fs::path& log, std::chrono::seconds limit) {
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
  QObject::connect(&child, &ProgramRunner::failedToStart, &loop, [&](const QString& message) {
    problem = args[0] + " could not be started: " + message.toStdString();
    ended = true;
    loop.quit();
  });
  QTimer::singleShot(limit, &loop, [&] {
    problem = args[0] + " did not end within " + std::to_string(limit.count()) + " s";
    child.stop();
  });
  child.start(ProgramCall{QString::fromStdString(args[0]), arguments, to_qstring(dir), environment,
                          kGroupLimit, to_qstring(log)});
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
                  std::chrono::seconds limit) {
    return run_program(args, dir_, root_, dir_ / log, limit);
  }

  // Writes the script for `cmds` and runs Maxima on `script_argument`.
  void run_maxima(const std::vector<std::string>& cmds, const std::string& script_argument) {
    write_text(dir_ / "drv.mac", generer_script_maxima(cmds, dir_ / "out.tex", dir_));
    const std::string problem =
        run({"maxima", "-b", script_argument}, "maxima.console", kMaximaLimit);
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
  const std::vector<std::string> cmds = lire_commandes_depuis_texte(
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
  // "f(x) := x^2$" shows its value as a verbatim block inside the display, which pdflatex reports
  // as errors and gets past in nonstop mode.
  ASSERT_EQ(cmds.size(), 10u);
  ASSERT_NO_FATAL_FAILURE(run_maxima(cmds, forward_slash_path(dir_ / "drv.mac")));

  // The escaped marker reads back as the command was typed.
  EXPECT_NE(read_text(dir_ / "out.tex").find("CMD: s: \"a\\\"b\""), std::string::npos);

  std::string error;
  ASSERT_TRUE(finaliser_tex(dir_ / "out.tex", "11pt", 0.5, error)) << error;
  ASSERT_EQ(
      run({"pdflatex", "-interaction=nonstopmode", "out.tex"}, "pdflatex.console", kPdflatexLimit),
      "");
  ASSERT_TRUE(fs::exists(dir_ / "out.pdf")) << "pdflatex made no PDF:\n"
                                            << tail_of(dir_ / "pdflatex.console");
  ASSERT_EQ(run({"pdftotext", "out.pdf", "out.txt"}, "pdftotext.console", kPdftotextLimit), "");
  const std::string text = read_text(dir_ / "out.txt");

  // Which sections show a result: not the failed (4) and questioning (5) commands, nor pictures.
  const bool has_result[] = {true, true, false, false, false, false, false, true, true, true};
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

// Paths in the script are escaped: a folder named with a quote, a backslash and a blank still
// gets its block stream and its pictures. Maxima's own "-b" puts its argument into a Maxima string
// without escaping it, so here the script is named relative to the folder Maxima runs in.
TEST_F(CoreEndToEnd, FolderNameWithQuoteAndBackslash) {
  dir_ = root_ / "q\"b\\s x";
  ASSERT_TRUE(fs::create_directory(dir_));
  ASSERT_NO_FATAL_FAILURE(
      run_maxima({"x^2", "draw2d(explicit(x,x,0,1))", "plot2d(x,[x,0,1])$"}, "drv.mac"));
  const std::string stream = read_text(dir_ / "out.tex");
  EXPECT_NE(stream.find("RES:"), std::string::npos) << stream;
  EXPECT_EQ(stream.find("MATH_ERR"), std::string::npos) << stream;
  expect_picture("plot_2.png");
  expect_picture("plot_3.png");
}

}  // namespace
}  // namespace orvik

// ChildProgram reports through the event loop.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
