// Runs the built orvik-batch as a user would, with the real Maxima and pdflatex, and fake ones
// (tests/fakes) first on the search path for what the real ones cannot do on demand. Each test
// works in a fresh folder, kept when the test fails; the runs' working directories go into it too
// (TMPDIR). The options themselves are read in-process in options_test.cpp.
#include <signal.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "cli/options.h"
#include "core/png.h"
#include "run/child_program.h"
#include "run/export.h"
#include "run/paths.h"
#include "run/version.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using orvik::test::read_text;
using orvik::test::write_text;

namespace {

constexpr int kRunLimitMs = 5 * 60 * 1000;  // the first Maxima run compiles its draw package

const char* const kDefaultCommands =
    "expand((a+b)^4);\n"
    "solve(x^2 - 5*x + 6 = 0, x);\n"
    "draw2d(color=blue, explicit(sin(x), x, 0, 10));\n";

const QString kTryHelp = QStringLiteral("Try 'orvik-batch --help' for more information.\n");

struct Finished {
  int status = -1;
  bool crashed = false;  // ended by a signal; `status` is then the signal
  QString out;
  QString err;
};

// The processes (pid and command line) whose working folder lies in `dir`: a run's programs work
// in its folders.
std::vector<std::string> processes_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (ec || !cwd.string().starts_with(dir.string())) continue;
    std::string command = read_text(entry.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    found.push_back(pid + ": " + command);
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

}  // namespace

class BatchTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<orvik::test::Scratch> dir_;
  fs::path root_;  // where the test's files and the run's output go
  fs::path tmp_;   // the runs' working directories
  QString fakes_;  // the folder of fake programs first on the search path, if any

  // Puts the fake programs of tests/fakes/`behaviour` first on the search path.
  void use_fake(const QString& behaviour) { fakes_ = orvik::test::fakes(qPrintable(behaviour)); }

  QProcessEnvironment environment(const QStringList& settings) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", orvik::to_qstring(tmp_));
    if (!fakes_.isEmpty()) env.insert("PATH", fakes_ + ":" + env.value("PATH"));
    for (const QString& setting : settings) {
      const qsizetype eq = setting.indexOf('=');
      env.insert(setting.left(eq), setting.mid(eq + 1));
    }
    return env;
  }

  void start(QProcess& process, const QStringList& args, const QStringList& settings) const {
    process.setProgram(ORVIK_BATCH);
    process.setArguments(args);
    process.setWorkingDirectory(orvik::to_qstring(root_));
    process.setProcessEnvironment(environment(settings));
    process.start();
  }

  // Runs orvik-batch in the test's folder with `input` on its standard input and `settings`
  // ("NAME=value") added to its environment.
  Finished batch(const QStringList& args, const QByteArray& input = {},
                 const QStringList& settings = {}) const {
    QProcess process;
    start(process, args, settings);
    process.write(input);
    process.closeWriteChannel();
    Finished result;
    if (!process.waitForFinished(kRunLimitMs)) {
      process.kill();
      process.waitForFinished();
      qWarning("orvik-batch did not end in time");
      return result;
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.status = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
  }

  // The working directories the runs made (Maxima and gnuplot put files of their own there too).
  std::vector<fs::path> working_dirs() const {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      if (entry.path().filename().string().starts_with("orvik-")) dirs.push_back(entry.path());
    }
    return dirs;
  }

  QString log(const fs::path& wd) const {
    const QString tex = orvik::to_qstring(wd / "out.tex");
    const QString drv = orvik::to_qstring(wd / "drv.mac");
    return QStringLiteral(
               "Reading: Maxima worksheet, as its statements end at ; or $\n"
               "dravelin: tex_path = \"%1\", drv_path = \"%2\"\n"
               "dravelin: now attempt to write Maxima script to drv_path.\n"
               "dravelin: now attempt to execute Maxima as: maxima\n"
               "dravelin: Maxima created TeX output %1\n"
               "dravelin: now attempt to execute pdflatex.\n")
        .arg(tex, drv);
  }

  // After a run was stopped or killed: no process of it is left, and (`files_too`) no file of it
  // outside the user's cache.
  void nothing_left(bool files_too = true) const {
    QTRY_VERIFY2_WITH_TIMEOUT(processes_in(root_).empty(), joined(processes_in(root_)).c_str(),
                              5000);
    if (files_too) {
      const std::set<std::string> left = names_in(tmp_);
      QVERIFY2(left.empty(), joined(std::vector<std::string>(left.begin(), left.end())).c_str());
    }
  }

  // Waits until `ready` holds (checked every 20 ms, for at most `limit_ms`), then sends `signal` to
  // `process`, which must end by it within 10 s.
  void stop_when(QProcess& process, const std::function<bool()>& ready, int signal,
                 int limit_ms = kRunLimitMs) {
    QVERIFY(process.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!ready() && waited.elapsed() < limit_ms && process.state() == QProcess::Running) {
      QTest::qWait(20);
    }
    QVERIFY2(ready(), "the moment to stop never came");
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), signal);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<orvik::test::Scratch>();
    QVERIFY(dir_->valid());
    root_ = dir_->fs();
    tmp_ = root_ / "tmp";
    fakes_.clear();
    fs::create_directories(tmp_);
    write_text(root_ / "default.mac", kDefaultCommands);
    write_text(root_ / "three.mac", "1+1;\n2+2;\n3+3;\n");
    write_text(root_ / "comments.mac", "* a comment\n\n% another\n");
    write_text(root_ / "latin1.mac", "x: \"caf\xe9\";\n");
    fs::create_directories(root_ / "folder.mac");
  }

  void cleanup() { dir_.reset(); }

  void help_and_version() {
    for (const QStringList& args : {QStringList{"--help"}, {"-h"}, {"three.mac", "--help"}}) {
      const Finished help = batch(args);
      QCOMPARE(help.status, 0);
      QCOMPARE(help.out, orvik::batch::help_text());
      QCOMPARE(help.err, QString());
    }
    const Finished version = batch({"--version"});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QStringLiteral("orvik-batch %1\n").arg(orvik::kVersion));
  }

  // Status 2: nothing is run, nothing is written, and the message says what is wrong.
  void bad_usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");
    const QString try_help = kTryHelp;
    // Options (each spelling and mistake is read in-process in options_test.cpp)
    QTest::newRow("unknown option") << QStringList{"--colour", "three.mac"} << QByteArray()
                                    << "orvik-batch: unknown option '--colour'\n" + try_help;
    QTest::newRow("bad scale") << QStringList{"--scale=0.25", "three.mac"} << QByteArray()
                               << "orvik-batch: bad scale '0.25': choose 0.1 to 1.0 in steps of "
                                  "0.1\n" +
                                      try_help;
    // INPUT
    QTest::newRow("standard input without output")
        << QStringList{"-"} << QByteArray("1+1;\n")
        << "orvik-batch: --output is required when INPUT is -\n" + try_help;
    QTest::newRow("missing input")
        << QStringList{"missing.mac"} << QByteArray()
        << "orvik-batch: cannot read 'missing.mac': No such file or directory\n";
    QTest::newRow("input is a folder") << QStringList{"folder.mac", "-o", "r.pdf"} << QByteArray()
                                       << "orvik-batch: cannot read 'folder.mac': it is a folder\n";
    QTest::newRow("input not UTF-8") << QStringList{"latin1.mac"} << QByteArray()
                                     << "orvik-batch: 'latin1.mac' is not UTF-8 text\n";
    QTest::newRow("standard input not UTF-8")
        << QStringList{"-o", "r.pdf", "-"} << QByteArray("1+1;\n\xff\xfe;\n")
        << "orvik-batch: standard input is not UTF-8 text\n";
    QTest::newRow("output with two inputs")
        << QStringList{"three.mac", "default.mac", "-o", "r.pdf"} << QByteArray()
        << "orvik-batch: --output takes only one INPUT, and 2 were given\n" + try_help;
    // Output
    QTest::newRow("output folder missing")
        << QStringList{"-o", "nowhere/r.pdf", "three.mac"} << QByteArray()
        << "orvik-batch: cannot write 'nowhere/r.pdf': there is no folder 'nowhere'\n";
    QTest::newRow("output is a folder")
        << QStringList{"-o", "folder.mac", "three.mac"} << QByteArray()
        << "orvik-batch: cannot write 'folder.mac': it is a folder\n";
    QTest::newRow("output would replace input")
        << QStringList{"--output=./three.mac", "three.mac"} << QByteArray()
        << "orvik-batch: the report would replace INPUT 'three.mac': choose another --output\n";
  }

  void bad_usage() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    const std::set<std::string> before = names_in(root_);
    const Finished run = batch(args, input);
    QCOMPARE(run.err, message);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QString());
    QCOMPARE(names_in(root_), before);
    QVERIFY(working_dirs().empty());
  }

  // A file and standard input are both read: with only comments to read, each such run ends
  // with status 3 before anything is made.
  void accepted_spellings_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("plain") << QStringList{"comments.mac"} << QByteArray();
    QTest::newRow("short output joined") << QStringList{"-or.pdf", "comments.mac"} << QByteArray();
    QTest::newRow("standard input")
        << QStringList{"-", "-o", "r.pdf"} << QByteArray("* only a comment\n");
  }

  void accepted_spellings() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    const std::set<std::string> before = names_in(root_);
    const Finished run = batch(args, input);
    QCOMPARE(run.err, QStringLiteral("Error: The text area is empty.\n"));
    QCOMPARE(run.status, 3);
    QCOMPARE(names_in(root_), before);
    QVERIFY(working_dirs().empty());
  }

  // Status 0 with the real programs: the log, the messages, the options reaching the document,
  // an earlier report replaced whole, and --export making what the window's export makes.
  void report_and_export() {
    write_text(root_ / "default.pdf", "an earlier report\n");
    const Finished run = batch({"default.mac", "--font-size", "12pt", "--scale", ".3", "--export",
                                "exp/report", "--keep-working-folder"});
    QCOMPARE(run.status, 0);
    const std::vector<fs::path> dirs = working_dirs();
    QCOMPARE(dirs.size(), std::size_t{1});
    const fs::path wd = dirs[0];
    const fs::path folder = root_ / "exp/report_folder";
    QCOMPARE(run.out, log(wd) + "Working folder kept: " + orvik::to_qstring(wd) + "\n");
    QCOMPARE(run.err, QStringLiteral("Success: Processing completed successfully.\n"
                                     "Exportation: Folder created : exp/report_folder\n"
                                     "Files : PDF, TeX and 1 image(s).\n"));

    const std::string pdf = read_text(root_ / "default.pdf");
    QVERIFY(pdf.starts_with("%PDF-"));
    QVERIFY(pdf == read_text(wd / "out.pdf"));
    QCOMPARE(names_in(root_),
             (std::set<std::string>{"comments.mac", "default.mac", "default.pdf", "exp",
                                    "folder.mac", "latin1.mac", "three.mac", "tmp"}));
    const std::string tex = read_text(wd / "out.tex");
    QVERIFY(tex.starts_with("\\documentclass[12pt]"));
    QVERIFY(tex.find("\\includegraphics[width=0.3\\textwidth]{plot_3.png}") != std::string::npos);

    // The window's export of the same run, under another name.
    const orvik::ExportOutcome window =
        orvik::export_report(wd / "out.pdf", wd, read_text(root_ / "default.mac"), root_ / "again");
    QVERIFY(window.ok);
    QCOMPARE(window.pictures, 1);
    const fs::path again = root_ / "again_folder";
    QCOMPARE(names_in(folder), (std::set<std::string>{".orvik-export", "plot_3.png", "report.mac",
                                                      "report.pdf", "report.tex"}));
    QCOMPARE(names_in(again),
             (std::set<std::string>{".orvik-export", "again.mac", "again.pdf", "again.tex",
                                    "plot_3.png"}));
    // The commands as INPUT holds them, as the window's export writes its editor's.
    QCOMPARE(read_text(folder / "report.mac"), read_text(root_ / "default.mac"));
    QCOMPARE(read_text(again / "again.mac"), read_text(folder / "report.mac"));
    for (const char* ext : {".pdf", ".tex"}) {
      QVERIFY(read_text(folder / ("report" + std::string(ext))) ==
              read_text(again / ("again" + std::string(ext))));
      QCOMPARE(fs::last_write_time(folder / ("report" + std::string(ext))),
               fs::last_write_time(again / ("again" + std::string(ext))));
    }
    QVERIFY(read_text(folder / "plot_3.png") == read_text(again / "plot_3.png"));
  }

  // Hostile and unlucky places and inputs: what must not happen does not. Each case in its own
  // fresh folder.
  void hostile_data() {
    QTest::addColumn<QString>("name");
    for (const char* name :
         {"output at a FIFO", "output at a dangling link", "output at a link into a missing folder",
          "output at a full device", "export over planted links, twice",
          "export to a folder that is a link", "byte order mark", "endless input"}) {
      QTest::newRow(name) << QString::fromLatin1(name);
    }
  }
  void hostile() {
    QFETCH(QString, name);
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    write_text(outside / "victim", "keep me\n");

    if (name == "output at a FIFO") {
      const fs::path fifo = root_ / "fifo.pdf";
      QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
      QProcess reader;  // cat: the other end of the FIFO
      reader.setStandardOutputFile(orvik::to_qstring(root_ / "copy.pdf"));
      reader.start("cat", {orvik::to_qstring(fifo)});
      const Finished run = batch({"--quiet", "three.mac", "-o", "fifo.pdf"});
      QCOMPARE(run.status, 0);
      QVERIFY(reader.waitForFinished(10000));
      QVERIFY(fs::is_fifo(fifo));
      QVERIFY(read_text(root_ / "copy.pdf").starts_with("%PDF-"));
    } else if (name == "output at a dangling link") {
      fs::create_symlink("outside/report.pdf", root_ / "link.pdf");
      const Finished run = batch({"--quiet", "three.mac", "-o", "link.pdf"});
      QCOMPARE(run.status, 0);
      QVERIFY(fs::is_symlink(root_ / "link.pdf"));
      QVERIFY(read_text(outside / "report.pdf").starts_with("%PDF-"));
    } else if (name == "output at a link into a missing folder") {
      fs::create_symlink("nowhere/report.pdf", root_ / "link.pdf");
      const Finished run = batch({"--quiet", "three.mac", "-o", "link.pdf"});
      QCOMPARE(run.status, 2);
      QCOMPARE(run.err, QStringLiteral("orvik-batch: cannot write 'link.pdf' (a link to "
                                       "'nowhere/report.pdf'): there is no folder 'nowhere'\n"));
      QVERIFY(working_dirs().empty());
    } else if (name == "output at a full device") {
      const Finished run = batch({"--quiet", "three.mac", "-o", "/dev/full"});
      QCOMPARE(run.status, 1);
      QVERIFY2(run.err.endsWith("orvik-batch: cannot write /dev/full: No space left on device\n"),
               qPrintable(run.err));
      QVERIFY(fs::is_character_file("/dev/full"));
    } else if (name == "export over planted links, twice") {
      const fs::path folder = root_ / "exp/r_folder";
      fs::create_directories(folder);
      fs::create_symlink(outside / "victim", folder / "r.pdf");
      fs::create_symlink(outside / "victim", folder / "plot_3.png");
      fs::create_symlink(outside / "created", folder / "r.tex");
      fs::create_symlink(outside / "victim", folder / "r.mac");
      write_text(folder / "plot_9.png", "an old picture");
      write_text(folder / "notes.txt", "the user's own notes\n");
      for (int i = 0; i < 2; ++i) {
        const Finished run = batch({"default.mac", "--export", "exp/r"});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.endsWith("Files : PDF, TeX and 1 image(s).\n"), qPrintable(run.err));
      }
      QCOMPARE(read_text(outside / "victim"), std::string("keep me\n"));
      QVERIFY(!fs::exists(outside / "created"));
      QCOMPARE(names_in(folder),
               (std::set<std::string>{".orvik-export", "notes.txt", "plot_3.png", "r.mac", "r.pdf",
                                      "r.tex"}));
      for (const char* file : {"plot_3.png", "r.mac", "r.pdf", "r.tex"}) {
        QVERIFY(fs::is_regular_file(fs::symlink_status(folder / file)));
      }
      QCOMPARE(read_text(folder / "notes.txt"), std::string("the user's own notes\n"));
      QCOMPARE(names_in(root_ / "exp"), std::set<std::string>{"r_folder"});
    } else if (name == "export to a folder that is a link") {
      fs::create_directories(root_ / "exp");
      fs::create_directory_symlink(outside, root_ / "exp/r_folder");
      const Finished run = batch({"--quiet", "three.mac", "--export", "exp/r"});
      QCOMPARE(run.status, 1);
      QVERIFY2(run.err.endsWith("Error: Failed to export : exp/r_folder is a symbolic link, not a "
                                "folder\n"),
               qPrintable(run.err));
      QCOMPARE(names_in(outside), std::set<std::string>{"victim"});
      QCOMPARE(names_in(root_ / "exp"), std::set<std::string>{"r_folder"});
    } else if (name == "byte order mark") {
      const Finished run = batch({"--quiet", "--keep-working-folder", "-", "-o", "bom.pdf"},
                                 "\xEF\xBB\xBF"
                                 "1+1;\n");
      QCOMPARE(run.status, 0);
      const std::string tex = read_text(working_dirs().at(0) / "out.tex");
      QVERIFY(tex.find("\xEF\xBB\xBF") == std::string::npos);
      QVERIFY(tex.find("\n1+1\n") != std::string::npos);
      QVERIFY(tex.find("$$2$$") != std::string::npos || tex.find("{2}") != std::string::npos ||
              tex.find(" 2$") != std::string::npos);
    } else if (name == "endless input") {
      const Finished run = batch({"--quiet", "/dev/zero", "-o", "zero.pdf"});
      QCOMPARE(run.status, 2);
      QCOMPARE(run.err, QStringLiteral("orvik-batch: '/dev/zero' is larger than 64 MB, the most "
                                       "orvik-batch reads\n"));
      QVERIFY(!fs::exists(root_ / "zero.pdf"));
    }
  }

  // "-" reads the commands from standard input, all of them.
  void standard_input() {
    const Finished run = batch({"--quiet", "--keep-working-folder", "-", "-o", "from-stdin.pdf"},
                               "1+1;\nintegrate(x^2, x);\nbfloat(%pi);\n");
    QCOMPARE(run.err, QString());  // --quiet: nothing when all went well
    QCOMPARE(run.status, 0);
    // Only the folder that was asked for.
    QCOMPARE(run.out, "Working folder kept: " + orvik::to_qstring(working_dirs().at(0)) + "\n");
    QVERIFY(read_text(root_ / "from-stdin.pdf").starts_with("%PDF-"));
    const std::string tex = read_text(working_dirs().at(0) / "out.tex");
    QVERIFY(tex.find("\\subsection*{Calculation 3}") != std::string::npos);
    QVERIFY(tex.find("\nbfloat(%pi)\n") != std::string::npos);
  }

  // Status 1: no PDF, and an existing report is left as it was, with nothing beside it.
  void no_pdf_data() {
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fake");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("message");  // a pattern for the whole standard error
    const auto exactly = [](const QString& text) { return QRegularExpression::escape(text); };
    QTest::newRow("LaTeX fails") << QByteArray("1+1;\n") << QStringList() << "failing_pdflatex"
                                 << QStringList()
                                 << exactly("Error: Error during LaTeX compilation.\n");
    QTest::newRow("time limit before any block")
        << QByteArray("1+1;\n") << QStringList{"--timeout", "2"} << "sleeper" << QStringList()
        << exactly(
               "Error: Maxima could not process the commands.\n"
               "The time limit ended Maxima before it wrote anything.\n"
               "orvik-batch: the time limit of 2 s ended the run.\n");
    QTest::newRow("Maxima missing")
        << QByteArray("1+1;\n") << QStringList() << QString() << QStringList{"PATH=/nonexistent"}
        << "Error: Cannot run maxima: .*No such file or directory\n";
  }

  void no_pdf() {
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, args);
    QFETCH(QString, fake);
    QFETCH(QStringList, settings);
    QFETCH(QString, message);
    if (!fake.isEmpty()) use_fake(fake);
    write_text(root_ / "in.mac", commands.toStdString());
    const std::string earlier = "%PDF-1.5 an earlier report\n";
    write_text(root_ / "report.pdf", earlier);
    fs::permissions(root_ / "report.pdf", fs::perms(0640));
    const auto earlier_time = fs::last_write_time(root_ / "report.pdf");
    const std::set<std::string> before = names_in(root_);

    const Finished run =
        batch(QStringList{"--quiet", "-o", "report.pdf", "in.mac"} + args, {}, settings);
    QVERIFY2(QRegularExpression("\\A" + message + "\\z").match(run.err).hasMatch(),
             qPrintable(run.err));
    QCOMPARE(run.status, 1);
    QCOMPARE(names_in(root_), before);
    QVERIFY(read_text(root_ / "report.pdf") == earlier);
    QCOMPARE(fs::status(root_ / "report.pdf").permissions(), fs::perms(0640));
    QCOMPARE(fs::last_write_time(root_ / "report.pdf"), earlier_time);
    QVERIFY(working_dirs().empty());
  }

  // Status 4: a report of the blocks that arrived, when Maxima stops early or the time limit
  // ends it.
  void cut_short_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fake");
    QTest::addColumn<QString>("message");
    const QString stopped =
        "Warning: Maxima stopped after command 2 of 3; the report holds the first 2.\n";
    QTest::newRow("Maxima stops")
        << QStringList() << "two_of_three"
        << stopped + "Line 3 (command 3): Maxima stopped while running this command.\n";
    QTest::newRow("time limit") << QStringList{"--timeout", "3"} << "hangs_after_two"
                                << stopped + "orvik-batch: the time limit of 3 s ended the run.\n";
  }

  void cut_short() {
    QFETCH(QStringList, args);
    QFETCH(QString, fake);
    QFETCH(QString, message);
    use_fake(fake);
    const Finished run = batch(QStringList{"--quiet", "three.mac"} + args);
    QCOMPARE(run.err, message);
    QCOMPARE(run.status, 4);
    QVERIFY(read_text(root_ / "three.pdf").starts_with("%PDF-"));
    QVERIFY(working_dirs().empty());
  }

  // Status 5: a report of every command, with the ones that failed named on standard error and,
  // with --show-messages, Maxima's message framed in the report.
  void some_failed() {
    write_text(root_ / "in.mac", "1+1;\na foo b;\n\n1/0;\n(print(\"said\"), 3);\n");
    const Finished run = batch(
        {"--quiet", "--show-messages", "--keep-working-folder", "-o", "report.pdf", "in.mac"});
    QCOMPARE(run.err, QStringLiteral(
                          "Finished with errors: The report was made, but 2 of 4 commands failed.\n"
                          "Line 2 (command 2): incorrect syntax: foo is not an infix operator\n"
                          "Line 4 (command 3): expt: undefined: 0 to a negative exponent.\n"));
    QCOMPARE(run.status, 5);
    QVERIFY(read_text(root_ / "report.pdf").starts_with("%PDF-"));
    const std::string tex = read_text(working_dirs().at(0) / "out.tex");
    QVERIFY(tex.find("frame=single]\nexpt: undefined: 0 to a negative exponent.\n") !=
            std::string::npos);
    QVERIFY(tex.find("footnotesize]\nsaid\n\\end{lstlisting}") != std::string::npos);
  }

  // What Maxima computed reaches the PDF: one row per case, a run of orvik-batch on `input` (read
  // one command per line unless `args` says otherwise) with its exit status, the texts that the
  // PDF shows in this order, the texts it must not show, and how often "Result :" stands in it.
  void results_shown_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<int>("results");
    QTest::addColumn<QString>("said");  // a line that orvik-batch says on standard error
    QTest::addColumn<QStringList>("source");  // what the LaTeX source shows in this order
    const QStringList lines{"--lines"};
    const QStringList sheet{"--worksheet"};
    QTest::newRow("failed command noted")
        << QByteArray("1/0;\n7*6;\n") << lines << 5
        << QStringList{"Error: expt: undefined: 0 to a negative exponent.", "42"} << QStringList{}
        << 1 << QString() << QStringList{};
    QTest::newRow("a result per statement")
        << QByteArray("ratsimp(x^2-1); expand((a-b)^3); factor(x^4-1); 1+1;\n") << lines << 0
        << QStringList{"Calculation 1", "x2 − 1", "3 a b2", "(x − 1)", "2"}
        << QStringList{"Calculation 2"} << 4 << QString() << QStringList{};
    // A picture stands where its statement stands among the results: a result of a statement
    // before it comes first, one after it follows it.
    QTest::newRow("picture in its statement's place")
        << QByteArray("6*7; draw2d(explicit(x,x,0,1)); integrate(x^3,x);\n") << lines << 0
        << QStringList{"Calculation 1", "42", "x4"} << QStringList{} << 2 << QString()
        << QStringList{"42", "]{plot_1.png}", "x^4"};
    // '' evaluates as the statement is read, as at the prompt: with the user's settings and
    // what earlier commands defined.
    QTest::newRow("'' as the prompt reads it")
        << QByteArray("t: [a, b]$\n''(makelist(7*k, k, 1, length(t)));\n") << lines << 0
        << QStringList{"Calculation 2", "[7, 14]"} << QStringList{"Error"} << 1 << QString()
        << QStringList{};
    // What print and its kind write is shown by default; Maxima's own warnings only on request,
    // in the order they came.
    QTest::newRow("printed output shown")
        << QByteArray("rat(0.5)$ print(\"seen\", \"by default\")$ display(q)$ 6*7\n") << lines << 0
        << QStringList{"seen by default", "q = q", "42"} << QStringList{"rat: replaced"} << 1
        << QString() << QStringList{};
    QTest::newRow("Maxima's own messages on request")
        << QByteArray("rat(0.5)$ print(\"seen\", \"by default\")$ 6*7\n")
        << QStringList{"--show-messages"} << 0
        << QStringList{"rat: replaced 0.5 by 1/2 = 0.5", "seen by default", "42"}
        << QStringList{} << 1 << QString() << QStringList{};
    QTest::newRow("statements in order")
        << QByteArray("\"first\"; 6*7; \"third\"\n") << lines << 0
        << QStringList{"first", "42", "third"} << QStringList{} << 3 << QString() << QStringList{};
    QTest::newRow("$ ends without a result, line")
        << QByteArray("a: 5$ a+1;\nc: 3$\n") << lines << 0
        << QStringList{"a: 5$ a+1", "6", "Calculation 2", "c: 3$"} << QStringList{"5 6"} << 1
        << QString() << QStringList{};
    QTest::newRow("$ ends without a result, worksheet")
        << QByteArray("b: 7$\nb*2;\n") << sheet << 0
        << QStringList{"Calculation 1", "b: 7", "Calculation 2", "14"} << QStringList{} << 1
        << QString() << QStringList{};
    QTest::newRow("comment line is text")
        << QByteArray("/* a note of ours */\n1+1;\n/* the end */\n") << lines << 0
        << QStringList{"a note of ours", "Calculation 1", "2", "the end"}
        << QStringList{"Calculation 2", "/*"} << 1 << QString() << QStringList{};
    // Maxima in a comment reads as links and emphasis marks that md4c pairs unevenly.
    QTest::newRow("comment with Maxima that reads as links")
        << QByteArray("1+1;\n/* %p[0](a*t)*%q[1](a*t)/r */\n") << lines << 0
        << QStringList{"Calculation 1", "2", "%q1"} << QStringList{"one-line form"} << 1
        << QString() << QStringList{};
    QTest::newRow("deep result, one-line form")
        << QByteArray("cfdisrep(makelist(1,i,1,700));\n1+1;\n") << lines << 0
        << QStringList{"one-line form", "1/(1+1/(1+", "Calculation 2"} << QStringList{} << 2
        << QString() << QStringList{};
    QTest::newRow("deeper result, in part")
        << QByteArray("block([e:x], for i thru 20000 do e:[e], e);\n2+2;\n") << lines << 0
        << QStringList{"one-line form", "[[[[", "...", "Calculation 2", "4"} << QStringList{} << 2
        << QString() << QStringList{};
    QTest::newRow("strings in results are text")
        << QByteArray("[\"\\\\end{document}\"];\n[\"a}b\", \"50% & $x_1^2#~\"];\n1+1;\n") << lines
        << 0 << QStringList{"\\end{document}", "a}b", "50% & $x_1^2#~", "Calculation 3"}
        << QStringList{} << 3 << QString() << QStringList{};
    QTest::newRow("typed quotes and dashes")
        << QByteArray("\"x''y ``z'' a--b ,,c !`d\";\n'x;\n") << lines << 0
        << QStringList{"x''y ``z'' a--b ,,c !`d", "'x"} << QStringList{} << 2 << QString() << QStringList{};
    QTest::newRow("Greek with accents, a character no font has")
        << QByteArray("\"ά Ώ ἀ ῶ\";\n\"a😀b\";\n") << lines << 0
        << QStringList{"ά", "Ω", "ἀ", "ῶ", "U+1F600"} << QStringList{} << 2 << QString() << QStringList{};
    QTest::newRow("TeX rejects a result")
        << QByteArray("a\\#b;\n1+1;\n") << lines << 0
        << QStringList{"one-line form", "a\\#b", "Calculation 2", "2"} << QStringList{} << 2
        << QString() << QStringList{};
    QTest::newRow("result too big")
        << QByteArray("makelist(i,i,1,100000);\n1+1;\n") << lines << 0
        << QStringList{"one-line form", "[1,2,3,4,5,6", "more characters", "Calculation 2"}
        << QStringList{"99999"} << 2 << QString() << QStringList{};
    QTest::newRow("break() fails alone")
        << QByteArray("break();\n2+2;\n") << lines << 5
        << QStringList{"Maxima asked", "Calculation 2", "4"} << QStringList{} << 1 << QString() << QStringList{};
    QTest::newRow("printed NUL") << QByteArray("print(ascii(0))$ 3;\n")
                                 << QStringList{"--show-messages"} << 0 << QStringList{"^^@", "3"}
                                 << QStringList{} << 1 << QString() << QStringList{};
    // A control character in a string is shown by its code, the rest typeset, and the command
    // succeeds; its listing shows it in caret notation.
    QTest::newRow("control characters in strings")
        << QByteArray("s: \"p\x07q\";\nt: \"a\x7f" "b\";\nu: \"e\x1b" "f\";\n"
                      "v: sconcat(\"n\", ascii(0), \"m\");\n")
        << lines << 0 << QStringList{"s: \"p^^Gq\"", "p U+0007 q", "t: \"a^^?b\"", "a U+007F b",
                                     "u: \"e^^[f\"", "e U+001B f", "n U+0000 m"}
        << QStringList{} << 4 << QString() << QStringList{};
    QTest::newRow("time limit before any command")
        << QByteArray("for i thru 10^9 do x: i$\n1+1;\n") << QStringList{"--timeout", "2"} << 1
        << QStringList{} << QStringList{} << 0 << QString() << QStringList{};
    QTest::newRow("stack runs out twice")
        << QByteArray("g(n) := if n=0 then 0 else 1+g(n-1)$\ng(200000);\ng(200000);\n3+3;\n")
        << lines << 5
        << QStringList{"Bind stack overflow", "Calculation 3", "Bind stack overflow", "6"}
        << QStringList{} << 1 << QString() << QStringList{};
    QTest::newRow("TeX rejects maths of the text")
        << QByteArray("/* Sums $\\frac{1}$ and $x^2$ here */\n1+1;\n") << sheet << 0
        << QStringList{"Sums $\\frac{1}$ and x2 here", "Calculation 1", "2"} << QStringList{} << 1
        << QStringLiteral(
               "Line 1: the mathematics of the text is shown as typed: LaTeX rejected it.") << QStringList{};
    QTest::newRow("Maxima dies")
        << QByteArray("1+1;\n?bye(3);\n3+3;\n") << lines << 4
        << QStringList{"Calculation 1", "2", "Calculation 2"} << QStringList{"Calculation 3"} << 1
        << QStringLiteral("Line 2 (command 2): Maxima stopped while running this command.")
        << QStringList{};
  }

  // Maxima's message of a failed command is kept whole, on standard error and in the report, up
  // to a sane length.
  void whole_message_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("framed");  // the line framed in the report
    QTest::newRow("two lines")
        << QByteArray("error(sconcat(\"first line\", ascii(10), \"second line\"));\n")
        << "Line 1 (command 1): first line second line\n"
        << "Error: first line second line";
    // Maxima used to break this line before the value it names.
    const QString plot = QString::fromUtf8(
        "Wrong argument for plot option \"title\". Expecting a string but found \"“Sine”\".");
    QTest::newRow("a plot option's culprit")
        << QString::fromUtf8("plot2d(sin(x), [x,0,1], [title, “Sine”]);\n").toUtf8()
        << "Line 1 (command 1): " + plot + "\n"
        << "Error: " + plot;
    QString numbers;
    for (int i = 1; i <= 900; ++i) numbers += QString::number(i) + ", ";
    const QString cut = numbers.left(2000) + " ...";  // 2000 characters, then the cut
    QTest::newRow("a very long one")
        << QByteArray("block([s: \"\"], for i thru 900 do s: sconcat(s, i, \", \"), error(s));\n")
        << "Line 1 (command 1): " + cut + "\n"
        << "Error: " + cut;
  }
  void whole_message() {
    QFETCH(QByteArray, input);
    QFETCH(QString, said);
    QFETCH(QString, framed);
    write_text(root_ / "in.mac", input.toStdString() + "2+2;\n");
    const Finished run = batch({"--quiet", "--keep-working-folder", "in.mac"});
    QCOMPARE(run.status, 5);
    QCOMPARE(run.err,
             "Finished with errors: The report was made, but 1 of 2 commands failed.\n" + said);
    // The framed message, whose listing lines past 1,000 characters are cut into pieces.
    const QString tex = QString::fromStdString(read_text(working_dirs().at(0) / "out.tex"));
    const QRegularExpression listing(
        "frame=single[^\n]*\\]\n(.*?)\n\\\\end\\{lstlisting\\}",
        QRegularExpression::DotMatchesEverythingOption);
    bool found = false;
    for (const QRegularExpressionMatch& m : listing.globalMatch(tex)) {
      QString shown = m.captured(1);
      if (framed.size() > 1000) shown.remove(u'\n');
      found = found || shown == framed;
    }
    QVERIFY2(found, qPrintable(tex));
  }

  void results_shown() {
    QFETCH(QByteArray, input);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);
    QFETCH(int, results);
    QFETCH(QString, said);
    QFETCH(QStringList, source);
    write_text(root_ / "in.mac", input.toStdString());
    write_text(root_ / "in.pdf", "the previous report");
    const Finished run = batch(QStringList{"--quiet", "--keep-working-folder", "-o", "in.pdf"} +
                               args + QStringList{"in.mac"});
    QVERIFY2(run.status == status, qPrintable(QString::number(run.status) + ": " + run.err));
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    if (status == 1) {
      QCOMPARE(read_text(root_ / "in.pdf"), std::string("the previous report"));
      return;
    }
    const QString text = output_of({"pdftotext", "-enc", "UTF-8", "in.pdf", "-"}).simplified();
    qsizetype from = 0;
    for (const QString& part : shown) {
      const qsizetype at = text.indexOf(part, from);
      QVERIFY2(at >= 0, qPrintable(part + " not in order in: " + text));
      from = at + part.size();
    }
    for (const QString& part : absent)
      QVERIFY2(!text.contains(part), qPrintable(part + " in: " + text));
    QCOMPARE(text.count(QStringLiteral("Result :")), results);
    if (source.isEmpty()) return;
    const QString tex = QString::fromStdString(read_text(working_dirs().at(0) / "out.tex"));
    from = tex.indexOf(QStringLiteral("\\begin{lstlisting}"));
    QVERIFY(from >= 0);
    for (const QString& part : source) {
      const qsizetype at = tex.indexOf(part, from);
      QVERIFY2(at >= 0, qPrintable(part + " not in order in: " + tex.mid(from)));
      from = at + part.size();
    }
  }

  // Around pdflatex's buffer of 200,000 bytes (a string grows about tenfold in its TeX), a string,
  // a command, a line that a command printed and a paragraph of the text each give a whole report,
  // whose PDF and export take the place of the ones before: the long text is there to its end,
  // and so is the calculation after it.
  void long_lines_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("end");  // how the long text ends in the PDF, blanks left out
    const auto string_of = [](int n) {
      return QByteArray("string(makelist(i,i,1,") + QByteArray::number(n) + "));\n1+1;\n";
    };
    QTest::newRow("string, 185 KB in TeX") << string_of(3300) << QStringList{} << "3299,3300]";
    QTest::newRow("string, 205 KB in TeX") << string_of(3600) << QStringList{} << "3599,3600]";
    QTest::newRow("string, 230 KB in TeX") << string_of(4000) << QStringList{} << "3999,4000]";
    const auto command_of = [](int bytes) {
      const QByteArray head = "s: \"";
      const QByteArray tail = "END\"$";
      QByteArray text = head + QByteArray("ab, ").repeated(bytes / 4);
      text.truncate(bytes - tail.size());
      return text + tail + "\n1+1;\n";
    };
    // (read one command per line, whose listing shows the "$")
    QTest::newRow("command of 199,999 bytes")
        << command_of(199999) << QStringList{"--lines"} << "END\"$";
    QTest::newRow("command of 200,001 bytes")
        << command_of(200001) << QStringList{"--lines"} << "END\"$";
    QTest::newRow("printed line of 269 KB")
        << QByteArray("linel: 300000$\nprint(makelist(i,i,1,40000))$\n1+1;\n")
        << QStringList{"--show-messages"} << "39999,40000]";
    QTest::newRow("paragraph of 240 KB")
        << "/* " + QByteArray("A long paragraph, with words; and more. ").repeated(6000) +
               "END. */\n1+1;\n"
        << QStringList{"--worksheet"} << "andmore.END.";
  }

  void long_lines() {
    QFETCH(QByteArray, input);
    QFETCH(QStringList, args);
    QFETCH(QString, end);
    write_text(root_ / "in.mac", input.toStdString());
    write_text(root_ / "in.pdf", "the previous report");
    fs::create_directories(root_ / "exp" / "r_folder");
    write_text(root_ / "exp" / "r_folder" / "r.pdf", "the previous export");
    write_text(root_ / "exp" / "r_folder" / ".orvik-export", "");
    const Finished run = batch(QStringList{"--quiet", "-o", "in.pdf", "--export", "exp/r"} + args +
                               QStringList{"in.mac"});
    QVERIFY2(run.status == 0, qPrintable(QString::number(run.status) + ": " + run.err));
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    const QString text = output_of({"pdftotext", "-enc", "UTF-8", "in.pdf", "-"})
                             .remove(QRegularExpression(QStringLiteral("\\s")));
    const qsizetype at = text.indexOf(end);
    QVERIFY2(at >= 0 && at < text.indexOf("Command:1+1"), qPrintable(text.right(300)));
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Result:2Generatedon.*page\\d+$"))));
    QCOMPARE(read_text(root_ / "exp" / "r_folder" / "r.pdf"), read_text(root_ / "in.pdf"));
  }

  // The PDF says its language and what made it, and carries its commands as "<input>.mac"
  // (byte for byte); the page links them too. With SOURCE_DATE_EPOCH set, two runs (each in its
  // own working folder) give the same bytes.
  void pdf_knows() {
    const std::string commands = "/* week 3 */\nx: 2$ x^2;\n";
    write_text(root_ / "week 3.wxm.mac", commands);
    const QStringList epoch{"SOURCE_DATE_EPOCH=1700000000"};
    const Finished first = batch({"--quiet", "week 3.wxm.mac", "-o", "one.pdf"}, {}, epoch);
    QVERIFY2(first.status == 0, qPrintable(first.err));
    const Finished second = batch({"--quiet", "week 3.wxm.mac", "-o", "two.pdf"}, {}, epoch);
    QVERIFY2(second.status == 0, qPrintable(second.err));
    QVERIFY(read_text(root_ / "one.pdf") == read_text(root_ / "two.pdf"));

    const QString info = output_of({"pdfinfo", "one.pdf"});
    const QString creator = QStringLiteral("\nCreator: +Orvik ") +
                            QRegularExpression::escape(QStringLiteral(ORVIK_PROGRAM_VERSION)) +
                            QStringLiteral(" with Maxima [0-9]+\\.[0-9]+[^\n]*\n");
    QVERIFY2(QRegularExpression(creator).match(info).hasMatch(), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("CreationDate:    Tue Nov 14 22:13:20 2023 UTC")),
             qPrintable(info));
    QCOMPARE(output_of({"pdfdetach", "-list", "one.pdf"}),
             QStringLiteral("1 embedded files\n1: week 3.wxm.mac\n"));
    output_of({"pdfdetach", "-save", "1", "-o", "attached", "one.pdf"});
    QCOMPARE(read_text(root_ / "attached"), commands);
    const QString catalog = output_of({"qpdf", "--show-object=trailer", "one.pdf"});
    const QString root =
        QRegularExpression(QStringLiteral("/Root (\\d+) 0 R")).match(catalog).captured(1);
    QVERIFY2(!root.isEmpty(), qPrintable(catalog));
    QVERIFY(output_of({"qpdf", "--show-object=" + root, "one.pdf"}).contains("/Lang (en)"));

    // The page links the same commands, copied beside it.
    const Finished page = batch({"--quiet", "--html", "week 3.wxm.mac", "-o", "page.html"});
    QVERIFY2(page.status == 0, qPrintable(page.err));
    QCOMPARE(read_text(root_ / "page_files" / "week 3.wxm.mac"), commands);
    QVERIFY(read_text(root_ / "page.html")
                .find("<a href=\"page_files/week%203.wxm.mac\" type=\"text/plain\" download>") !=
            std::string::npos);
  }

  // SIGINT, SIGTERM or SIGHUP ends the run's programs and then orvik-batch, by the same signal.
  void stop_signal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
  }

  void stop_signal() {
    QFETCH(int, signal);
    use_fake("sleeper");
    const fs::path pid_file = root_ / "maxima.pid";
    QProcess process;
    start(process, {"--quiet", "three.mac"}, {"ORVIK_FAKE_GROUP=" + orvik::to_qstring(pid_file)});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!read_text(pid_file).empty(), 10000);
    const pid_t maxima = std::stoi(read_text(pid_file));

    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), signal);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QStringLiteral("Cancelled: Generation cancelled.\n"));
    QVERIFY(::kill(maxima, 0) != 0);
    QVERIFY(!fs::exists(root_ / "three.pdf"));
    nothing_left();
  }

  // With several INPUTs, a stop cancels every run under way and starts no other; orvik-batch then
  // ends by the signal, leaving no program, working folder or report.
  void stop_several() {
    use_fake("sleeper");
    const fs::path pid_file = root_ / "maxima.pid";
    QProcess process;
    start(process, {"-j", "2", "three.mac", "default.mac", "latin1.mac", "comments.mac"},
          {"ORVIK_FAKE_GROUP=" + orvik::to_qstring(pid_file)});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!read_text(pid_file).empty() && working_dirs().size() == 2, 10000);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), SIGTERM);
    QStringList said = QString::fromUtf8(process.readAllStandardError()).split('\n');
    said.sort();
    QCOMPARE(said, (QStringList{"", "default.mac: Cancelled: Generation cancelled.",
                                "latin1.mac: 'latin1.mac' is not UTF-8 text",
                                "three.mac: Cancelled: Generation cancelled."}));
    QVERIFY(!fs::exists(root_ / "three.pdf") && !fs::exists(root_ / "default.pdf"));
    nothing_left();
  }

  // The report's pictures are its own: a command that writes a file of the name that one of them
  // has, or a later one gets, changes none of them; Maxima runs in a folder of its own, where the
  // command's files go.
  void pictures_of_their_own() {
    write_text(root_ / "colours.mac",
               "draw2d(terminal=png, file_name=\"plot_2\", color=red, explicit(x, x, 0, 1));\n"
               "draw2d(color=blue, explicit(x, x, 0, 1));\n"
               "draw2d(terminal=png, file_name=\"plot_1\", color=green, explicit(x, x, 0, 1));\n"
               "plot2d(x^2, [x, 0, 1], [png_file, \"plot_2.png\"]);\n");
    const Finished run = batch({"--quiet", "--keep-working-folder", "colours.mac"});
    QCOMPARE(run.err, QString());
    const fs::path wd = working_dirs().at(0);
    const std::string tex = read_text(wd / "out.tex");
    std::size_t at = 0;
    std::vector<std::string> pictures;
    for (const char* name : {"plot_1.png", "plot_2.png", "plot_3.png", "plot_4.png"}) {
      at = tex.find(std::string("]{") + name + "}", at);
      QVERIFY2(at != std::string::npos, name);
      QVERIFY(orvik::test::is_complete_png(wd / name));
      pictures.push_back(read_text(wd / name));
    }
    // Red, blue, green and the plot, each as its command drew it.
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      for (std::size_t j = i + 1; j < pictures.size(); ++j) QVERIFY(pictures[i] != pictures[j]);
    }
    // The user's files stay as drawn; the report's copies only lose the PNG's background chunk.
    const auto as_copied = [](const std::string& png) {
      return orvik::png_without_background(png).value_or(png);
    };
    QCOMPARE(as_copied(read_text(wd / "maxima" / "plot_1.png")), pictures[2]);
    QCOMPARE(as_copied(read_text(wd / "maxima" / "plot_2.png")), pictures[3]);
  }

  // A second export into the same folder keeps no picture of the first one; what the user put there
  // stays.
  void export_again() {
    write_text(root_ / "first.mac",
               "(draw2d(explicit(x, x, 0, 1)), draw2d(explicit(x^2, x, 0, 1)));\n"
               "draw2d(terminal=png, file_name=\"own\", explicit(x^3, x, 0, 1));\n");
    write_text(root_ / "second.mac", "draw2d(explicit(x, x, 0, 1));\n");
    const fs::path folder = root_ / "exp" / "r_folder";
    const Finished first = batch({"--quiet", "first.mac", "--export", "exp/r"});
    QCOMPARE(first.err, QString());
    // The report's pictures; the file "own.png" that a command wrote is shown as plot_2.png.
    QCOMPARE(names_in(folder),
             (std::set<std::string>{".orvik-export", "plot_1.png", "plot_1_2.png", "plot_2.png",
                                    "r.mac", "r.pdf", "r.tex"}));
    write_text(folder / "notes.txt", "mine\n");
    write_text(folder / "mine.png", "mine\n");

    const Finished second = batch({"--quiet", "second.mac", "--export", "exp/r"});
    QCOMPARE(second.err, QString());
    QCOMPARE(names_in(folder), (std::set<std::string>{".orvik-export", "mine.png", "notes.txt",
                                                      "plot_1.png", "r.mac", "r.pdf", "r.tex"}));
    QCOMPARE(read_text(folder / "mine.png"), std::string("mine\n"));

    // A folder of an export made before the list was kept: its pictures are known by their names.
    fs::remove(folder / ".orvik-export");
    write_text(folder / "plot_3_2.png", "an old picture\n");
    const Finished third = batch({"--quiet", "second.mac", "--export", "exp/r"});
    QCOMPARE(third.err, QString());
    QCOMPARE(names_in(folder), (std::set<std::string>{".orvik-export", "mine.png", "notes.txt",
                                                      "plot_1.png", "r.mac", "r.pdf", "r.tex"}));
  }

  // A stop signal ends orvik-batch at any point, by that signal, leaving nothing behind.
  void stop_anywhere_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT while the FIFO of -o has no reader") << "fifo" << SIGINT;
    QTest::newRow("SIGTERM while the FIFO of -o has no reader") << "fifo" << SIGTERM;
    QTest::newRow("SIGINT during the first format dump") << "dump" << SIGINT;
    QTest::newRow("SIGTERM during the first format dump") << "dump" << SIGTERM;
  }
  void stop_anywhere() {
    QFETCH(QString, where);
    QFETCH(int, signal);
    const fs::path cache = root_ / "cache";
    const fs::path formats = cache / "orvik" / "tex";
    QProcess process;
    if (where == "fifo") {
      QCOMPARE(::mkfifo((root_ / "fifo.pdf").c_str(), 0600), 0);
      start(process, {"three.mac", "-o", "fifo.pdf"}, {});
      // The run is over once its PDF is there and its mark of a run under way has gone;
      // orvik-batch then waits for a reader.
      QElapsedTimer over;
      stop_when(
          process,
          [&] {
            const std::vector<fs::path> dirs = working_dirs();
            if (dirs.empty() || !fs::exists(dirs[0] / "out.pdf") ||
                fs::exists(dirs[0] / ".running")) {
              return false;
            }
            if (!over.isValid()) over.start();
            return over.elapsed() > 500;
          },
          signal);
      // Success is said only once the report is delivered.
      QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
               QStringLiteral("Stopped: the PDF was not written to 'fifo.pdf'.\n"));
    } else {
      // A fresh cache: the first run dumps the preamble in the background.
      start(process, {"--quiet", "three.mac"},
            {"XDG_CACHE_HOME=" + orvik::to_qstring(cache)});
      stop_when(process, [&] {
        std::error_code ec;
        for (fs::directory_iterator it(formats, ec), end; !ec && it != end; it.increment(ec)) {
          if (it->path().filename().string().starts_with(".dump-") &&
              fs::exists(it->path() / "format.fls")) {
            return true;  // pdflatex -ini is at work
          }
        }
        return false;
      }, signal);
      for (const std::string& name : names_in(formats)) QVERIFY2(!name.starts_with(".dump-"), name.c_str());
    }
    QVERIFY(!fs::exists(root_ / "three.pdf"));
    nothing_left();
  }

  // A dump's folder that its program left behind (killed before it could remove it) goes with
  // the next run that makes a format; one still held by a dump under way stays.
  void stale_dump_folder() {
    const fs::path formats = root_ / "cache" / "orvik" / "tex";
    fs::create_directories(formats / ".dump-left01");
    write_text(formats / ".dump-left01" / ".alive", "");
    write_text(formats / ".dump-left01" / "format.fmt", std::string(100000, 'x'));
    fs::create_directories(formats / ".dump-busy01");
    write_text(formats / ".dump-busy01" / ".alive", "");
    QProcess holder;  // a dump under way: holds the lock of its folder
    holder.start("flock", {orvik::to_qstring(formats / ".dump-busy01" / ".alive"), "sleep", "600"});
    QVERIFY(holder.waitForStarted());
    QTest::qWait(300);
    const Finished run =
        batch({"--quiet", "three.mac"}, {}, {"XDG_CACHE_HOME=" + orvik::to_qstring(root_ / "cache")});
    QCOMPARE(run.status, 0);
    QVERIFY(!fs::exists(formats / ".dump-left01"));
    QVERIFY(fs::exists(formats / ".dump-busy01"));
    holder.kill();
    holder.waitForFinished();
  }

  // kill -9 of orvik-batch: every program its run started ends too, grandchildren included (the
  // fake Maxima has started a program of its own, as Maxima starts gnuplot).
  void killed_hard() {
    use_fake("sleeper");
    const fs::path pid_file = root_ / "maxima.pid";
    QProcess process;
    start(process, {"--quiet", "three.mac"}, {"ORVIK_FAKE_GROUP=" + orvik::to_qstring(pid_file)});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!read_text(pid_file).empty(), 10000);
    const qint64 group = std::stoll(read_text(pid_file));
    QTest::qWait(200);  // the background child is started
    QVERIFY(orvik::process_group_alive(group));
    process.kill();
    QVERIFY(process.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!orvik::process_group_alive(group), 5000);
    nothing_left(false);
    // Nothing can remove the working directory at a kill -9: the next run does, and its own.
    QCOMPARE(working_dirs().size(), std::size_t{1});
    fakes_.clear();
    const Finished next = batch({"--quiet", "three.mac"});
    QCOMPARE(next.status, 0);
    QVERIFY(working_dirs().empty());
  }

  // -o is written as cp writes a file.
  void output_like_cp_data() {
    QTest::addColumn<QString>("existing");
    QTest::newRow("no file: a new one") << "none";
    QTest::newRow("a file keeps its mode") << "mode 0640";
    QTest::newRow("a file with two hard links is written in place") << "two links";
    QTest::newRow("a file in a folder we cannot write is written in place") << "closed folder";
    QTest::newRow("a read-only file is refused (root writes it, as cp does)") << "read-only";
  }
  void output_like_cp() {
    const bool root = ::geteuid() == 0;
    QFETCH(QString, existing);
    const fs::path folder = root_ / "out";
    fs::create_directories(folder);
    const fs::path output = folder / "report.pdf";
    if (existing != "none") write_text(output, "old\n");
    if (existing == "mode 0640") fs::permissions(output, static_cast<fs::perms>(0640));
    if (existing == "two links") fs::create_hard_link(output, root_ / "other-name.pdf");
    if (existing == "read-only") fs::permissions(output, static_cast<fs::perms>(0444));
    struct stat before {};
    ::stat(output.c_str(), &before);
    if (existing == "closed folder") fs::permissions(folder, static_cast<fs::perms>(0555));
    const auto reopen = qScopeGuard([&] { fs::permissions(folder, fs::perms::owner_all); });

    const Finished run = batch({"--quiet", "three.mac", "-o", "out/report.pdf"});
    struct stat after {};
    QCOMPARE(::stat(output.c_str(), &after), 0);
    if (existing == "read-only" && !root) {
      QCOMPARE(run.status, 2);
      QCOMPARE(run.err,
               QStringLiteral("orvik-batch: cannot write 'out/report.pdf': Permission denied\n"));
      QCOMPARE(read_text(output), std::string("old\n"));
      QVERIFY(working_dirs().empty());
      return;
    }
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QVERIFY(read_text(output).starts_with("%PDF-"));
    if (existing == "none") {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      QCOMPARE(after.st_mode & 07777, 0666 & ~mask);
    } else {
      QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
      QCOMPARE(after.st_uid, before.st_uid);
    }
    // Root can write any folder, and then replaces the file as usual.
    if (existing == "two links" || (existing == "closed folder" && !root)) {
      QCOMPARE(after.st_ino, before.st_ino);
    }
    if (existing == "two links") {
      QCOMPARE(after.st_nlink, nlink_t{2});
      QCOMPARE(read_text(root_ / "other-name.pdf"), read_text(output));
    }
    QCOMPARE(names_in(folder), (std::set<std::string>{"report.pdf"}));  // no temporary left
  }

  // As root: a file of another user that we may write keeps its owner and mode; one that user
  // cannot write (mode 0444) is refused to that user, as cp refuses it.
  void output_of_another_user() {
    if (::geteuid() != 0) QSKIP("needs root to make files of another user");
    const fs::path output = root_ / "theirs.pdf";
    write_text(output, "old\n");
    QCOMPARE(::chown(output.c_str(), 65534, 65534), 0);
    fs::permissions(output, static_cast<fs::perms>(0604));
    const Finished run = batch({"--quiet", "three.mac", "-o", "theirs.pdf"});
    QCOMPARE(run.status, 0);
    struct stat after {};
    QCOMPARE(::stat(output.c_str(), &after), 0);
    QCOMPARE(after.st_uid, uid_t{65534});
    QCOMPARE(after.st_gid, gid_t{65534});
    QCOMPARE(after.st_mode & 07777, mode_t{0604});
    QVERIFY(read_text(output).starts_with("%PDF-"));

    // The user nobody, on a file of root's that it cannot write.
    fs::permissions(root_, static_cast<fs::perms>(0777));
    fs::permissions(root_ / "three.mac", static_cast<fs::perms>(0644));
    write_text(root_ / "roots.pdf", "old\n");
    fs::permissions(root_ / "roots.pdf", static_cast<fs::perms>(0644));
    QProcess as_nobody;
    as_nobody.setWorkingDirectory(orvik::to_qstring(root_));
    as_nobody.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", ORVIK_BATCH,
                                "--quiet", "three.mac", "-o", "roots.pdf"});
    QVERIFY(as_nobody.waitForFinished(60000));
    QCOMPARE(as_nobody.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(as_nobody.readAllStandardError()),
             QStringLiteral("orvik-batch: cannot write 'roots.pdf': Permission denied\n"));
    QCOMPARE(read_text(root_ / "roots.pdf"), std::string("old\n"));
  }

  // Names of files that are not UTF-8 are taken byte for byte.
  void strange_names() {
    // Through std::filesystem and streams: Qt's own file names are UTF-8 only.
    const auto read_bytes = [](const fs::path& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string input = "in\xff.mac";
    const std::string output = "out\xfe.pdf";
    std::ofstream(root_ / input, std::ios::binary) << "1+1;\n";
    // Qt cannot remove them with the test's folder.
    const auto remove = qScopeGuard([&] {
      if (QTest::currentTestFailed()) return;
      for (const char* name : {"in\xff.mac", "in\xff.pdf", "out\xfe.pdf", "exp\xfd_folder"}) {
        fs::remove_all(root_ / name);
      }
    });
    QProcess process;
    process.setWorkingDirectory(orvik::to_qstring(root_));
    process.setProcessEnvironment(environment({}));
    // Through a shell's argument bytes, not Qt's: QProcess would encode the names as UTF-8.
    process.start("sh", {"-c", QStringLiteral("exec \"$0\" --quiet \"$(printf 'in\\377.mac')\" "
                                              "-o \"$(printf 'out\\376.pdf')\" --export "
                                              "\"$(printf 'exp\\375')\""),
                         ORVIK_BATCH});
    QVERIFY(process.waitForFinished(kRunLimitMs));
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(read_bytes(root_ / output).starts_with("%PDF-"));
    const fs::path exported = root_ / "exp\xfd_folder";
    QVERIFY(fs::is_directory(exported));
    QVERIFY(read_bytes(exported / "exp\xfd.pdf").starts_with("%PDF-"));
    QCOMPARE(read_bytes(exported / "exp\xfd.mac"), std::string("1+1;\n"));
    // Without -o, the report is named after the input, bytes and all.
    process.start("sh", {"-c", QStringLiteral("exec \"$0\" --quiet \"$(printf 'in\\377.mac')\""),
                         ORVIK_BATCH});
    QVERIFY(process.waitForFinished(kRunLimitMs));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(read_bytes(root_ / "in\xff.pdf").starts_with("%PDF-"));
  }

  // Several reports at once on a fresh account (its own home and cache): each is whole, and the
  // caches they share (Maxima's compiled drawing package, the precompiled preamble) are made once.
  void many_at_once() {
    const fs::path home = root_ / "home";
    fs::create_directories(home);
    const QStringList settings{"HOME=" + orvik::to_qstring(home),
                               "XDG_CACHE_HOME=" + orvik::to_qstring(home / ".cache")};
    constexpr int kReports = 4;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < kReports; ++i) {
      const std::string name = "report" + std::to_string(i);
      write_text(root_ / (name + ".mac"),
                 "x" + std::to_string(i) + ": " + std::to_string(i) +
                     ";\ndraw2d(explicit(sin(x), x, 0, 10));\nintegrate(x^2, x);\n");
      runs.push_back(std::make_unique<QProcess>());
      start(*runs.back(), {"--quiet", orvik::to_qstring(name + ".mac")}, settings);
    }
    for (int i = 0; i < kReports; ++i) {
      QVERIFY(runs[i]->waitForFinished(kRunLimitMs));
      QCOMPARE(QString::fromUtf8(runs[i]->readAllStandardError()), QString());
      QCOMPARE(runs[i]->exitCode(), 0);
      const std::string pdf = read_text(root_ / ("report" + std::to_string(i) + ".pdf"));
      QVERIFY(pdf.starts_with("%PDF-"));
      QVERIFY(pdf.find("%%EOF") != std::string::npos);
    }
    // One format in the cache, no dump folder left, once the background dumps are over.
    const fs::path formats = home / ".cache" / "orvik" / "tex";
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(formats)) {
      const std::string name = entry.path().filename();
      QVERIFY2(!name.starts_with(".dump-"), name.c_str());
      if (name.ends_with(".fmt")) made.push_back(name);
    }
    QCOMPARE(made.size(), std::size_t{1});
    // One compiled drawing package, and nothing half made beside it.
    std::vector<std::string> draws;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (entry.path().filename() == "draw.o" || entry.path().filename() == "draw.fas") {
        draws.push_back(entry.path().string());
      }
    }
    QVERIFY2(draws.size() <= 1, joined(draws).c_str());
  }

  // Several INPUTs in one command: each report beside its INPUT, one line for each as it ends,
  // then a summary, and the worst status; no working folder is left.
  void several_inputs() {
    fs::create_directories(root_ / "sub");
    write_text(root_ / "sub" / "failing.mac", "1+1;\n1/0;\n");
    const Finished run = batch({"three.mac", "sub/failing.mac", "comments.mac", "-j", "2"});
    QCOMPARE(run.status, 3);       // an INPUT without a command is worse than a failed command
    QCOMPARE(run.out, QString());  // no run's log
    const auto said = [&](const QString& pattern) {
      const QRegularExpression line("^" + pattern + "$", QRegularExpression::MultilineOption);
      return line.match(run.err).hasMatch();
    };
    const QString took = QStringLiteral(" \\(\\d+\\.\\d s\\)");
    QVERIFY2(said("three\\.mac: Success" + took), qPrintable(run.err));
    QVERIFY2(said("sub/failing\\.mac: Finished with errors" + took +
                  ": The report was made, but 1 of 2 commands failed\\.\n"
                  "  Line 2 \\(command 2\\): expt: undefined: 0 to a negative exponent\\."),
             qPrintable(run.err));
    QVERIFY2(said("comments\\.mac: Error" + took + ": The text area is empty\\."),
             qPrintable(run.err));
    QVERIFY2(QRegularExpression("\\nSummary: 3 files in \\d+\\.\\d s: 1 made, 1 made with failed "
                                "commands, 1 without a command\\.\n\\z")
                 .match(run.err)
                 .hasMatch(),
             qPrintable(run.err));
    QCOMPARE(run.err.count('\n'), 5);
    QVERIFY(read_text(root_ / "three.pdf").starts_with("%PDF-"));
    QVERIFY(read_text(root_ / "sub" / "failing.pdf").starts_with("%PDF-"));
    QVERIFY(!fs::exists(root_ / "comments.pdf"));
    QVERIFY(working_dirs().empty());

    // An INPUT that cannot be read is bad usage, the worst; the others are made all the same.
    const Finished unread = batch({"--quiet", "missing.mac", "comments.mac"});
    QCOMPARE(unread.status, 2);
    QVERIFY2(QRegularExpression(
                 "\\Amissing\\.mac: cannot read 'missing\\.mac': No such file or directory\n"
                 "comments\\.mac: Error \\(\\d+\\.\\d s\\): The text area is empty\\.\n"
                 "Summary: 2 files in \\d+\\.\\d s: 1 without a command, 1 not run\\.\n\\z")
                 .match(unread.err)
                 .hasMatch(),
             qPrintable(unread.err));
  }

  // --output-dir puts every report into one folder; --keep-working-folder keeps each run's
  // folder and says where it is, even with --quiet.
  void output_dir_and_kept_folders() {
    fs::create_directories(root_ / "out");
    const Finished run = batch({"--quiet", "--keep-working-folder", "--output-dir", "out", "-j",
                                "1", "three.mac", "default.mac"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(names_in(root_ / "out"), (std::set<std::string>{"default.pdf", "three.pdf"}));
    QVERIFY(!fs::exists(root_ / "three.pdf") && !fs::exists(root_ / "default.pdf"));
    const QStringList kept = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(kept.size(), 2);
    QCOMPARE(working_dirs().size(), std::size_t{2});
    for (const QString& line : kept) {
      const QRegularExpressionMatch match =
          QRegularExpression("^(three|default)\\.mac: Working folder kept: (.*)$").match(line);
      QVERIFY2(match.hasMatch(), qPrintable(line));
      const fs::path folder = orvik::to_path(match.captured(2));
      QCOMPARE(folder.parent_path(), tmp_);
      QVERIFY(read_text(folder / "out.pdf") ==
              read_text(root_ / "out" / (match.captured(1).toStdString() + ".pdf")));
    }
  }

  // A worksheet whose comments are Markdown with every element: the PDF's text holds the headings
  // and the words without Markdown's marks, its outline lists the headings with the calculations
  // under them, its information names the title, file and author, and the maths of the text is
  // typeset (in the maths fonts, which no calculation here uses). Maths TeX must not see is
  // shown as typed, named by its line.
  void markdown_report() {
    write_text(root_ / "falling.mac",
               "/* title: Falling bodies\n   author: A. Student\n   date: 3 March */\n"
               "/* # Motion under gravity\n\n"
               "   A body falls from rest; its height is $h(t) = h_0 - \\frac{1}{2} g t^2$, with\n"
               "   *emphasis*, **strong words**, `inline code` and a\n"
               "   [link to the manual](https://maxima.sourceforge.io/docs.html).\n\n"
               "   $$v(t) = \\int_0^t g \\, d\\tau$$\n\n"
               "   - first point\n   - second point with $\\alpha$\n\n"
               "   1. numbered one\n   2. numbered two\n\n"
               "   > quoted words\n\n   ---\n*/\n"
               "g: 10$\n"
               "/* ## Solving\n *\n * Demo style words.\n */\n"
               "t1: 3$\n"
               "/* ======== */\n"
               "h: g + t1;\n"
               "/* ### Closing words */\n");
    const Finished run = batch({"--quiet", "--worksheet", "falling.mac"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);

    const QString text = output_of({"pdftotext", "-enc", "UTF-8", "falling.pdf", "-"}).simplified();
    for (const char* words :
         {"Falling bodies", "A. Student", "3 March", "Motion under gravity", "A body falls from",
          "emphasis", "strong words", "inline code", "link to the manual",
          "(https://maxima.sourceforge.io/docs.html)", "first point", "second point with α",
          "numbered one", "2. numbered two", "quoted words", "Solving", "Demo style words.",
          "Closing words", "Calculation 3"}) {
      QVERIFY2(text.contains(QString::fromUtf8(words)), words);
    }
    for (const char* mark : {"#", "*", "`", "$", "](", ">", "\\", "====", "title:"}) {
      QVERIFY2(!text.contains(QString::fromUtf8(mark)), mark);
    }
    QVERIFY(text.contains(QString::fromUtf8("h0 − ")));  // a minus sign: typeset as maths
    const QString fonts = output_of({"pdffonts", "falling.pdf"});
    QVERIFY2(fonts.contains("CMMI") && fonts.contains("CMEX"), qPrintable(fonts));

    const QJsonObject pdf =
        QJsonDocument::fromJson(output_of({"qpdf", "--json", "falling.pdf"}).toUtf8()).object();
    QStringList outline;
    const std::function<void(const QJsonArray&, int)> walk = [&](const QJsonArray& items,
                                                                 int depth) {
      for (const QJsonValue& item : items) {
        outline << QString(depth * 2, ' ') + item["title"].toString();
        walk(item["kids"].toArray(), depth + 1);
      }
    };
    walk(pdf["outlines"].toArray(), 0);
    QCOMPARE(outline, (QStringList{"Motion under gravity", "  Calculation 1: g: 10", "  Solving",
                                   "    Calculation 2: t1: 3", "    Calculation 3: h: g + t1",
                                   "    Closing words"}));
    const QString info = output_of({"pdfinfo", "falling.pdf"}).simplified();
    QVERIFY2(info.contains("Title: Falling bodies Subject: falling.mac Keywords: Author: "
                           "A. Student Creator: Orvik "),
             qPrintable(info));

    write_text(root_ / "bad.mac", "/* Sums $\\frac{1}{$ and\n   $\\input{x}$ */\n1+1;\n");
    const Finished bad = batch({"--quiet", "--worksheet", "bad.mac"});
    QCOMPARE(bad.status, 0);
    QCOMPARE(bad.err,
             QStringLiteral("Success: Processing completed successfully.\n"
                            "Line 1: the mathematics of the text is shown as typed: its braces do "
                            "not balance.\n"
                            "Line 2: the mathematics of the text is shown as typed: it uses "
                            "\\input.\n"));
    const QString typed = output_of({"pdftotext", "-enc", "UTF-8", "bad.pdf", "-"}).simplified();
    QVERIFY(typed.contains("Sums $\\frac{1}{$ and $\\input{x}$"));

    // The example that comes with the program makes its report whole.
    const Finished example = batch({"--quiet", "--worksheet", "-o", "example.pdf", ORVIK_EXAMPLE});
    QCOMPARE(example.err, QString());
  }

  // The text's maths may use what mathematics needs and nothing else, and its links go to web and
  // mail addresses only: the rest is shown as typed (or as text), each named with its line, and
  // the PDF's only link actions go to those addresses (from a paragraph, a list item and a quote).
  // A run of 2,000 headings typesets over many pages.
  void text_maths_allowed() {
    write_text(
        root_ / "sheet.mac",
        "/* # Links and maths\n\n"
        "   See [the manual](https://maxima.sourceforge.io/) or [this](run:/usr/bin/xcalc).\n"
        "   So $\\frac{a}{b} + \\alpha^2 + \\sum_{i=1}^n i \\in \\mathbb{R}$ and\n"
        "   $\\href{run:/usr/bin/xcalc}{\\text{here}}$\n"
        "   $\\xdef\\enddocument{}$\n"
        "   $\\GenericWarning{}{Orvik: calculation 1}$\n"
        "   $\\loop\\iftrue\\repeat$\n"
        "   $\\font\\x=orviknofont \\x$\n"
        "   $$\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}$$\n\n"
        "   - [a list](https://a.org/list)\n\n"
        "   > [a quote](mailto:a@b.org) */\n"
        "1+1;\n");
    const Finished run = batch({"--quiet", "--worksheet", "sheet.mac"});
    QCOMPARE(run.err,
             QStringLiteral("Success: Processing completed successfully.\n"
                            "Line 3: the link is shown as text: only http, https and mailto "
                            "links are made.\n"
                            "Line 5: the mathematics of the text is shown as typed: it uses "
                            "\\href.\n"
                            "Line 6: the mathematics of the text is shown as typed: it uses "
                            "\\xdef.\n"
                            "Line 7: the mathematics of the text is shown as typed: it uses "
                            "\\GenericWarning.\n"
                            "Line 8: the mathematics of the text is shown as typed: it uses "
                            "\\loop.\n"
                            "Line 9: the mathematics of the text is shown as typed: it uses "
                            "\\font.\n"));
    QCOMPARE(run.status, 0);
    const QString text = output_of({"pdftotext", "-enc", "UTF-8", "sheet.pdf", "-"}).simplified();
    for (const char* words :
         {"this (run:/usr/bin/xcalc)", "$\\href{run:/usr/bin/xcalc}{\\text{here}}$",
          "$\\loop\\iftrue\\repeat$", "Calculation 1"}) {
      QVERIFY2(text.contains(QString::fromUtf8(words)), words);
    }
    const QString pdf = output_of({"qpdf", "--qdf", "--object-streams=disable", "sheet.pdf", "-"});
    int links = 0;
    for (const char* target :
         {"https://maxima.sourceforge.io/", "https://a.org/list", "mailto:a@b.org"}) {
      const auto to_target = pdf.count(QStringLiteral("/URI (%1)").arg(target));
      QVERIFY2(to_target > 0, target);
      links += static_cast<int>(to_target);
    }
    QCOMPARE(pdf.count("/URI ("), links);
    QVERIFY(!pdf.contains("/Launch") && !pdf.contains("/JavaScript") && !pdf.contains("/GoToR"));

    QString headings = "/*";
    for (int n = 1; n <= 2000; ++n) headings += QStringLiteral(" # Heading %1\n").arg(n);
    write_text(root_ / "headings.mac", (headings + "*/\n1+1;\n").toStdString());
    const Finished many = batch({"--quiet", "--worksheet", "headings.mac"});
    QCOMPARE(many.err, QString());
    QCOMPARE(many.status, 0);
    const QString info = output_of({"pdfinfo", "headings.pdf"});
    const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    QVERIFY2(pages.match(info).captured(1).toInt() > 20, qPrintable(info));
    const QString last = output_of({"pdftotext", "-enc", "UTF-8", "headings.pdf", "-"});
    QVERIFY(last.contains("Heading 2000") && last.contains("Calculation 1"));
  }

  // One reading rule with the window's: a text of statements ended by ; or $ is a worksheet
  // unless --lines says otherwise, and the program says which reading it took and why; read a
  // command a line, its failures end with the hint to read it as a worksheet.
  void reading_rule() {
    const Finished example = batch({"-o", "example.pdf", ORVIK_EXAMPLE});
    QCOMPARE(example.status, 0);
    QVERIFY2(example.out.startsWith(
                 QStringLiteral("Reading: Maxima worksheet, as its statements end at ; or $\n")),
             qPrintable(example.out));
    QCOMPARE(example.err, QStringLiteral("Success: Processing completed successfully.\n"));

    write_text(root_ / "sheet.mac", "f(x) :=\n  x^2;\nf(3);\n");
    const Finished lines = batch({"--lines", "sheet.mac"});
    QCOMPARE(lines.status, 5);
    QVERIFY2(lines.out.startsWith(QStringLiteral("Reading: one command per line, as asked\n")),
             qPrintable(lines.out));
    QVERIFY2(lines.err.endsWith(QStringLiteral(
                 "Hint: the text reads as a Maxima worksheet, its statements ending at ; or $: "
                 "leave out --lines.\n")),
             qPrintable(lines.err));

    write_text(root_ / "plain.mac", "x+1\n1+1\n");
    const Finished plain = batch({"plain.mac"});
    QCOMPARE(plain.status, 0);
    QVERIFY2(plain.out.startsWith(QStringLiteral(
                 "Reading: one command per line, as its text is not statements ended by ; or "
                 "$\n")),
             qPrintable(plain.out));
    // --quiet says nothing of the reading; several files are each read by the rule.
    QCOMPARE(batch({"--quiet", "plain.mac"}).out, QString());
    const Finished both = batch({"plain.mac", "sheet.mac"});
    QCOMPARE(both.status, 0);
  }

 private:
  // What `args` prints on standard output, run in the test's folder.
  QString output_of(const QStringList& args) const {
    QProcess process;
    process.setWorkingDirectory(orvik::to_qstring(root_));
    process.start(args.front(), args.mid(1));
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
      qWarning("%s failed: %s", qPrintable(args.join(' ')),
               process.readAllStandardError().constData());
    }
    return QString::fromUtf8(process.readAllStandardOutput());
  }
};

QTEST_GUILESS_MAIN(BatchTest)
#include "batch_test.moc"
