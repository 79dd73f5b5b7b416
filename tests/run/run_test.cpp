#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run/child_program.h"
#include "app/run/export.h"
#include "app/run/generation_run.h"
#include "app/run/stop_signals.h"
#include "support/test_support.h"

using namespace orvik;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* const kDefaultCommands =
    "expand((a+b)^4);\n"
    "solve(x^2 - 5*x + 6 = 0, x);\n"
    "draw2d(color=blue, explicit(sin(x), x, 0, 10));";

struct Finished {
  RunOutcome outcome;
  std::vector<std::string> log;
};

// Runs a generation of `text` to its end, collecting its log lines.
Finished generate(const std::string& text, std::optional<std::chrono::milliseconds> limit = {}) {
  Finished result;
  GenerationRun run(RunRequest{text, "10pt", 0.5});
  run.set_log([&](const std::string& line) { result.log.push_back(line); });
  run.set_time_limit(limit);
  result.outcome = run_to_end(run);
  return result;
}

std::vector<std::string> expected_log(const fs::path& wd, int lines) {
  const std::string tex = wd.string() + "/out.tex";
  const std::string drv = wd.string() + "/drv.mac";
  std::vector<std::string> log = {
      "dravelin: tex_path = \"" + tex + "\", drv_path = \"" + drv + "\"",
      "dravelin: now attempt to write Maxima script to drv_path.",
      "dravelin: now attempt to execute Maxima as: maxima",
  };
  if (lines >= 4) log.push_back("dravelin: Maxima created TeX output " + tex);
  if (lines >= 5) log.push_back("dravelin: now attempt to execute pdflatex.");
  return log;
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
  return found;
}

}  // namespace

class GenerationRunTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The first load(draw) of an account compiles the package; do it once, outside the timings.
    const Finished warm = generate("1+1;");
    QCOMPARE(warm.outcome.kind, RunOutcome::Kind::Success);
  }

  void defaultCommandsMakeTheReport() {
    const Finished run = generate(kDefaultCommands);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    QCOMPARE(run.outcome.title, QStringLiteral("Success"));
    QCOMPARE(run.outcome.text, QStringLiteral("Processing completed successfully."));
    QVERIFY(run.outcome.detail.isEmpty());
    QVERIFY(run.outcome.working_dir);
    const fs::path wd = *run.outcome.working_dir;
    QVERIFY(wd.is_absolute());
    QCOMPARE(run.outcome.pdf, std::optional<fs::path>(wd / "out.pdf"));
    QVERIFY(fs::exists(wd / "out.pdf"));
    QVERIFY(test::is_complete_png(wd / "plot_3.png"));
    QCOMPARE(fs::status(wd).permissions() & fs::perms::all, fs::perms::owner_all);
    QVERIFY(test::read_all(wd / "out.tex").startsWith("\\documentclass[10pt]{article}"));
    QCOMPARE(run.outcome.completed, std::size_t{3});

    std::vector<std::string> log = expected_log(wd, 5);
    QCOMPARE(run.log, log);
  }

  void emptyCommandListMakesNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << "";
    QTest::newRow("blank lines") << "\n   \n\t\n";
    QTest::newRow("comments only") << "* a note\n% another\n";
  }
  void emptyCommandListMakesNothing() {
    QFETCH(QString, text);
    test::Scratch tmp;
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
    const Finished run = generate(text.toStdString());
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::EmptyInput);
    QCOMPARE(run.outcome.title, QStringLiteral("Error"));
    QCOMPARE(run.outcome.text, QStringLiteral("The text area is empty."));
    QVERIFY(!run.outcome.working_dir);
    QVERIFY(run.log.empty());
    QVERIFY(entries(tmp.fs()).empty());
  }

  void missingMaximaIsNamed() {
    const test::EnvGuard path("PATH", QFile::encodeName(test::fakes("empty")));
    const Finished run = generate("1+1;");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Error);
    QCOMPARE(run.outcome.title, QStringLiteral("Error"));
    QVERIFY2(run.outcome.text.contains(QStringLiteral("maxima")), qPrintable(run.outcome.text));
    QVERIFY2(run.outcome.text.contains(QStringLiteral("No such file or directory")),
             qPrintable(run.outcome.text));
    QVERIFY(run.outcome.working_dir);
    QCOMPARE(run.log, expected_log(*run.outcome.working_dir, 3));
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
    const Finished run = generate(text.toStdString());
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Warning);
    QCOMPARE(run.outcome.title, QStringLiteral("Finished with errors"));
    QCOMPARE(run.outcome.text, QStringLiteral("The report was made, but 1 of %1 commands failed.")
                                   .arg(run.outcome.commands));
    QCOMPARE(run.outcome.detail, detail);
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
    QCOMPARE(run.outcome.detail,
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
                 {QStringLiteral("-list"), QString::fromStdString((wd / "out.pdf").string())});
    QVERIFY(images.waitForFinished(60000));
    const QList<QByteArray> rows = images.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(rows.size(), 2 + 4);  // two heading lines, then the images
  }

  void oddTemporaryFolderNamesAndNoStrayFiles() {
    // A quote, a backslash and a blank in the temporary area's name break neither the script nor
    // the call, and gnuplot's data files stay in the working directory.
    test::Scratch scratch;
    const fs::path odd = scratch.fs() / "q\"b\\s x";
    fs::create_directories(odd);
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(QString::fromStdString(odd.string())));
    const Finished run = generate("plot2d(sin(x), [x, 0, 1]);\ns: \"a\\\"b\";");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    QCOMPARE(run.outcome.working_dir->parent_path(), odd);
    QVERIFY(test::is_complete_png(*run.outcome.working_dir / "plot_1.png"));
    QCOMPARE(entries(odd), std::vector<fs::path>{*run.outcome.working_dir});
  }

  void aFailedDrawingStillMakesTheReport() {
    const Finished run = generate("draw2d(explicit(undefined_function_here(x), y, 0, 1));\n1+1;");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Warning);
    QCOMPARE(run.outcome.failed, std::size_t{1});
    QVERIFY(run.outcome.pdf);
  }

  void runCutShortIsAWarning() {
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("two_of_three")));
    const Finished run = generate("1+1;\n2+2;\n3+3;");
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Warning);
    QCOMPARE(run.outcome.title, QStringLiteral("Warning"));
    QCOMPARE(run.outcome.text,
             QStringLiteral("Maxima stopped after command 2 of 3; the report holds the first 2."));
    QVERIFY(run.outcome.pdf && fs::exists(*run.outcome.pdf));
  }

  void cancelEndsTheWholeGroup() {
    test::Scratch scratch;
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    const test::EnvGuard group_file("ORVIK_FAKE_GROUP", QFile::encodeName(scratch.file("group")));

    GenerationRun run(RunRequest{"1+1;", "10pt", 0.5});
    run.set_log([](const std::string&) {});
    QSignalSpy finished(&run, &GenerationRun::finished);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(!test::read_all(scratch.file("group")).trimmed().isEmpty(), 10000);
    const qint64 group = test::read_all(scratch.file("group")).trimmed().toLongLong();
    QVERIFY(process_group_alive(group));

    QElapsedTimer clock;
    clock.start();
    run.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    const auto outcome = finished.at(0).at(0).value<RunOutcome>();
    QCOMPARE(outcome.kind, RunOutcome::Kind::Cancelled);
    QCOMPARE(outcome.text, QStringLiteral("Generation cancelled."));
    QVERIFY(outcome.working_dir);
    QVERIFY(!outcome.pdf);
    QVERIFY(!process_group_alive(group));
  }

  void destroyingARunEndsItsPrograms() {
    test::Scratch scratch;
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    const test::EnvGuard group_file("ORVIK_FAKE_GROUP", QFile::encodeName(scratch.file("group")));
    qint64 group = 0;
    {
      GenerationRun run(RunRequest{"1+1;", "10pt", 0.5});
      run.set_log([](const std::string&) {});
      run.start();
      QTRY_VERIFY_WITH_TIMEOUT(!test::read_all(scratch.file("group")).trimmed().isEmpty(), 10000);
      group = test::read_all(scratch.file("group")).trimmed().toLongLong();
    }
    QVERIFY(!process_group_alive(group));
  }

  void stopSignalsReachTheEventLoop_data() {
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void stopSignalsReachTheEventLoop() {
    QFETCH(int, signo);
    const StopSignals stop;
    QSignalSpy received(&stop, &StopSignals::received);
    ::raise(signo);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toInt(), signo);
    QVERIFY(StopSignals::caught() != 0);
  }

  void timeLimitEndsMaxima() {
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    QElapsedTimer clock;
    clock.start();
    const Finished run = generate("1+1;", 1000ms);
    QVERIFY(clock.elapsed() < 6000);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Error);
    QVERIFY(run.outcome.timed_out);
    QCOMPARE(run.outcome.text, QStringLiteral("Maxima could not process the commands."));
  }

  void timeLimitDuringTypesettingIsNoReport() {
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("hanging_pdflatex")));
    GenerationRun run(RunRequest{"1+1;", "10pt", 0.5});
    run.set_log([](const std::string&) {});
    run.set_time_limit(4000ms);
    qint64 typesetting_seconds = -1;
    connect(&run, &GenerationRun::progress, this, [&](const RunProgress& p) {
      if (p.stage == RunProgress::Stage::Typesetting) typesetting_seconds = p.elapsed_seconds;
    });
    const RunOutcome outcome = run_to_end(run);
    QCOMPARE(outcome.kind, RunOutcome::Kind::Error);
    QCOMPARE(outcome.text, QStringLiteral("Error during LaTeX compilation."));
    QVERIFY(outcome.timed_out);
    QVERIFY(!outcome.pdf);
    // The status line kept counting while pdflatex hung.
    QVERIFY2(typesetting_seconds >= 3, qPrintable(QString::number(typesetting_seconds)));
  }

  void progressCountsCommands() {
    GenerationRun run(RunRequest{"1+1;\n2+2;", "10pt", 0.5});
    run.set_log([](const std::string&) {});
    std::vector<RunProgress> seen;
    connect(&run, &GenerationRun::progress, this, [&](const RunProgress& p) { seen.push_back(p); });
    QCOMPARE(run_to_end(run).kind, RunOutcome::Kind::Success);
    QVERIFY(!seen.empty());
    QCOMPARE(seen.front().commands, std::size_t{2});
    QCOMPARE(seen.back().stage, RunProgress::Stage::Typesetting);
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Maxima, 2, 5, 7}),
             QStringLiteral("Running Maxima: command 2 of 5 (7 s)"));
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Typesetting, 5, 5, 9}),
             QStringLiteral("Typesetting the report (9 s)"));
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Checking, 0, 3, 2}),
             QStringLiteral("Looking for the command that Maxima cannot read (2 s)"));
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Maxima, 0, 3, 12, true}),
             QStringLiteral("Preparing Maxima's drawing package (first run only) (12 s)"));
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Maxima, 1, 3, 31, true}),
             QStringLiteral("Running Maxima: command 1 of 3 (31 s)"));
  }

  // Export.

  void exportCopiesTheReport_data() {
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pictures");
    QTest::newRow("with a picture") << kDefaultCommands << "report" << 1;
    QTest::newRow("without pictures") << "1+1;"
                                      << "report" << 0;
    QTest::newRow("name ending in .pdf") << "1+1;"
                                         << "report.pdf" << 0;
  }
  void exportCopiesTheReport() {
    QFETCH(QString, commands);
    QFETCH(QString, name);
    QFETCH(int, pictures);
    const Finished run = generate(commands.toStdString());
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::Success);
    const fs::path wd = *run.outcome.working_dir;
    ::chmod((wd / "out.tex").c_str(), 0640);

    test::Scratch target;
    const fs::path chosen = target.fs() / "sub" / name.toStdString();
    for (int round = 0; round < 2; ++round) {  // the second export replaces the first
      const ExportOutcome outcome = export_report(*run.outcome.pdf, wd, chosen);
      const fs::path folder = chosen.string() + "_folder";
      QVERIFY2(outcome.ok, qPrintable(outcome.text));
      QCOMPARE(outcome.title, QStringLiteral("Exportation"));
      QCOMPARE(outcome.text,
               QStringLiteral("Folder created : %1\nFiles : PDF, TeX and %2 image(s).")
                   .arg(QString::fromStdString(folder.string()))
                   .arg(pictures));
      const std::string base = name.toStdString();
      QCOMPARE(test::read_all(folder / (base + ".pdf")), test::read_all(wd / "out.pdf"));
      QCOMPARE(test::read_all(folder / (base + ".tex")), test::read_all(wd / "out.tex"));
      QCOMPARE(fs::last_write_time(folder / (base + ".tex")), fs::last_write_time(wd / "out.tex"));
      QCOMPARE(fs::status(folder / (base + ".tex")).permissions(),
               fs::status(wd / "out.tex").permissions());
      QCOMPARE(fs::last_write_time(folder / (base + ".pdf")), fs::last_write_time(wd / "out.pdf"));
      if (pictures > 0)
        QCOMPARE(test::read_all(folder / "plot_3.png"), test::read_all(wd / "plot_3.png"));
      QVERIFY(!fs::exists(chosen));
      QCOMPARE(static_cast<int>(entries(folder).size()), 2 + pictures);
    }
  }

  void exportFailureIsReported() {
    const Finished run = generate("1+1;");
    test::Scratch target;
    const fs::path blocker = target.fs() / "file";
    test::read_all(blocker);
    QFile(QString::fromStdString(blocker.string())).open(QIODevice::WriteOnly);
    // A folder cannot be made under a plain file.
    const ExportOutcome outcome =
        export_report(*run.outcome.pdf, *run.outcome.working_dir, blocker / "x");
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.title, QStringLiteral("Error"));
    QVERIFY2(outcome.text.startsWith(QStringLiteral("Failed to export : ")),
             qPrintable(outcome.text));
    QVERIFY(outcome.text.size() > QStringLiteral("Failed to export : ").size());
  }
};

QTEST_GUILESS_MAIN(GenerationRunTest)
#include "run_test.moc"
