// Runs the built orvik-batch as a user would, with the real Maxima and pdflatex, and fake ones
// (tests/cli/fakes) first on the search path for what the real ones cannot do on demand. Each
// test works in a fresh folder, kept when the test fails; the runs' working directories go into
// it too (TMPDIR).
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "app/run/export.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRunLimitMs = 5 * 60 * 1000;  // the first Maxima run compiles its draw package

const char* const kDefaultCommands =
    "expand((a+b)^4);\n"
    "solve(x^2 - 5*x + 6 = 0, x);\n"
    "draw2d(color=blue, explicit(sin(x), x, 0, 10));\n";

const char* const kHelp =
    R"(Usage: orvik-batch [options] INPUT
Make a PDF report from a file of Maxima commands (INPUT, or - for standard input).

Options:
  -o, --output FILE.pdf  where the report goes (default: INPUT with .pdf; required with -)
      --font-size SIZE   10pt, 11pt or 12pt (default: 10pt)
      --scale X          picture width as a fraction of the text width, 0.1 to 1.0
                         in steps of 0.1 (default: 0.5)
      --export PATH      also export the PDF, the LaTeX source and the pictures into PATH_folder
      --timeout SECONDS  end the run after this many seconds (default: no limit)
      --show-messages    show what Maxima prints, and why a command failed, in the report
      --quiet            do not print the progress log
  -h, --help             show this help and exit
      --version          show the version and exit

Exit status:
  0  a PDF was made with every command
  1  no PDF was made (Maxima could not process the commands, LaTeX failed,
     a program is missing, or another error)
  2  bad usage (unknown option, bad font size or scale, unreadable or non-UTF-8 input)
  3  the command list is empty
  4  a PDF was made but the run was cut short (time limit, or Maxima stopped early)
  5  a PDF was made but some commands failed (listed on standard error)
)";

const QString kTryHelp = QStringLiteral("Try 'orvik-batch --help' for more information.\n");

struct Finished {
  int status = -1;
  bool crashed = false;  // ended by a signal; `status` is then the signal
  QString out;
  QString err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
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
  std::unique_ptr<QTemporaryDir> dir_;
  fs::path root_;  // where the test's files and the run's output go
  fs::path tmp_;   // the runs' working directories
  fs::path bin_;   // fake programs, first on the search path when present

  // Puts the fake `program` (from tests/cli/fakes) first on the search path.
  void use_fake(const QString& program) {
    fs::create_directories(bin_);
    const std::string name = program.toStdString();
    fs::copy_file(fs::path(ORVIK_FAKES_DIR) / name, bin_ / name,
                  fs::copy_options::overwrite_existing);
  }

  QProcessEnvironment environment(const QStringList& settings) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", QString::fromStdString(tmp_.string()));
    env.insert("PATH", QString::fromStdString(bin_.string()) + ":" + env.value("PATH"));
    for (const QString& setting : settings) {
      const qsizetype eq = setting.indexOf('=');
      env.insert(setting.left(eq), setting.mid(eq + 1));
    }
    return env;
  }

  void start(QProcess& process, const QStringList& args, const QStringList& settings) const {
    process.setProgram(ORVIK_BATCH);
    process.setArguments(args);
    process.setWorkingDirectory(QString::fromStdString(root_.string()));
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
    const QString tex = QString::fromStdString((wd / "out.tex").string());
    const QString drv = QString::fromStdString((wd / "drv.mac").string());
    return QStringLiteral(
               "dravelin: tex_path = \"%1\", drv_path = \"%2\"\n"
               "dravelin: now attempt to write Maxima script to drv_path.\n"
               "dravelin: now attempt to execute Maxima as: maxima\n"
               "dravelin: Maxima created TeX output %1\n"
               "dravelin: now attempt to execute pdflatex.\n")
        .arg(tex, drv);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    root_ = fs::path(dir_->path().toStdString());
    tmp_ = root_ / "tmp";
    bin_ = root_ / "bin";
    fs::create_directories(tmp_);
    write_file(root_ / "default.mac", kDefaultCommands);
    write_file(root_ / "three.mac", "1+1;\n2+2;\n3+3;\n");
    write_file(root_ / "comments.mac", "* a comment\n\n% another\n");
    write_file(root_ / "latin1.mac", "x: \"caf\xe9\";\n");
    fs::create_directories(root_ / "folder.mac");
  }

  void cleanup() {
    if (QTest::currentTestFailed()) {
      dir_->setAutoRemove(false);
      qInfo("kept %s", qPrintable(dir_->path()));
    }
    dir_.reset();
  }

  void help_and_version() {
    for (const QStringList& args : {QStringList{"--help"}, {"-h"}, {"three.mac", "--help"}}) {
      const Finished help = batch(args);
      QCOMPARE(help.status, 0);
      QCOMPARE(help.out, QString::fromUtf8(kHelp));
      QCOMPARE(help.err, QString());
    }
    const Finished version = batch({"--version"});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QStringLiteral("orvik-batch " ORVIK_VERSION "\n"));
  }

  // Status 2: nothing is run, nothing is written, and the message says what is wrong.
  void bad_usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");
    const QString try_help = kTryHelp;
    // Options
    QTest::newRow("unknown option") << QStringList{"--colour", "three.mac"} << QByteArray()
                                    << "orvik-batch: unknown option '--colour'\n" + try_help;
    QTest::newRow("unknown short option") << QStringList{"-x", "three.mac"} << QByteArray()
                                          << "orvik-batch: unknown option '-x'\n" + try_help;
    QTest::newRow("value missing") << QStringList{"three.mac", "--scale"} << QByteArray()
                                   << "orvik-batch: option '--scale' needs a value\n" + try_help;
    QTest::newRow("value to a switch")
        << QStringList{"--quiet=yes", "three.mac"} << QByteArray()
        << "orvik-batch: option '--quiet' takes no value\n" + try_help;
    QTest::newRow("font size without unit")
        << QStringList{"--font-size", "10", "three.mac"} << QByteArray()
        << "orvik-batch: bad font size '10': choose 10pt, 11pt or 12pt\n" + try_help;
    QTest::newRow("font size not offered")
        << QStringList{"--font-size=14pt", "three.mac"} << QByteArray()
        << "orvik-batch: bad font size '14pt': choose 10pt, 11pt or 12pt\n" + try_help;
    for (const char* scale : {"0.25", "0", "0.0", "1.1", "10", "-0.5", ".", "half", "0.5x", ""}) {
      QTest::addRow("scale '%s'", scale)
          << QStringList{"--scale=" + QString(scale), "three.mac"} << QByteArray()
          << QStringLiteral("orvik-batch: bad scale '%1': choose 0.1 to 1.0 in steps of 0.1\n")
                     .arg(scale) +
                 try_help;
    }
    for (const char* timeout : {"0", "-1", "soon", "inf", "1e9"}) {
      QTest::addRow("timeout '%s'", timeout)
          << QStringList{"--timeout", timeout, "three.mac"} << QByteArray()
          << QStringLiteral("orvik-batch: bad timeout '%1': give a positive number of seconds\n")
                     .arg(timeout) +
                 try_help;
    }
    // INPUT
    QTest::newRow("no input") << QStringList{"--quiet"} << QByteArray()
                              << "orvik-batch: no INPUT given\n" + try_help;
    QTest::newRow("two inputs") << QStringList{"three.mac", "default.mac"} << QByteArray()
                                << "orvik-batch: more than one INPUT given ('default.mac')\n" +
                                       try_help;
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

  // Every spelling of the options is taken: with only comments to read, each such run ends
  // with status 3 before anything is made.
  void accepted_spellings_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("plain") << QStringList{"comments.mac"} << QByteArray();
    for (const char* scale : {"0.1", ".5", "0.50", "1", "1.", "1.0", "01.0"}) {
      QTest::addRow("scale %s", scale)
          << QStringList{"--scale", scale, "comments.mac"} << QByteArray();
    }
    QTest::newRow("--opt=value") << QStringList{"--font-size=12pt", "--scale=0.3", "--timeout=2.5",
                                                "--output=r.pdf",   "--export=e",  "comments.mac"}
                                 << QByteArray();
    QTest::newRow("short output") << QStringList{"-o", "r.pdf", "comments.mac"} << QByteArray();
    QTest::newRow("short output joined") << QStringList{"-or.pdf", "comments.mac"} << QByteArray();
    QTest::newRow("options after input")
        << QStringList{"comments.mac", "--font-size", "11pt", "--quiet"} << QByteArray();
    QTest::newRow("end of options") << QStringList{"--quiet", "--", "comments.mac"} << QByteArray();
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
    write_file(root_ / "default.pdf", "an earlier report\n");
    const Finished run =
        batch({"default.mac", "--font-size", "12pt", "--scale", ".3", "--export", "exp/report"});
    QCOMPARE(run.status, 0);
    const std::vector<fs::path> dirs = working_dirs();
    QCOMPARE(dirs.size(), std::size_t{1});
    const fs::path wd = dirs[0];
    const fs::path folder = root_ / "exp/report_folder";
    QCOMPARE(run.out, log(wd));
    QCOMPARE(run.err, QStringLiteral("Success: Processing completed successfully.\n"
                                     "Exportation: Folder created : exp/report_folder\n"
                                     "Files : PDF, TeX and 1 image(s).\n"));

    const std::string pdf = read_file(root_ / "default.pdf");
    QVERIFY(pdf.starts_with("%PDF-"));
    QVERIFY(pdf == read_file(wd / "out.pdf"));
    QCOMPARE(names_in(root_),
             (std::set<std::string>{"comments.mac", "default.mac", "default.pdf", "exp",
                                    "folder.mac", "latin1.mac", "three.mac", "tmp"}));
    const std::string tex = read_file(wd / "out.tex");
    QVERIFY(tex.starts_with("\\documentclass[12pt]"));
    QVERIFY(tex.find("\\includegraphics[width=0.3\\textwidth]{plot_3.png}") != std::string::npos);

    // The window's export of the same run, under another name.
    const orvik::ExportOutcome window = orvik::export_report(wd / "out.pdf", wd, root_ / "again");
    QVERIFY(window.ok);
    QCOMPARE(window.pictures, 1);
    const fs::path again = root_ / "again_folder";
    QCOMPARE(names_in(folder), (std::set<std::string>{"plot_3.png", "report.pdf", "report.tex"}));
    QCOMPARE(names_in(again), (std::set<std::string>{"again.pdf", "again.tex", "plot_3.png"}));
    for (const char* ext : {".pdf", ".tex"}) {
      QVERIFY(read_file(folder / ("report" + std::string(ext))) ==
              read_file(again / ("again" + std::string(ext))));
      QCOMPARE(fs::last_write_time(folder / ("report" + std::string(ext))),
               fs::last_write_time(again / ("again" + std::string(ext))));
    }
    QVERIFY(read_file(folder / "plot_3.png") == read_file(again / "plot_3.png"));
  }

  // "-" reads the commands from standard input, all of them.
  void standard_input() {
    const Finished run =
        batch({"--quiet", "-", "-o", "from-stdin.pdf"}, "1+1;\nintegrate(x^2, x);\nbfloat(%pi);\n");
    QCOMPARE(run.err, QStringLiteral("Success: Processing completed successfully.\n"));
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString());
    QVERIFY(read_file(root_ / "from-stdin.pdf").starts_with("%PDF-"));
    const std::string tex = read_file(working_dirs().at(0) / "out.tex");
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
    QTest::newRow("LaTeX fails") << QByteArray("1+1;\n") << QStringList() << "pdflatex"
                                 << QStringList()
                                 << exactly("Error: Error during LaTeX compilation.\n");
    QTest::newRow("time limit before any block")
        << QByteArray("1+1;\n") << QStringList{"--timeout", "2"} << "maxima"
        << QStringList{"FAKE_MAXIMA=hang"}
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
    write_file(root_ / "in.mac", commands.toStdString());
    const std::string earlier = "%PDF-1.5 an earlier report\n";
    write_file(root_ / "report.pdf", earlier);
    fs::permissions(root_ / "report.pdf", fs::perms(0640));
    const auto earlier_time = fs::last_write_time(root_ / "report.pdf");
    const std::set<std::string> before = names_in(root_);

    const Finished run =
        batch(QStringList{"--quiet", "-o", "report.pdf", "in.mac"} + args, {}, settings);
    QVERIFY2(QRegularExpression("\\A" + message + "\\z").match(run.err).hasMatch(),
             qPrintable(run.err));
    QCOMPARE(run.status, 1);
    QCOMPARE(names_in(root_), before);
    QVERIFY(read_file(root_ / "report.pdf") == earlier);
    QCOMPARE(fs::status(root_ / "report.pdf").permissions(), fs::perms(0640));
    QCOMPARE(fs::last_write_time(root_ / "report.pdf"), earlier_time);
  }

  // Status 4: a report of the blocks that arrived, when Maxima stops early or the time limit
  // ends it.
  void cut_short_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");
    const QString stopped =
        "Warning: Maxima stopped after command 2 of 3; the report holds the first 2.\n";
    QTest::newRow("Maxima stops") << QStringList() << "two-blocks" << stopped;
    QTest::newRow("time limit") << QStringList{"--timeout", "3"} << "two-blocks-hang"
                                << stopped + "orvik-batch: the time limit of 3 s ended the run.\n";
  }

  void cut_short() {
    QFETCH(QStringList, args);
    QFETCH(QString, mode);
    QFETCH(QString, message);
    use_fake("maxima");
    const Finished run =
        batch(QStringList{"--quiet", "three.mac"} + args, {}, {"FAKE_MAXIMA=" + mode});
    QCOMPARE(run.err, message);
    QCOMPARE(run.status, 4);
    QVERIFY(read_file(root_ / "three.pdf").starts_with("%PDF-"));
  }

  // Status 5: a report of every command, with the ones that failed named on standard error and,
  // with --show-messages, Maxima's message framed in the report.
  void some_failed() {
    write_file(root_ / "in.mac", "1+1;\na foo b;\n\n1/0;\n(print(\"said\"), 3);\n");
    const Finished run = batch({"--quiet", "--show-messages", "-o", "report.pdf", "in.mac"});
    QCOMPARE(run.err, QStringLiteral(
                          "Finished with errors: The report was made, but 2 of 4 commands failed.\n"
                          "Line 2 (command 2): incorrect syntax: foo is not an infix operator\n"
                          "Line 4 (command 3): expt: undefined: 0 to a negative exponent.\n"));
    QCOMPARE(run.status, 5);
    QVERIFY(read_file(root_ / "report.pdf").starts_with("%PDF-"));
    const std::string tex = read_file(working_dirs().at(0) / "out.tex");
    QVERIFY(tex.find("frame=single]\nexpt: undefined: 0 to a negative exponent.\n") !=
            std::string::npos);
    QVERIFY(tex.find("footnotesize]\nsaid\n\\end{lstlisting}") != std::string::npos);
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
    use_fake("maxima");
    const fs::path pid_file = root_ / "maxima.pid";
    QProcess process;
    start(process, {"--quiet", "three.mac"},
          {"FAKE_MAXIMA=hang", "FAKE_MAXIMA_PID=" + QString::fromStdString(pid_file.string())});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!read_file(pid_file).empty(), 10000);
    const pid_t maxima = std::stoi(read_file(pid_file));

    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), signal);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QStringLiteral("Cancelled: Generation cancelled.\n"));
    QVERIFY(::kill(maxima, 0) != 0);
    QVERIFY(!fs::exists(root_ / "three.pdf"));
  }
};

QTEST_GUILESS_MAIN(BatchTest)
#include "batch_test.moc"
