// The Maxima-side helper (core/maxima/*.lisp) run by Maxima on small inputs: the batch script the
// program writes, with a few forms of the test's own ahead of its start, read back as blocks. draw
// is not loaded (the first load on an account compiles it); tests/maxima/fake_draw.lisp stands in
// for it, with the fake gnuplot of tests/fakes/drawing_gnuplot. Each test works in a fresh
// temporary folder, kept when it fails.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/block_stream.h"
#include "core/commands.h"
#include "core/unicode_text.h"
#include "core/worksheet.h"
#include "run/child_program.h"
#include "run/maxima_launch.h"
#include "run/paths.h"
#include "support/test_support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "orvik-helper-4e2a";

// The head's settings without load(draw).
constexpr std::string_view kWithoutDraw =
    "(setq *orvik-head* (remove \"load(draw)\" *orvik-head* :test #'equal))\n";

class MaximaHelper : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.valid());
    // Maxima's own temporary place, where gnuplot's files go when not to the working folder.
    environment_.insert(QStringLiteral("TMPDIR"), to_qstring(root_));
  }

  void TearDown() override {
    if (HasFailure()) scratch_.keep();
  }

  // Makes `name` in the test's folder the working folder.
  void work_in(const std::string& name) {
    dir_ = root_ / name;
    fs::create_directory(dir_);
  }

  // The drawings of fake_draw.lisp, with the fake gnuplot taking `delay` seconds for each.
  void draw_with_fakes(const char* delay) {
    setup_ += "(load \"" + escape_maxima_string(ORVIK_TESTS_DIR "/maxima/fake_draw.lisp") + "\")\n";
    environment_.insert(QStringLiteral("PATH"),
                        QString::fromUtf8(test::path_with_first(test::fakes("drawing_gnuplot"))));
    environment_.insert(QStringLiteral("ORVIK_FAKE_TIMES"), to_qstring(root_ / "gnuplot.times"));
    environment_.insert(QStringLiteral("ORVIK_FAKE_DELAY"), QString::fromLatin1(delay));
  }

  // Runs the script for `commands` with setup_ read before the report begins; the blocks that
  // Maxima wrote.
  std::vector<Block> run(const std::vector<Command>& commands) {
    std::string script = generer_script_maxima(commands, dir_ / "out.tex", dir_, kToken);
    const std::size_t begin = script.find("\n(orvik-begin ");
    if (begin == std::string::npos) {
      ADD_FAILURE() << "the script has no start:\n" << script;
      return {};
    }
    script.insert(begin + 1, std::string(kWithoutDraw) + setup_);
    test::write_text(dir_ / "drv.mac", script);

    QStringList options;
    for (const std::string& option : script_options("drv.mac")) {
      options << QString::fromStdString(option);
    }
    const MaximaStart maxima = maxima_start(options, environment_, to_qstring(dir_));
    ChildProgram child;
    const int id = child.new_id();
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&child, &ProgramRunner::done, &loop, [&](int, int) {
      ended = true;
      loop.quit();
    });
    QObject::connect(&child, &ProgramRunner::failedToStart, &loop,
                     [&](int, const QString& message) {
                       ADD_FAILURE() << "Maxima could not be started: " << message.toStdString();
                       ended = true;
                       loop.quit();
                     });
    QTimer::singleShot(60s, &loop, [&] {
      ADD_FAILURE() << "Maxima did not end within 60 s";
      child.stop(id);
    });
    child.start(id, ProgramCall{maxima.program,
                                maxima.arguments,
                                to_qstring(dir_),
                                maxima.environment,
                                5s,
                                to_qstring(root_ / "maxima.console"),
                                {}});
    if (!ended) loop.exec();
    stream_ = test::read_text(dir_ / "out.tex");
    return read_blocks(stream_, kToken, commands);
  }

  // The same for `text`, a command a line.
  std::vector<Block> run(std::string_view text) { return run(lire_commandes_depuis_texte(text)); }

  // The most drawings the fake gnuplot made at once.
  int most_at_once() const {
    const std::string times = test::read_text(root_ / "gnuplot.times");
    int at_once = 0;
    int most = 0;
    for (std::string_view line : split_lines(times)) {
      at_once += line == "start" ? 1 : line == "end" ? -1 : 0;
      most = std::max(most, at_once);
    }
    EXPECT_EQ(at_once, 0) << "gnuplot outlived Maxima:\n" << times;
    return most;
  }

  // The files left in `dir` that are not among `kept`.
  static std::vector<std::string> left_in(const fs::path& dir,
                                          const std::vector<std::string>& kept) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    return left;
  }

  test::Scratch scratch_;
  const fs::path root_ = scratch_.fs();
  fs::path dir_ = root_;  // the working folder
  QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
  std::string setup_;
  std::string stream_;  // the block stream of the last run
};

// The results as they stand in the report: a failure's kind, or the result's first line.
std::vector<std::string> results(const std::vector<Block>& blocks) {
  std::vector<std::string> shown;
  for (const Block& block : blocks) {
    if (block.failure == Block::Failure::Syntax) {
      shown.emplace_back("syntax");
    } else if (block.failure != Block::Failure::None) {
      shown.emplace_back("error");
    } else {
      shown.push_back(block.result.empty() ? "" : block.result.front());
    }
  }
  return shown;
}

// Input and output labels from 1, `%` the last result, as at Maxima's prompt (the values checked
// against `maxima -q --very-quiet`); the head's settings take no label.
TEST_F(MaximaHelper, LabelsAndPercentAsAtThePrompt) {
  const std::vector<Block> blocks =
      run("2+3\n"
          "%o1*2\n"
          "1/0\n"             // takes %i3 but no output label,
          "%;\n"              // and leaves % alone
          ")(\n"              // a statement that cannot be read takes no label
          "linenum\n"         // %i5
          "a: 1; a + %\n"     // % within a command
          "[%o6, %th(3)]\n"   // %th counts outputs only
          "print(x^2)\n"      // display2d is false
          "matrix([1, 2])");  // as a pmatrix
  EXPECT_EQ(results(blocks),
            (std::vector<std::string>{"$$5$$", "$$10$$", "error", "$$10$$", "syntax", "$$5$$",
                                      "$$2$$", "$$\\left[ 1 , 5 \\right] $$", "$$x^2$$",
                                      "$$\\ifx\\endpmatrix\\undefined\\pmatrix{\\else\\begin{"
                                      "pmatrix}\\fi 1&2\\cr"}))
      << stream_;
  ASSERT_EQ(blocks.size(), 10u);
  EXPECT_EQ(blocks[2].message,
            std::vector<std::string>{"expt: undefined: 0 to a negative exponent."});
  EXPECT_EQ(blocks[8].printed, std::vector<std::string>{"x^2"});
}

// What the printing calls write is the command's output, apart from Maxima's own messages, in
// order: a special form (display), a function loaded on its first call (printf), a printing call
// inside another's, a line left open by printf, and one that fails half way. Everything stays in
// `printed`, in the order it came.
TEST_F(MaximaHelper, PrintingCallsAreTheCommandsOutput) {
  const std::vector<Block> blocks =
      run("a: 2$ rat(0.5)$ print(\"said\", a)$ rat(0.25)$ display(a)$ disp(a+1)\n"
          "printf(true, \"~a-~a\", 1, 2)$ ldisp(b)$ rat(0.75)\n"
          "print(lambda([], print(\"inner\"), 1)())$ print(\"last\", 1/0)\n"
          "rat(0.125)\n"
          "printf(true, \"~w\")");
  ASSERT_EQ(blocks.size(), 5u) << stream_;
  EXPECT_EQ(blocks[0].output, (std::vector<std::string>{"said 2", "a = 2", "3"})) << stream_;
  EXPECT_EQ(blocks[0].printed,
            (std::vector<std::string>{"rat: replaced 0.5 by 1/2 = 0.5", "said 2", "",
                                      "rat: replaced 0.25 by 1/4 = 0.25", "a = 2", "", "3"}))
      << stream_;
  EXPECT_EQ(blocks[1].output, (std::vector<std::string>{"1-2", "(%t8) b"})) << stream_;
  EXPECT_EQ(blocks[1].printed.back(), "rat: replaced 0.75 by 3/4 = 0.75") << stream_;
  EXPECT_EQ(blocks[2].output, (std::vector<std::string>{"inner", "1"})) << stream_;
  EXPECT_EQ(blocks[2].failure, Block::Failure::Error) << stream_;
  EXPECT_TRUE(blocks[3].output.empty()) << stream_;
  EXPECT_EQ(blocks[3].printed, std::vector<std::string>{"rat: replaced 0.125 by 1/8 = 0.125"})
      << stream_;
  EXPECT_TRUE(blocks[4].output.empty()) << stream_;
  EXPECT_EQ(blocks[4].failure, Block::Failure::Error) << stream_;
}

// While `nolabels` is true, the labels are counted but keep no values, as at the prompt: the
// input label by the setting before the statement, the output label by the one after it.
TEST_F(MaximaHelper, NolabelsLeavesTheLabelsWithoutValues) {
  const std::vector<Block> blocks =
      run("nolabels: true\n"
          "7\n"
          "map(lambda([s], ?boundp(s)), ['%i1, '%o1, '%i2, '%o2, '%i3])\n"
          "nolabels: false\n"
          "8\n"
          "map(lambda([s], ?boundp(s)), ['%i4, '%o4, '%i5, '%o5])");
  ASSERT_EQ(blocks.size(), 6u) << stream_;
  EXPECT_EQ(blocks[2].result_line, std::vector<std::string>{"[true,false,false,false,false]"})
      << stream_;
  EXPECT_EQ(blocks[5].result_line, std::vector<std::string>{"[false,true,true,true]"}) << stream_;
}

// A statement's value is the one the prompt shows, as evaluation gave it: an unsimplified value
// stays so (the prompt shows elliptic_ec(0) as (1/2)*%pi), until a later statement simplifies it.
TEST_F(MaximaHelper, ValueAsEvaluationGaveIt) {
  const std::vector<Block> blocks = run("elliptic_ec(0)\n[%]");
  ASSERT_EQ(blocks.size(), 2u) << stream_;
  EXPECT_EQ(blocks[0].result_line, std::vector<std::string>{"(1/2)*%pi"}) << stream_;
  EXPECT_EQ(blocks[1].result_line, std::vector<std::string>{"[%pi/2]"}) << stream_;
}

// A line that begins with ":" is a command of Maxima's reader, as at the prompt and in a batch
// file: ":lisp" evaluates its Lisp forms and prints the last one's value, ":lisp-quiet" nothing;
// neither shows a result or takes a label. A Lisp error fails the command alone, and the
// debugger's commands fail. A "$" inside the Lisp ends nothing.
TEST_F(MaximaHelper, LispLinesRunAsMaximasReaderRunsThem) {
  const std::vector<Block> blocks =
      run(read_worksheet("a: 1;\n"
                         ":lisp (defun cube (x) (* x x x)) (setq $b 2)\n"
                         ":lisp-quiet (setq $c 3)\n"
                         ":lisp (car 1)\n"
                         ":bt\n"
                         "[?cube(a + b), c, linenum];\n")
              .commands);
  EXPECT_EQ(results(blocks), (std::vector<std::string>{"$$1$$", "", "", "error", "error",
                                                       "$$\\left[ 27 , 3 , 2 \\right] $$"}))
      << stream_;
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[1].printed, std::vector<std::string>{"2"}) << stream_;
  EXPECT_TRUE(blocks[2].printed.empty()) << stream_;
  // What a Lisp line prints is Maxima's, not a printing call's.
  EXPECT_TRUE(blocks[1].output.empty()) << stream_;
}

// A setting of `ibase` changes how the next statements are read, never the script's own forms:
// past base 23, Lisp would read the nil that keeps a quiet command quiet as a number.
TEST_F(MaximaHelper, ScriptIsReadInBaseTen) {
  const std::vector<Block> blocks = run({{"ibase: 36", 1, true}, {"x: 10", 2, true}, {"x + 1", 3}});
  EXPECT_EQ(results(blocks), (std::vector<std::string>{"", "", "$$37$$"})) << stream_;
}

// Drawings in a working folder whose name the shell must not take apart: in the background where
// gnuplot's files may go to the working folder, at once where its name would break draw's own
// command line ('"', '\', '$', '`'). Either way the pictures are made and listed, gnuplot's
// message for a drawing that failed names its script as draw would, and gnuplot's files go.
TEST_F(MaximaHelper, DrawingInFoldersWithQuotesBlanksAndDollars) {
  struct Case {
    const char* folder;
    int at_once;
  };
  for (const Case& c : {Case{"it's a folder", 2}, Case{"a;b & c|d", 2}, Case{"cost $HOME", 1},
                        Case{"say \"hi\"", 1}}) {
    SCOPED_TRACE(c.folder);
    work_in(c.folder);
    setup_.clear();
    draw_with_fakes("0.2");
    const std::vector<Block> blocks = run("(fakedraw(), fakedraw())$\nfakedraw(fail)");
    ASSERT_EQ(blocks.size(), 2u) << stream_;
    EXPECT_EQ(blocks[0].pictures, (std::vector<std::string>{"plot_1.png", "plot_1_2.png"}));
    ASSERT_EQ(blocks[1].undrawn.size(), 1u) << stream_;
    EXPECT_TRUE(std::regex_match(blocks[1].undrawn[0],
                                 std::regex(R"("/.*/maxout[0-9]+\.gnuplot", line 1: cannot draw)")))
        << blocks[1].undrawn[0];
    EXPECT_EQ(most_at_once(), c.at_once);
    EXPECT_EQ(left_in(dir_, {}),
              (std::vector<std::string>{"drv.mac", "out.tex", "plot_1.png", "plot_1_2.png"}));
    fs::remove_all(dir_);
    fs::remove(root_ / "gnuplot.times");
  }
  EXPECT_EQ(left_in(root_, {}), (std::vector<std::string>{"maxima.console"}));
}

// At most *orvik-jobs* drawings at once; a block that lists a drawing waits until gnuplot is done,
// and every block after it waits behind it, so the blocks come in order.
TEST_F(MaximaHelper, JobQueueDrawsAFewAtOnceAndKeepsTheBlocksInOrder) {
  for (int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    setup_ = "(setq *orvik-jobs* " + std::to_string(jobs) + ")\n";
    draw_with_fakes("0.2");
    const std::vector<Block> blocks =
        run("for i thru 4 do fakedraw()\n"
            "print(\"after\")\n"
            "fakedraw(fail)\n"
            "fakedraw()\n"
            "2+2");
    ASSERT_EQ(blocks.size(), 5u) << stream_;
    EXPECT_EQ(blocks[0].pictures, (std::vector<std::string>{"plot_1.png", "plot_1_2.png",
                                                            "plot_1_3.png", "plot_1_4.png"}));
    EXPECT_EQ(blocks[1].printed, std::vector<std::string>{"after"});
    EXPECT_EQ(blocks[2].undrawn.size(), 1u);
    EXPECT_EQ(blocks[3].pictures, std::vector<std::string>{"plot_4.png"});
    // A loop's value is shown, as at the prompt; a drawing's own value is its picture.
    EXPECT_EQ(results(blocks),
              (std::vector<std::string>{"$$\\mathbf{done}$$", "after", "", "", "$$4$$"}));
    EXPECT_TRUE(
        std::all_of(blocks.begin(), blocks.end(), [](const Block& b) { return b.complete; }));
    // Each block whole before the next begins.
    std::vector<std::string> markers;
    for (std::string_view line : split_lines(stream_)) {
      if (const std::optional<Marker> marker = find_marker(line, kToken)) {
        if (marker->word == "BLOCK" || marker->word == "END") {
          markers.push_back(std::string(marker->word) + " " + std::string(marker->argument));
        }
      }
    }
    EXPECT_EQ(markers, (std::vector<std::string>{"BLOCK 1", "END 1", "BLOCK 2", "END 2", "BLOCK 3",
                                                 "END 3", "BLOCK 4", "END 4", "BLOCK 5", "END 5"}));
    EXPECT_EQ(most_at_once(), jobs);
    EXPECT_EQ(left_in(dir_, {"drv.mac", "out.tex", "maxima.console", "gnuplot.times"}),
              (std::vector<std::string>{"plot_1.png", "plot_1_2.png", "plot_1_3.png",
                                        "plot_1_4.png", "plot_4.png"}));
    fs::remove(root_ / "gnuplot.times");
  }
}

}  // namespace
}  // namespace orvik
