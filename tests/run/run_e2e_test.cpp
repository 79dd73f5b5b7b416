// The generation run with the real Maxima and pdflatex: the report, the commands Maxima cannot
// read or run, the pictures, and odd folder names. Each step and failure on its own is driven
// through fake programs in run_test.cpp.
#include <QDir>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run/generation_run.h"
#include "run/paths.h"
#include "support/test_support.h"

using namespace orvik;
namespace fs = std::filesystem;
using orvik::test::kDefaultCommands;

namespace {

struct Finished {
  RunOutcome outcome;
  QStringList log;
};

// Runs a generation of `text` to its end, collecting its log lines.
Finished generate(const QString& text, ReadingMode mode = ReadingMode::Lines) {
  Finished result;
  RunRequest request{text.toStdString(), "10pt", 0.5};
  request.reading_mode = mode;
  GenerationRun run(std::move(request));
  QObject::connect(&run, &GenerationRun::log_line,
                   [&](const QString& line) { result.log << line; });
  result.outcome = run_to_end(run);
  return result;
}

// The text of a PDF, by pdftotext, with its line ends.
QString pdf_text(const fs::path& pdf) {
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), {to_qstring(pdf), QStringLiteral("-")});
  if (!pdftotext.waitForFinished(60000)) return {};
  return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// What Maxima's own prompt prints for `statements`, one value a line, given on standard input.
QStringList prompt_values(const QString& statements) {
  QProcess maxima;
  maxima.start(QStringLiteral("maxima"), {QStringLiteral("-q"), QStringLiteral("--very-quiet")});
  maxima.write(("display2d: false$\n" + statements + "\n").toUtf8());
  maxima.closeWriteChannel();
  if (!maxima.waitForFinished(120000)) return {};
  return QString::fromUtf8(maxima.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A worksheet as Maxima's manual and demo files write one: words in comments, a definition and a
// drawing across lines, and "$" statements.
const char* const kWorksheet =
    "/* Exercise 2: find the value & 50% more */\n"
    "f(x) := block([y],\n"
    "    y: x^2,\n"
    "    y + 1)$\n"
    "f(3);\n"
    "\n"
    "/* A parabola.\n"
    "\n"
    "   Drawn in red. */\n"
    "draw2d(\n"
    "  color = red,\n"
    "  explicit(x^2, x, 0, 1))$\n"
    "g: 7$\n"
    "g * 6;\n"
    "/* That is all. */\n";

// What a reader sees of a report: its text without the footer's time of day, its page count, and
// its pictures' sizes.
struct Seen {
  QString text;
  QString pages;
  QString images;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// How many pictures of the PDF at `pdf` pdfTeX copied from their PNG files as they were, with
// PNG's own filter, and how many pictures it holds.
std::pair<std::size_t, std::size_t> copied_pictures(const fs::path& pdf) {
  const std::string bytes = test::read_all(pdf).toStdString();
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1))
      ++n;
    return n;
  };
  return {count("/Predictor"), count("/Subtype /Image")};
}

QString program_output(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

Seen seen(const fs::path& pdf) {
  Seen result;
  for (const QString& line : pdf_text(pdf).split('\n')) {
    if (!line.startsWith(QStringLiteral("Generated on"))) result.text += line + '\n';
  }
  for (const QString& line : program_output("pdfinfo", {to_qstring(pdf)}).split('\n')) {
    if (line.startsWith(QStringLiteral("Pages:"))) result.pages = line.simplified();
  }
  // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio:
  // all but the object numbers.
  for (const QString& line : program_output("pdfimages", {"-list", to_qstring(pdf)}).split('\n')) {
    QStringList fields = line.simplified().split(' ');
    if (fields.size() > 12) fields.remove(10, 2);
    result.images += fields.join(' ') + '\n';
  }
  return result;
}

// The processes whose working folder is `dir`.
QStringList processes_in(const fs::path& dir) {
  QStringList found;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(fs::path("/proc") / pid.toStdString() / "cwd", ec);
    if (!ec && cwd == dir) found << pid;
  }
  return found;
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
  return found;
}

}  // namespace

class GenerationRunEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The first load(draw) of an account compiles the package; do it once, outside the timings.
    QCOMPARE(generate("1+1;").outcome.kind, RunOutcome::Kind::Success);
  }

  void defaultCommandsMakeTheReport() {
    const Finished run = generate(kDefaultCommands);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    QCOMPARE(run.outcome.title, QStringLiteral("Success"));
    QCOMPARE(run.outcome.text, QStringLiteral("Processing completed successfully."));
    QVERIFY(detail_text(run.outcome).isEmpty());
    QVERIFY(run.outcome.working_dir);
    const fs::path wd = *run.outcome.working_dir;
    QCOMPARE(run.outcome.pdf, std::optional<fs::path>(wd / "out.pdf"));
    QVERIFY(fs::exists(wd / "out.pdf"));
    QVERIFY(test::is_complete_png(wd / "plot_3.png"));
    QVERIFY(test::read_all(wd / "out.tex").startsWith("\\documentclass[10pt]{article}"));
    // The block stream stays beside the document, and the outcome's blocks make it again.
    QVERIFY(test::read_all(wd / "blocks.txt").contains(" BLOCK 3\n"));
    QCOMPARE(run.outcome.blocks.size(), std::size_t{3});
    // (with the run's own options: its log mark, its commands' file, Maxima's version)
    QVERIFY(!run.outcome.document.log_mark.empty());
    QCOMPARE(
        QByteArray::fromStdString(assemble_document(run.outcome.blocks, run.outcome.document)),
        test::read_all(wd / "out.tex"));
    QCOMPARE(run.outcome.completed, std::size_t{3});
    const QString tex = to_qstring(wd / "out.tex");
    QCOMPARE(run.log, (QStringList{QStringLiteral("dravelin: tex_path = \"%1\", drv_path = \"%2\"")
                                       .arg(tex, to_qstring(wd / "drv.mac")),
                                   "dravelin: now attempt to write Maxima script to drv_path.",
                                   "dravelin: now attempt to execute Maxima as: maxima",
                                   "dravelin: Maxima created TeX output " + tex,
                                   "dravelin: now attempt to execute pdflatex."}));
  }

  void worksheetStatementsAcrossLines() {
    const Finished run = generate(kWorksheet, ReadingMode::Worksheet);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    QCOMPARE(run.outcome.commands, std::size_t{5});
    const fs::path wd = *run.outcome.working_dir;
    QVERIFY(test::is_complete_png(wd / "plot_3.png"));
    const QString text = pdf_text(wd / "out.pdf");
    // The words in order, around the calculations, printed as typed.
    const QStringList in_order = {"Exercise 2: find the value & 50% more",
                                  "Calculation 1",
                                  "f(x) := block([y],",
                                  "y: x^2,",
                                  "y + 1)",
                                  "Calculation 2",
                                  "f(3)",
                                  "10",
                                  "A parabola.",
                                  "Drawn in red.",
                                  "Calculation 3",
                                  "color = red,",
                                  "Calculation 4",
                                  "g: 7",
                                  "Calculation 5",
                                  "g * 6",
                                  "42",
                                  "That is all."};
    qsizetype at = 0;
    for (const QString& part : in_order) {
      const qsizetype found = text.indexOf(part, at);
      QVERIFY2(found >= 0,
               qPrintable(part + " not found after " + QString::number(at) + " in\n" + text));
      at = found + part.size();
    }
    QVERIFY(!text.contains("Calculation 6"));
    // "$" statements show no result: only f(3) and g * 6 have one.
    QCOMPARE(text.count("Result :"), 2);
    // The same values as Maxima's own prompt.
    QCOMPARE(prompt_values("f(x) := block([y],\n    y: x^2,\n    y + 1)$\nf(3);\ng: 7$\ng * 6;"),
             (QStringList{"10", "42"}));
  }

  void worksheetThatNeverEndsRunsNothing() {
    const Finished run = generate("a: 1;\nb: \"open;\n", ReadingMode::Worksheet);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Error);
    QCOMPARE(run.outcome.text, QStringLiteral("The text ends inside a statement.\n"
                                              "Line 2: the statement never ends: a string is "
                                              "not closed."));
    QCOMPARE(detail_text(run.outcome), QString());
    // Its line is the one the editor marks.
    QCOMPARE(run.outcome.failures.size(), std::size_t{1});
    QCOMPARE(run.outcome.failures[0].line, std::size_t{2});
    QVERIFY(!run.outcome.pdf);
    QVERIFY(run.log.isEmpty());
  }

  // A command that Maxima cannot read fails alone: the report holds the others.
  void unreadableCommandFailsAlone_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::newRow("unknown operator")
        << "1+1;\nx foo y;\n2+2;"
        << "Line 2 (command 2): incorrect syntax: foo is not an infix operator";
    QTest::newRow("missing parenthesis") << "sin(x;\n1+1;"
                                         << "Line 1 (command 1): incorrect syntax: Missing )";
    // A drawing command is read as typed: here it is Maxima's draw2d that fails.
    QTest::newRow("drawing command read as typed")
        << "1+1;\n\ndraw2d();"
        << "Line 3 (command 2): tree_reduce: either a nonempty set or initial value must be given.";
  }
  void unreadableCommandFailsAlone() {
    QFETCH(QString, text);
    QFETCH(QString, detail);
    const Finished run = generate(text);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Warning);
    QCOMPARE(run.outcome.title, QStringLiteral("Finished with errors"));
    QCOMPARE(run.outcome.text, QStringLiteral("The report was made, but 1 of %1 commands failed.")
                                   .arg(run.outcome.commands));
    QCOMPARE(detail_text(run.outcome), detail);
    QCOMPARE(run.outcome.failed, std::size_t{1});
    QVERIFY(run.outcome.pdf);
  }

  void severalStatementsOnALine() {
    const Finished run = generate("a: 1; b: 2;\ns: \"x; y\";\nf(x) := x^2$ f(3);");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    const std::string tex = test::read_all(*run.outcome.working_dir / "out.tex").toStdString();
    QVERIFY(tex.find("$\\displaystyle 2$") != std::string::npos);
    QVERIFY(tex.find("$\\displaystyle 9$") != std::string::npos);
  }

  void failedCommandsAreListed() {
    const Finished run = generate(
        "1/0;\nintegrate(x^n, x);\n2+2;\ndraw2d(explicit(x^2, y, 0, 1));\n"
        "plot2d(foo, [x, 0, 1]);\nplot2d(x, [x, 0, 1]);");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Warning);
    QCOMPARE(run.outcome.title, QStringLiteral("Finished with errors"));
    QCOMPARE(run.outcome.text, QStringLiteral("The report was made, but 4 of 6 commands failed."));
    QCOMPARE(detail_text(run.outcome),
             QStringLiteral("Line 1 (command 1): expt: undefined: 0 to a negative exponent.\n"
                            "Line 2 (command 2): Maxima asked: Is n equal to -1?\n"
                            "Line 4 (command 4): draw2d (explicit): non defined variable in "
                            "term: x^2\n"
                            "Line 5 (command 5): plot2d: unknown function: foo"));
  }

  void plotsAreCompleteBeforeTypesetting() {
    const Finished run = generate(
        "plot2d(sin(x), [x, 0, 10]);\nplot2d(x^2, [x, -1, 1])$\n"
        "plot3d(x*y, [x, -1, 1], [y, -1, 1]);\ndraw2d(explicit(x, x, 0, 1), color=red, "
        "explicit(sin(x), x, 0, 1));");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    const fs::path wd = *run.outcome.working_dir;
    for (const char* name : {"plot_1.png", "plot_2.png", "plot_3.png", "plot_4.png"}) {
      QVERIFY2(test::is_complete_png(wd / name), name);
    }
    // Every picture made it into the report: pdfimages lists one image per picture.
    QProcess images;
    images.start(QStringLiteral("pdfimages"),
                 {QStringLiteral("-list"), to_qstring(wd / "out.pdf")});
    QVERIFY(images.waitForFinished(60000));
    const QList<QByteArray> rows = images.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(rows.size(), 2 + 4);  // two heading lines, then the images
    // pdfTeX took each PNG's pixels as they were, without decoding them (it cannot while a PNG
    // has the background chunk that gnuplot's cairo writes).
    QCOMPARE(copied_pictures(wd / "out.pdf"), std::make_pair(std::size_t{4}, std::size_t{4}));
  }

  void oddTemporaryFolderNamesAndNoStrayFiles() {
    // gnuplot's data files stay in the working directory.
    test::Scratch scratch;
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(scratch.path()));
    const Finished run = generate("plot2d(sin(x), [x, 0, 1]);\ns: \"a\\\"b\";");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    QCOMPARE(run.outcome.working_dir->parent_path(), scratch.fs());
    QVERIFY(test::is_complete_png(*run.outcome.working_dir / "plot_1.png"));
    QCOMPARE(entries(scratch.fs()), std::vector<fs::path>{*run.outcome.working_dir});
  }

  // A temporary area whose path Maxima, its file-name matching or gnuplot's shell could take
  // for something else: the working directory goes under /tmp, the log says so, the pictures
  // are drawn and nothing is run.
  void unsafeTemporaryFolderNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("quotes") << "q\"b\\s x'y";
    QTest::newRow("command substitution") << "x$(touch pwned_sh)`touch pwned_bt`";
    QTest::newRow("globbing") << "{a,b}*?[c]";
    QTest::newRow("line end") << "a\nb";
  }
  void unsafeTemporaryFolderNames() {
    QFETCH(QString, name);
    test::Scratch scratch;
    const fs::path odd = scratch.fs() / to_path(name);
    fs::create_directories(odd);
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(to_qstring(odd)));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(scratch.path());
    const Finished run = generate("draw2d(explicit(sin(x), x, 0, 1));\nplot2d(x, [x, 0, 1]);");
    QDir::setCurrent(cwd);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    const fs::path wd = *run.outcome.working_dir;
    QCOMPARE(wd.parent_path(), fs::path("/tmp"));
    QVERIFY(test::is_complete_png(wd / "plot_1.png"));
    QVERIFY(test::is_complete_png(wd / "plot_2.png"));
    QVERIFY(run.log.first().contains("the working directory is made in /tmp instead"));
    QVERIFY(entries(odd).empty());
    QCOMPARE(entries(scratch.fs()),
             std::vector<fs::path>{scratch.fs() / to_path(name.section('/', 0, 0))});
    QVERIFY(!fs::exists(wd / "pwned_sh") && !fs::exists(wd / "pwned_bt"));
    fs::remove_all(wd);
  }

  // What a command or a result smuggles into the document reads or runs nothing outside the
  // report. A listing is never ended by its command's text, so that case makes its report.
  void texReadsNothingOutside_data() {
    QTest::addColumn<QString>("commands");
    QTest::addColumn<bool>("report");
    QTest::newRow("listing ended early")
        << "/* \\end{lstlisting}\\input{/etc/passwd} */ 2+2;" << true;
    QTest::newRow("string result") << "\"$\\\\input{/etc/passwd}$\";" << false;
    QTest::newRow("shell escape")
        << "\"\\\\immediate\\\\write18{touch pwned}\\\\input{|cat /etc/passwd}\";" << false;
  }
  void texReadsNothingOutside() {
    QFETCH(QString, commands);
    QFETCH(bool, report);
    const Finished run = generate(commands);
    const fs::path wd = *run.outcome.working_dir;
    QVERIFY(!fs::exists(wd / "pwned"));
    QVERIFY(test::read_text(wd / "out.log").find("root:") == std::string::npos);
    if (report) QVERIFY(run.outcome.pdf);
    if (!run.outcome.pdf) return;
    QProcess text;
    text.start("pdftotext", {to_qstring(*run.outcome.pdf), "-"});
    QVERIFY(text.waitForFinished(30000));
    const QByteArray shown = text.readAllStandardOutput();
    QVERIFY2(!shown.contains("root:"), shown.constData());
    if (report) QVERIFY(shown.contains("\\end{lstlisting}"));
  }

  void aFailedDrawingStillMakesTheReport() {
    const Finished run = generate("draw2d(explicit(undefined_function_here(x), y, 0, 1));\n1+1;");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Warning);
    QCOMPARE(run.outcome.failed, std::size_t{1});
    QVERIFY(run.outcome.pdf);
  }

  // The report typeset while Maxima works is the one typeset after it: the same text, pages and
  // pictures, whatever the commands give.
  void streamedReportIsThePlainOne_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("messages");
    QTest::addColumn<int>("mode");
    const int lines = static_cast<int>(ReadingMode::Lines);
    QTest::newRow("results and a drawing") << QString(kDefaultCommands) << false << lines;
    QTest::newRow("plots")
        << QStringLiteral(
               "plot2d(sin(x), [x, 0, 6]);\nplot3d(x*y, [x, -1, 1], [y, -1, 1]);\n"
               "draw2d(explicit(x, x, 0, 1)), draw2d(explicit(-x, x, 0, 1));\n1+1;")
        << false << lines;
    QTest::newRow("errors, questions and messages")
        << QStringLiteral(
               "1/0;\nintegrate(1/(x^2+a), x);\nprint(\"said\")$ 2;\nfoo bar;\n"
               "block([], print(\"said \\\\end{lstlisting}\"), 3);\n\"a string\";")
        << true << lines;
    QTest::newRow("long results")
        << QStringLiteral(
               "makelist(i^2, i, 1, 80);\n100!;\nexpand((a+b+c)^6);\n"
               "genmatrix(lambda([i,j], i+j), 8, 8);\nf(x) := x^2;\n\"Жук α\";")
        << false << lines;
    QTest::newRow("worksheet") << QString(kWorksheet) << false
                               << static_cast<int>(ReadingMode::Worksheet);
  }

  void streamedReportIsThePlainOne() {
    QFETCH(QString, text);
    QFETCH(bool, messages);
    QFETCH(int, mode);
    std::vector<RunOutcome> outcomes;
    for (const bool streaming : {true, false}) {
      RunRequest request{text.toStdString(), "10pt", 0.5};
      request.show_messages = messages;
      request.reading_mode = static_cast<ReadingMode>(mode);
      GenerationRun run(std::move(request));
      run.set_streaming(streaming);
      outcomes.push_back(run_to_end(run));
      QVERIFY(outcomes.back().pdf);
      QCOMPARE(outcomes.back().typeset_while_maxima_ran, streaming);
    }
    QCOMPARE(outcomes[0].kind, outcomes[1].kind);
    QCOMPARE(detail_text(outcomes[0]), detail_text(outcomes[1]));
    // The same document but for each run's own mark.
    QByteArray plain_document = test::read_all(*outcomes[1].working_dir / "out.tex");
    plain_document.replace(QByteArray::fromStdString(outcomes[1].document.log_mark),
                           QByteArray::fromStdString(outcomes[0].document.log_mark));
    QCOMPARE(test::read_all(*outcomes[0].working_dir / "out.tex"), plain_document);
    const Seen streamed = seen(*outcomes[0].pdf);
    const Seen plain = seen(*outcomes[1].pdf);
    QCOMPARE(streamed.text, plain.text);
    QCOMPARE(streamed.pages, plain.pages);
    QCOMPARE(streamed.images, plain.images);
    for (const RunOutcome& outcome : outcomes) {
      const auto [copied, pictures] = copied_pictures(*outcome.pdf);
      QCOMPARE(copied, pictures);
    }
    QVERIFY(!fs::exists(*outcomes[0].working_dir / "stream.tex"));
  }

  // Cancelled or out of time while both Maxima and the typesetter work: when the outcome comes,
  // neither they nor anything they started is left.
  void stoppedStreamedRunLeavesNoProcess_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("time limit") << false;
  }

  void stoppedStreamedRunLeavesNoProcess() {
    QFETCH(bool, cancel);
    GenerationRun run(
        RunRequest{"1+1;\nplot2d(sin(x), [x, 0, 1]);\n"
                   "for i thru 10^9 do i;\n2+2;",
                   "10pt", 0.5});
    if (!cancel) run.set_time_limit(std::chrono::milliseconds(4000));
    std::optional<fs::path> wd;
    QObject::connect(&run, &GenerationRun::progress, [&](const RunProgress& p) {
      if (cancel && p.command >= 3) run.cancel();
    });
    const RunOutcome outcome = run_to_end(run);
    wd = outcome.working_dir;
    QVERIFY(wd);
    QCOMPARE(outcome.kind, cancel ? RunOutcome::Kind::Cancelled : RunOutcome::Kind::Warning);
    QVERIFY(!outcome.typeset_while_maxima_ran);
    QCOMPARE(processes_in(*wd), QStringList());
  }

  // On a larger input, "command k of n" moves while Maxima works, one command after another.
  void progressMovesCommandByCommand() {
    QString text;
    for (int i = 1; i <= 40; ++i) {
      text += QStringLiteral("block([s: 0], for k thru 10000 do s: s + k, s + %1);\n").arg(i);
    }
    GenerationRun run(RunRequest{text.toStdString(), "10pt", 0.5});
    std::vector<std::size_t> seen_commands;
    QObject::connect(&run, &GenerationRun::progress, [&](const RunProgress& p) {
      if (p.stage == RunProgress::Stage::Maxima) seen_commands.push_back(p.command);
    });
    QCOMPARE(run_to_end(run).kind, RunOutcome::Kind::Success);
    QVERIFY(std::is_sorted(seen_commands.begin(), seen_commands.end()));
    const auto between = std::count_if(seen_commands.begin(), seen_commands.end(),
                                       [](std::size_t k) { return k > 1 && k < 40; });
    QVERIFY2(between >= 3, qPrintable(QStringLiteral("%1 updates").arg(seen_commands.size())));
  }

  void cutShortByMaxima() {
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("two_of_three")));
    const Finished run = generate("1+1;\n2+2;\n3+3;");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Warning);
    QCOMPARE(run.outcome.text,
             QStringLiteral("Maxima stopped after command 2 of 3; the report holds the first 2."));
    QVERIFY(run.outcome.pdf && fs::exists(*run.outcome.pdf));
  }
};

QTEST_GUILESS_MAIN(GenerationRunEndToEnd)
#include "run_e2e_test.moc"
