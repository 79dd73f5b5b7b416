// The generation run driven through a fake program runner: every step, failure, cancel and time
// limit from one table, in milliseconds. Then the real ChildProgram with fake programs on the
// search path (a missing program, a whole process group ended), the stop signals, and the export.
// The run with the real Maxima and pdflatex is in run_e2e_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/commands.h"
#include "run/child_program.h"
#include "run/export.h"
#include "run/generation_run.h"
#include "run/maxima_launch.h"
#include "run/paths.h"
#include "run/pipe_writer.h"
#include "run/stop_signals.h"
#include "run/working_folder.h"
#include "support/test_support.h"

using namespace orvik;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* const kThreeCommands = "1+1;\n2+2;\n3+3;";

// The marker token of the script in `wd`, as Maxima would read it from the script's head.
std::string script_token(const fs::path& wd) {
  const std::string script = test::read_text(wd / "drv.mac");
  const std::string head = "(defvar *orvik-token* \"";
  const std::size_t start = script.find(head);
  if (start == std::string::npos) return {};
  const std::size_t from = start + head.size();
  return script.substr(from, script.find('"', from) - from);
}

// The block stream Maxima writes, marked with `token`, for the first `whole` of the three
// commands above; a block cut short follows when fewer than three are whole.
std::string block_stream(const std::string& token, int whole) {
  std::string stream;
  for (int n = 1; n <= whole; ++n) {
    const std::string number = std::to_string(n);
    stream += token + " BLOCK " + number + "\n" + token + " RESULT\n$$" + std::to_string(2 * n) +
              "$$\n" + token + " END " + number + "\n";
  }
  if (whole < 3) stream += token + " BLOCK " + std::to_string(whole + 1) + "\n";
  return stream;
}

// The run's own mark in the marks of pdflatex's log, as the document in `wd` sets it.
std::string log_mark(const fs::path& wd) {
  const std::string document = test::read_text(wd / "out.tex");
  const std::string head = "\\def\\orvikmark{ ";
  const std::size_t start = document.find(head);
  if (start == std::string::npos) return {};
  const std::size_t from = start + head.size();
  return document.substr(from, document.find('}', from) - from);
}

// A whole PDF in `wd`, and the log's line that says so after `log`.
void write_whole_pdf(const fs::path& wd, const std::string& log = "This is pdfTeX\n") {
  const std::string pdf = "%PDF-1.5\n%%EOF\n";
  test::write_text(wd / "out.pdf", pdf);
  test::write_text(wd / "out.log", log + "Output written on out.pdf (1 page, " +
                                       std::to_string(pdf.size()) + " bytes).\n");
}

// Stands in for the outside programs. Each start takes the next word of its plan, in the order
// the programs start (Maxima, then the streamed pdflatex beside it when the run streams):
//   blocksN       Maxima writes N whole blocks of three into blocks.txt and ends
//   blocksN-hang  the same, and does not end until stopped
//   blocksN-slow  the same, and ends a little later
//   nothing       the program writes nothing and ends
//   hang          the program writes nothing and does not end until stopped
//   nostart       the program cannot be started (stream-nostart: the streamed pdflatex)
//   check         the syntax check finds command 2 unreadable
//   check-clean   the syntax check finds every command readable
//   pdf, nopdf    pdflatex makes out.pdf, or makes nothing
//   pdf-hang      pdflatex starts writing out.pdf and does not end until stopped
//   log-hang      pdflatex writes a log of 65 MB and does not end until stopped
//   pdf-texerror, nopdf-texerror  the same as pdf and nopdf, with an error in calculation 2 of
//                 the log and a character the fonts lack in calculation 3
//   pdf-forged    pdflatex makes out.pdf; the log has lines like its marks without the run's mark
//   pdf-cut       pdflatex leaves the start of a PDF and says it has written none, with status 1
//   pdf-bufsize   the same, after a line longer than its buffer, which it says on its terminal
//   stream        the streamed pdflatex reads the pipe to its end, then makes out.pdf and ends
//   stream-nopdf  the same, and makes no PDF: the format the run was given cannot be loaded
//   stream-exit   the streamed pdflatex ends at once, before the document does
//   stream-hang   the streamed pdflatex reads nothing and does not end until stopped
// A plan with a word that begins with "stream" makes the run stream.
class FakePrograms : public ProgramRunner {
  Q_OBJECT

 public:
  explicit FakePrograms(const QString& plan) : plan_(plan.split(' ', Qt::SkipEmptyParts)) {}
  ~FakePrograms() override {
    for (auto& [id, reader] : readers_) ::close(reader.fd);
  }

  void start(int id, const ProgramCall& call) override {
    // Maxima runs in its own folder inside the working folder, and is given its scripts by
    // their whole paths: the calls are noted with the working folder's path left out.
    fs::path wd = to_path(call.working_dir);
    if (maxima_folder(wd.parent_path()) == wd) wd = wd.parent_path();
    QString said = call.program + ' ' + call.arguments.join(' ');
    calls << said.replace(to_qstring(wd) + QLatin1Char('/'), QString());
    working_dirs << call.working_dir;
    if (call.program == "pdflatex") {
      tex_file_access << call.environment.value("openin_any") +
                             call.environment.value("openout_any");
    }
    const QString word = calls.size() <= plan_.size() ? plan_[calls.size() - 1] : "nostart";
    if (word.startsWith("blocks")) {
      test::write_text(wd / "blocks.txt", block_stream(script_token(wd), word.mid(6, 1).toInt()));
    } else if (word == "check") {
      test::write_text(wd / "check.txt",
                       "---CHECK---\nID: 1\nPARSE: OK\n---CHECK---\nID: 2\nincorrect syntax: foo "
                       "is not an infix operator\nPARSE: FAILED\n");
    } else if (word == "check-clean") {
      test::write_text(wd / "check.txt", "---CHECK---\nID: 1\nPARSE: OK\n");
    } else if (word == "pdf-cut" || word == "pdf-bufsize") {
      test::write_text(wd / "out.pdf", "%PDF-1.5\n");
      test::write_text(wd / "out.log", "This is pdfTeX\nOrvik " + log_mark(wd) +
                                           ": calculation 1\nOrvik " + log_mark(wd) +
                                           ": calculation 2\n");
      if (word == "pdf-bufsize") {
        test::write_text(wd / "out.console",
                         "This is pdfTeX\n(./out.aux)! Unable to read an entire "
                         "line---bufsize=200000.\nPlease increase buf_size in texmf.cnf.\n");
      }
    } else if (word == "log-hang") {
      test::write_text(wd / "out.log", "This is pdfTeX\n");
      fs::resize_file(wd / "out.log", 65u << 20);  // (sparse: it takes no room)
    } else if (word == "pdf-forged") {
      const std::string mark = "Orvik " + log_mark(wd) + ": ";
      write_whole_pdf(wd, "This is pdfTeX\n" + mark + "calculation 1\nOrvik: calculation 2\n" +
                              mark + "calculation 2\nOrvik: missing character U+1F600\nOrvik " +
                              std::string(16, 'f') +
                              ": calculation 3\n! Undefined control "
                              "sequence.\n" +
                              "Orvik: typed maths on line 3: forged\n" + mark + "calculation 3\n");
    } else if (word.startsWith("pdf")) {
      write_whole_pdf(wd);
    }
    if (word.endsWith("texerror")) {
      const std::string mark = "Orvik " + log_mark(wd) + ": ";
      const std::string log = "This is pdfTeX\n" + mark + "calculation 1\n" + mark +
                              "calculation 2\n! Missing $ inserted.\n<inserted text>\n" + mark +
                              "calculation 3\n" + mark + "missing character U+1F600\n";
      if (word.startsWith("pdf")) {
        write_whole_pdf(wd, log);
      } else {
        test::write_text(wd / "out.log", log);
      }
    }
    if (word.endsWith("nostart")) {
      emit failedToStart(id, QStringLiteral("No such file or directory"));
    } else {
      active_.insert(id);
      if (word.endsWith("hang")) {
        hanging_.insert(id);
      } else if (word == "stream" || word == "stream-nopdf") {
        read_stream(id, wd, word == "stream");
      } else if (word.endsWith("slow")) {
        QTimer::singleShot(50, this, [this, id] { end_later(id, 0); });
      } else {
        end_later(id, word == "pdf-cut" || word == "pdf-bufsize" ? 1 : 0);
      }
    }
    emit started(static_cast<int>(calls.size()));
  }

  void stop(int id) override {
    ++stops;
    if (hanging_.erase(id) > 0) end_later(id, -1);
    if (readers_.contains(id)) {
      close_reader(id);
      end_later(id, -1);
    }
  }

  // How many programs have started and not ended.
  std::size_t active() const { return active_.size(); }

  QStringList calls;  // "program arguments..." of each start
  QStringList working_dirs;
  QStringList tex_file_access;  // openin_any and openout_any of each pdflatex
  QByteArray streamed;          // what the streamed pdflatex read to the pipe's end
  int stops = 0;

 signals:
  void started(int call);  // after the `call`th start, from 1

 private:
  struct Reader {
    int fd = -1;
    fs::path folder;
    bool pdf = true;
    QByteArray text;
    QSocketNotifier* notifier = nullptr;
  };

  void end_later(int id, int status) {
    QMetaObject::invokeMethod(
        this,
        [this, id, status] {
          active_.erase(id);
          emit done(id, status);
        },
        Qt::QueuedConnection);
  }

  // Reads the pipe as pdflatex does, as it is written, until the writer closes it.
  void read_stream(int id, const fs::path& folder, bool pdf) {
    const int fd = ::open((folder / "stream.tex").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      end_later(id, 1);
      return;
    }
    Reader& reader = readers_[id];
    reader = Reader{fd, folder, pdf, {}, new QSocketNotifier(fd, QSocketNotifier::Read, this)};
    connect(reader.notifier, &QSocketNotifier::activated, this, [this, id] { take(id); });
  }

  void take(int id) {
    Reader& reader = readers_.at(id);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(reader.fd, buffer, sizeof buffer);
      if (n > 0) {
        reader.text.append(buffer, n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;  // more to come
      } else {
        break;  // the end
      }
    }
    streamed = reader.text;
    if (reader.pdf) write_whole_pdf(reader.folder);
    close_reader(id);
    end_later(id, 0);
  }

  void close_reader(int id) {
    Reader& reader = readers_.at(id);
    reader.notifier->setEnabled(false);
    reader.notifier->deleteLater();
    ::close(reader.fd);
    readers_.erase(id);
  }

  QStringList plan_;
  std::set<int> active_;
  std::set<int> hanging_;  // the programs that do not end until stopped
  std::map<int, Reader> readers_;
};

struct Finished {
  RunOutcome outcome;
  QStringList log;
  int signals_sent = 0;                // how many times `finished` came
  bool inside_start = false;           // `finished` came before start() returned
  std::size_t running_at_outcome = 0;  // fake programs not ended when `finished` came
  QStringList calls;                   // what the fake was asked to start
  QStringList working_dirs;
  QStringList tex_file_access;  // openin_any and openout_any of each pdflatex
  QByteArray streamed;          // what the streamed pdflatex read
};

// Runs `text` with the fake programs following `plan`; cancels once the `cancel_at`th program has
// started (0: never). The typesetter loads `format`, if there is one.
Finished run_with_fakes(const QString& text, const QString& plan, int cancel_at = 0,
                        std::optional<std::chrono::milliseconds> limit = {},
                        std::optional<fs::path> format = {}) {
  auto owned = std::make_unique<FakePrograms>(plan);
  FakePrograms* fake = owned.get();
  GenerationRun run(RunRequest{text.toStdString(), "10pt", 0.5}, std::move(owned));
  run.set_time_limit(limit);
  run.set_pdflatex_time_limit(300ms);
  run.set_streaming(plan.contains("stream"));
  run.set_format_lookup([format](const std::string&) { return format; });
  Finished result;
  QObject::connect(&run, &GenerationRun::log_line,
                   [&](const QString& line) { result.log << line; });
  QObject::connect(fake, &FakePrograms::started, &run, [&](int call) {
    if (call == cancel_at) QTimer::singleShot(0, &run, &GenerationRun::cancel);
  });
  QObject::connect(&run, &GenerationRun::finished, fake,
                   [&] { result.running_at_outcome = fake->active(); });
  QSignalSpy finished(&run, &GenerationRun::finished);
  run.start();
  result.inside_start = finished.count() > 0;
  run.start();  // a second start does nothing
  if (!finished.wait(5000)) qWarning("the run did not finish");
  QTest::qWait(20);  // time for a second `finished`, were there one
  result.signals_sent = static_cast<int>(finished.count());
  if (!finished.isEmpty()) result.outcome = finished.at(0).at(0).value<RunOutcome>();
  result.calls = fake->calls;
  result.working_dirs = fake->working_dirs;
  result.tex_file_access = fake->tex_file_access;
  result.streamed = fake->streamed;
  return result;
}

QStringList expected_log(const fs::path& wd, int lines) {
  const QString tex = to_qstring(wd / "out.tex");
  QStringList log = {
      QStringLiteral("dravelin: tex_path = \"%1\", drv_path = \"%2\"")
          .arg(tex, to_qstring(wd / "drv.mac")),
      "dravelin: now attempt to write Maxima script to drv_path.",
      "dravelin: now attempt to execute Maxima as: maxima",
      (fs::exists(wd / "blocks.txt")
           ? "dravelin: Maxima created TeX output "
           : "dravelin: hmm, looks like Maxima failed to create TeX output ") +
          tex,
      "dravelin: now attempt to execute pdflatex.",
  };
  return log.mid(0, lines);
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
  return found;
}

// How the run starts Maxima here with `options`: its image, or the start script.
QString maxima_call(const QStringList& options) {
  const MaximaStart start =
      maxima_start(options, QProcessEnvironment::systemEnvironment(), QDir::tempPath());
  return start.program + ' ' + start.arguments.join(' ');
}

const QString kMaxima = maxima_call({QString::fromStdString(script_options("drv.mac").at(0))});
const QString kCheck = maxima_call({QStringLiteral("-b"), QStringLiteral("check.mac")});
const QString kPdflatex = QStringLiteral(
    "pdflatex -no-shell-escape -interaction=batchmode -no-parse-first-line -jobname=out out.tex");
const QString kStream = QStringLiteral(
    "pdflatex -no-shell-escape -interaction=batchmode -no-parse-first-line -jobname=out "
    "stream.tex");
// A format that the typesetter is given, and the streamed pdflatex that loads it.
const fs::path kFormat = "/nowhere/orvik-format.fmt";
const QString kStreamWithFormat = QStringLiteral(
    "pdflatex -progname=pdflatex -no-mktex=fmt -fmt=/nowhere/orvik-format.fmt -no-shell-escape "
    "-interaction=batchmode -no-parse-first-line -jobname=out stream.tex");

}  // namespace

class GenerationRunTest : public QObject {
  Q_OBJECT

 private slots:
  // The streamed document reaches a pdflatex that opens its pipe only after the whole text was
  // written: the pipe stays open until the reader has taken it all, then the reader meets its end.
  void pipeWaitsForALateReader() {
    test::Scratch scratch;
    const fs::path fifo = scratch.fs() / "stream.tex";
    PipeWriter pipe;
    QVERIFY(pipe.open(fifo));
    pipe.write("\\documentclass{article}\n");
    pipe.close_when_written();
    QTest::qWait(100);  // the writer has nothing more to write
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    char text[64] = {};
    QCOMPARE(::read(reader, text, sizeof text), ssize_t{24});
    QCOMPARE(std::string(text), std::string("\\documentclass{article}\n"));
    QTRY_COMPARE_WITH_TIMEOUT(::read(reader, text, sizeof text), ssize_t{0}, 2000);  // its end
    ::close(reader);
  }

  void everyStep_data() {
    QTest::addColumn<QString>("plan");
    QTest::addColumn<int>("cancel_at");  // the program during which the user cancels; 0: never
    QTest::addColumn<int>("limit_ms");   // the time limit; 0: none
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("timed_out");
    QTest::addColumn<int>("log");  // how many of the five log lines
    using K = RunOutcome::Kind;
    const QString cannot_process = "Maxima could not process the commands.";
    const QString latex_failed = "Error during LaTeX compilation.";
    const QString stopped_early =
        "Maxima stopped after command 2 of 3; the report holds the first 2.";
    // (the command that was running is named)
    const QString stopped_in_3 = "Line 3 (command 3): Maxima stopped while running this command.";
    const QString cancelled = "Generation cancelled.";
    // Made
    QTest::newRow("every command") << "blocks3 pdf" << 0 << 0 << QStringList{kMaxima, kPdflatex}
                                   << int(K::Success) << "Processing completed successfully."
                                   << "" << false << 5;
    QTest::newRow("Maxima stops early")
        << "blocks2 pdf" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Warning)
        << stopped_early << stopped_in_3 << false << 5;
    // Maxima
    QTest::newRow("Maxima cannot start")
        << "nostart" << 0 << 0 << QStringList{kMaxima} << int(K::Error)
        << "Cannot run maxima: No such file or directory"
        << "" << false << 3;
    QTest::newRow("cancel during Maxima") << "hang" << 1 << 0 << QStringList{kMaxima}
                                          << int(K::Cancelled) << cancelled << "" << false << 3;
    QTest::newRow("time limit before any block")
        << "hang" << 0 << 30 << QStringList{kMaxima} << int(K::Error) << cannot_process
        << "The time limit ended Maxima before it wrote anything." << true << 4;
    QTest::newRow("time limit after two blocks")
        << "blocks2-hang pdf" << 0 << 30 << QStringList{kMaxima, kPdflatex} << int(K::Warning)
        << stopped_early << "" << true << 5;
    QTest::newRow("time limit while gnuplot lingers")
        << "blocks3-hang pdf" << 0 << 30 << QStringList{kMaxima, kPdflatex} << int(K::Success)
        << "Processing completed successfully."
        << "" << true << 5;
    // The syntax check
    QTest::newRow("unreadable command")
        << "nothing check" << 0 << 0 << QStringList{kMaxima, kCheck} << int(K::Error)
        << cannot_process << "Line 2 (command 2): incorrect syntax: foo is not an infix operator"
        << false << 4;
    QTest::newRow("each command readable alone")
        << "nothing check-clean" << 0 << 0 << QStringList{kMaxima, kCheck} << int(K::Error)
        << cannot_process
        << "Each command can be read on its own, but Maxima could not run them together as one "
           "script (for instance, an operator that an earlier command defines is not yet known "
           "when Maxima reads the whole script)."
        << false << 4;
    QTest::newRow("syntax check cannot start")
        << "nothing nostart" << 0 << 0 << QStringList{kMaxima, kCheck} << int(K::Error)
        << cannot_process << "" << false << 4;
    QTest::newRow("cancel during the syntax check")
        << "nothing hang" << 2 << 0 << QStringList{kMaxima, kCheck} << int(K::Cancelled)
        << cancelled << "" << false << 4;
    QTest::newRow("time limit during the syntax check")
        << "nothing hang" << 0 << 30 << QStringList{kMaxima, kCheck} << int(K::Error)
        << cannot_process << "" << true << 4;
    // pdflatex
    QTest::newRow("pdflatex cannot start")
        << "blocks3 nostart" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Error)
        << "Cannot run pdflatex: No such file or directory"
        << "" << false << 5;
    QTest::newRow("pdflatex makes no PDF")
        << "blocks3 nopdf" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Error)
        << latex_failed << "" << false << 5;
    const QString log_problems =
        "Calculation 2: LaTeX error: Missing $ inserted.\nCalculation 3: character U+1F600 is not "
        "in the fonts; it is shown as its code";
    QTest::newRow("LaTeX error with a PDF")
        << "blocks3 pdf-texerror" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Warning)
        << "The report was made, but 1 of 3 commands failed." << log_problems << false << 5;
    QTest::newRow("LaTeX error without a PDF")
        << "blocks3 nopdf-texerror" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Error)
        << latex_failed << log_problems << false << 5;
    // Only a whole PDF is a report; TeX's errors are read wherever pdflatex writes them, and only
    // the run's own marks count.
    QTest::newRow("pdflatex leaves a PDF that is not whole")
        << "blocks3 pdf-cut" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Error)
        << latex_failed << "pdflatex did not finish the PDF." << false << 5;
    QTest::newRow("line past pdflatex's buffer")
        << "blocks3 pdf-bufsize" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Error)
        << latex_failed
        << "pdflatex did not finish the PDF.\nCalculation 2: LaTeX error: Unable to read an entire "
           "line---bufsize=200000."
        << false << 5;
    QTest::newRow("forged marks in the log")
        << "blocks3 pdf-forged" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Warning)
        << "The report was made, but 1 of 3 commands failed."
        << "Calculation 2: LaTeX error: Undefined control sequence." << false << 5;
    QTest::newRow("cancel during pdflatex")
        << "blocks3 pdf-hang" << 2 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Cancelled)
        << cancelled << "" << false << 5;
    // pdflatex's own limits, when the run has none
    const QString past_time = "pdflatex was stopped: it ran past its time limit of 0.3 s.";
    QTest::newRow("pdflatex past its own time limit")
        << "blocks3 pdf-hang" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Error)
        << latex_failed << past_time << false << 5;
    QTest::newRow("streamed pdflatex past its own time limit")
        << "blocks3 stream-hang" << 0 << 0 << QStringList{kMaxima, kStream} << int(K::Error)
        << latex_failed << past_time << false << 5;
    QTest::newRow("pdflatex's log past its bound")
        << "blocks3 log-hang" << 0 << 0 << QStringList{kMaxima, kPdflatex} << int(K::Error)
        << latex_failed << "pdflatex was stopped: its log grew past 64 MB." << false << 5;
    QTest::newRow("time limit during pdflatex")
        << "blocks3 pdf-hang" << 0 << 30 << QStringList{kMaxima, kPdflatex} << int(K::Error)
        << latex_failed << "The time limit ended pdflatex before it finished." << true << 5;
    // Typesetting while Maxima works
    const QString made = "Processing completed successfully.";
    QTest::newRow("streamed to the end")
        << "blocks3 stream" << 0 << 0 << QStringList{kMaxima, kStream} << int(K::Success) << made
        << "" << false << 5;
    QTest::newRow("streamed pdflatex ends early: the plain way")
        << "blocks3-slow stream-exit pdf" << 0 << 0 << QStringList{kMaxima, kStream, kPdflatex}
        << int(K::Success) << made << "" << false << 5;
    QTest::newRow("streamed pdflatex cannot start: the plain way")
        << "blocks3 stream-nostart pdf" << 0 << 0 << QStringList{kMaxima, kStream, kPdflatex}
        << int(K::Success) << made << "" << false << 5;
    QTest::newRow("format not loaded: the plain way without it")
        << "blocks3 stream-nopdf pdf" << 0 << 0
        << QStringList{kMaxima, kStreamWithFormat, kPdflatex} << int(K::Success) << made << ""
        << false << 5;
    QTest::newRow("Maxima stops early while streaming")
        << "blocks2 stream pdf" << 0 << 0 << QStringList{kMaxima, kStream, kPdflatex}
        << int(K::Warning) << stopped_early << stopped_in_3 << false << 5;
    QTest::newRow("unreadable command while streaming")
        << "nothing stream check" << 0 << 0 << QStringList{kMaxima, kStream, kCheck}
        << int(K::Error) << cannot_process
        << "Line 2 (command 2): incorrect syntax: foo is not an infix operator" << false << 4;
    QTest::newRow("Maxima cannot start: nothing else starts")
        << "nostart stream" << 0 << 0 << QStringList{kMaxima} << int(K::Error)
        << "Cannot run maxima: No such file or directory"
        << "" << false << 3;
    QTest::newRow("cancel while streaming")
        << "hang stream" << 2 << 0 << QStringList{kMaxima, kStream} << int(K::Cancelled)
        << cancelled << "" << false << 3;
    QTest::newRow("time limit while streaming")
        << "blocks2-hang stream pdf" << 0 << 30 << QStringList{kMaxima, kStream, kPdflatex}
        << int(K::Warning) << stopped_early << "" << true << 5;
    QTest::newRow("time limit while the streamed pdflatex ends")
        << "blocks3 stream-hang" << 0 << 30 << QStringList{kMaxima, kStream} << int(K::Error)
        << latex_failed << "The time limit ended pdflatex before it finished." << true << 5;
  }

  void everyStep() {
    QFETCH(QString, plan);
    QFETCH(int, cancel_at);
    QFETCH(int, limit_ms);
    QFETCH(QStringList, programs);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    QFETCH(bool, timed_out);
    QFETCH(int, log);
    std::optional<std::chrono::milliseconds> limit;
    if (limit_ms > 0) limit = std::chrono::milliseconds(limit_ms);
    std::optional<fs::path> format;
    if (plan.contains("stream-nopdf")) format = kFormat;
    const Finished run = run_with_fakes(kThreeCommands, plan, cancel_at, limit, format);

    QCOMPARE(run.signals_sent, 1);
    QVERIFY(!run.inside_start);
    QCOMPARE(run.running_at_outcome, std::size_t{0});  // nothing of the run outlives its outcome
    const RunOutcome& outcome = run.outcome;
    QCOMPARE(int(outcome.kind), kind);
    QCOMPARE(outcome.text, text);
    QCOMPARE(detail_text(outcome), detail);
    // The outcome carries the blocks Maxima gave, as many whole ones as it completed.
    QCOMPARE(static_cast<std::size_t>(std::count_if(outcome.blocks.begin(), outcome.blocks.end(),
                                                    [](const Block& b) { return b.complete; })),
             outcome.completed);
    // Each failure names its command's editor line (here the command's own number).
    for (const Failure& failure : outcome.failures) QCOMPARE(failure.line, failure.command);
    QCOMPARE(outcome.timed_out, timed_out);
    QCOMPARE(outcome.commands, std::size_t{3});
    QCOMPARE(run.calls, programs);
    // pdflatex reads and writes only the working folder and TeX's own tree.
    for (const QString& access : run.tex_file_access) QCOMPARE(access, QStringLiteral("pp"));
    // pdflatex runs in the private working directory, Maxima in its own folder inside it.
    QVERIFY(outcome.working_dir);
    const fs::path wd = *outcome.working_dir;
    QVERIFY(wd.is_absolute());
    QCOMPARE(fs::status(wd).permissions() & fs::perms::all, fs::perms::owner_all);
    for (qsizetype i = 0; i < run.working_dirs.size(); ++i) {
      QCOMPARE(run.working_dirs[i],
               to_qstring(run.calls[i].startsWith("pdflatex") ? wd : maxima_folder(wd)));
    }
    QCOMPARE(run.log, expected_log(wd, log));
    const bool made =
        kind == int(RunOutcome::Kind::Success) || kind == int(RunOutcome::Kind::Warning);
    QCOMPARE(outcome.pdf, made ? std::optional<fs::path>(wd / "out.pdf") : std::nullopt);
    // A report made while Maxima worked, with no plain pdflatex after, was streamed, and the
    // streamed pdflatex read the document that the plain way gives.
    const bool streamed = made && plan.contains("stream") && !programs.contains(kPdflatex);
    QCOMPARE(outcome.typeset_while_maxima_ran, streamed);
    if (streamed) QCOMPARE(run.streamed, test::read_all(wd / "out.tex"));
    QVERIFY(!fs::exists(wd / "stream.tex"));
    const char* titles[] = {"Success", "Warning", "Error", "Cancelled", "Error", "Error"};
    QCOMPARE(outcome.title, text.startsWith("The report was made, but")
                                ? QStringLiteral("Finished with errors")
                                : QString::fromLatin1(titles[kind]));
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
    const Finished run = run_with_fakes(text, "");
    QCOMPARE(run.signals_sent, 1);
    QVERIFY(!run.inside_start);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::EmptyInput);
    QCOMPARE(run.outcome.title, QStringLiteral("Error"));
    QCOMPARE(run.outcome.text, QStringLiteral("The text area is empty."));
    QVERIFY(!run.outcome.working_dir);
    QVERIFY(run.log.isEmpty());
    QVERIFY(run.calls.isEmpty());
    QVERIFY(entries(tmp.fs()).empty());
  }

  // The window's folders: each one made while the owner lives goes with it, even one a run still
  // names; one made before or after it stays.
  void workingFoldersOfThisProcessGoWithTheirOwner() {
    test::Scratch tmp;
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
    std::vector<fs::path> made;
    const auto make = [&made] {
      const Expected<WorkingFolder> folder = make_working_folder();
      if (folder) made.push_back(folder->path);
      return folder.has_value();
    };
    QVERIFY(make());
    {
      const WorkingFoldersOfThisProcess owner;
      QVERIFY(make());
      QVERIFY(make());
      test::write_text(made[2] / "out.pdf", "%PDF-");
      for (const fs::path& folder : made) QVERIFY(fs::is_directory(folder));
    }
    QVERIFY(fs::is_directory(made[0]));
    QVERIFY(!fs::exists(made[1]));
    QVERIFY(!fs::exists(made[2]));
    QVERIFY(make());
    { const WorkingFoldersOfThisProcess later; }
    QVERIFY(fs::is_directory(made[3]));
  }

  void noWorkingDirectoryIsSaid() {
    test::Scratch tmp;
    test::write_text(tmp.fs() / "file", "");  // the temporary area is a plain file
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(tmp.file("file")));
    const Finished run = run_with_fakes("1+1;", "blocks3 pdf");
    QCOMPARE(run.signals_sent, 1);
    QCOMPARE(run.outcome.kind, RunOutcome::Kind::NoWorkingDirectory);
    QCOMPARE(run.outcome.title, QStringLiteral("Error"));
    QVERIFY2(run.outcome.text.startsWith("Cannot create a working directory in " +
                                         tmp.file("file") + ": "),
             qPrintable(run.outcome.text));
    QVERIFY(run.calls.isEmpty());
  }

  void aFinishedRunDoesNotStartAgain() {
    auto owned = std::make_unique<FakePrograms>("blocks3 pdf blocks3 pdf");
    FakePrograms* fake = owned.get();
    GenerationRun run(RunRequest{kThreeCommands, "10pt", 0.5}, std::move(owned));
    QSignalSpy finished(&run, &GenerationRun::finished);
    QCOMPARE(run.state(), GenerationRun::State::NotStarted);
    run.start();
    QVERIFY(finished.wait(5000));
    QCOMPARE(run.state(), GenerationRun::State::Done);
    run.start();
    run.cancel();
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(fake->calls.size(), 2);
    QCOMPARE(fake->stops, 0);
    QCOMPARE(run_to_end(run).title, QString());  // nothing to run
  }

  void progressFollowsTheSteps() {
    auto owned = std::make_unique<FakePrograms>("blocks3 pdf-hang");
    GenerationRun run(RunRequest{kThreeCommands, "10pt", 0.5}, std::move(owned));
    run.set_time_limit(2300ms);
    std::vector<RunProgress> seen;
    connect(&run, &GenerationRun::progress, this, [&](const RunProgress& p) { seen.push_back(p); });
    QCOMPARE(run_to_end(run).kind, RunOutcome::Kind::Error);
    QVERIFY(!seen.empty());
    QCOMPARE(seen.front().stage, RunProgress::Stage::Maxima);
    QCOMPARE(seen.front().commands, std::size_t{3});
    // The poll timer keeps the elapsed time going while pdflatex runs; a progress that reads the
    // same as the one before is not said again.
    const auto typesetting = std::count_if(seen.begin(), seen.end(), [](const RunProgress& p) {
      return p.stage == RunProgress::Stage::Typesetting;
    });
    QVERIFY2(typesetting >= 2, qPrintable(QString::number(typesetting)));
    for (std::size_t i = 1; i < seen.size(); ++i) {
      QVERIFY(seen[i].stage != seen[i - 1].stage || seen[i].command != seen[i - 1].command ||
              seen[i].elapsed_seconds != seen[i - 1].elapsed_seconds);
    }
  }

  // Maxima has written command 1's block whole and works on command 2: the progress names 2, the
  // command that runs, not the last one whose block arrived.
  void progressNamesTheRunningCommand() {
    auto owned = std::make_unique<FakePrograms>("blocks1hang");
    GenerationRun run(RunRequest{kThreeCommands, "10pt", 0.5}, std::move(owned));
    run.set_time_limit(1500ms);
    std::vector<std::size_t> commands;
    connect(&run, &GenerationRun::progress, this, [&](const RunProgress& p) {
      if (p.stage == RunProgress::Stage::Maxima) commands.push_back(p.command);
    });
    run_to_end(run);
    QVERIFY(!commands.empty());
    QCOMPARE(commands.back(), std::size_t{2});
  }

  void progressText() {
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Maxima, 2, 5, 7}),
             QStringLiteral("Running Maxima: command 2 of 5 (7 s)"));
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Typesetting, 5, 5, 9}),
             QStringLiteral("Typesetting the report (9 s)"));
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Checking, 0, 3, 2}),
             QStringLiteral("Looking for the command that Maxima cannot read (2 s)"));
    QCOMPARE(progress_text(RunProgress{RunProgress::Stage::Maxima, 0, 3, 12}),
             QStringLiteral("Running Maxima: command 1 of 3 (12 s)"));
  }

  // The real ChildProgram.

  void missingProgramIsNamed() {
    const test::EnvGuard path("PATH", QFile::encodeName(test::fakes("empty")));
    GenerationRun run(RunRequest{"1+1;", "10pt", 0.5});
    const RunOutcome outcome = run_to_end(run);
    QCOMPARE(outcome.kind, RunOutcome::Kind::Error);
    QCOMPARE(outcome.title, QStringLiteral("Error"));
    QVERIFY2(outcome.text.startsWith(QStringLiteral("Cannot run maxima: ")),
             qPrintable(outcome.text));
    QVERIFY2(outcome.text.contains(QStringLiteral("No such file or directory")),
             qPrintable(outcome.text));
  }

  // A pdflatex that never ends is stopped at its time limit, with all it started, and the run
  // says so; its PDF is none.
  void pdflatexPastItsTimeLimitIsStopped() {
    const test::EnvGuard path("PATH", QFile::encodeName(test::fakes("two_of_three") + ':' +
                                                        test::fakes("hanging_pdflatex")) +
                                          ':' + qgetenv("PATH"));
    GenerationRun run(RunRequest{kThreeCommands, "10pt", 0.5});
    run.set_streaming(false);
    run.set_pdflatex_time_limit(500ms);
    QElapsedTimer clock;
    clock.start();
    const RunOutcome outcome = run_to_end(run);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(outcome.kind, RunOutcome::Kind::Error);
    QCOMPARE(outcome.text, QStringLiteral("Error during LaTeX compilation."));
    QCOMPARE(detail_text(outcome),
             QStringLiteral("pdflatex was stopped: it ran past its time limit of 0.5 s."));
    QVERIFY(!outcome.pdf);
    QVERIFY(outcome.working_dir);
    // (the fake pdflatex sleeps in the working folder)
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code ec;
      QVERIFY(fs::read_symlink(entry.path() / "cwd", ec) != *outcome.working_dir);
    }
  }

  void childOutputGoesToItsFile() {
    test::Scratch scratch;
    ChildProgram child;
    QSignalSpy done(&child, &ProgramRunner::done);
    child.start(1, ProgramCall{"sh",
                               {"-c", "echo out; echo err >&2; cat"},
                               scratch.path(),
                               QProcessEnvironment::systemEnvironment(),
                               1000ms,
                               scratch.file("console"),
                               {}});
    QVERIFY(done.wait(5000));
    QCOMPARE(test::read_all(scratch.file("console")), QByteArray("out\nerr\n"));
  }

  // Several programs at once, each end reported with its id and status; a stop ends one alone,
  // and one that cannot start is said at once.
  void childProgramsRunSideBySide() {
    test::Scratch scratch;
    ChildProgram children;
    QSignalSpy done(&children, &ProgramRunner::done);
    QSignalSpy failed(&children, &ProgramRunner::failedToStart);
    const auto call = [&](const QString& script) {
      return ProgramCall{"sh",
                         {"-c", script},
                         scratch.path(),
                         QProcessEnvironment::systemEnvironment(),
                         1000ms,
                         {},
                         {}};
    };
    const int slow = children.new_id();
    const int quick = children.new_id();
    const int stopped = children.new_id();
    const int missing = children.new_id();
    // The slow one ends only when told, so the order holds on a loaded machine too.
    children.start(slow, call("while [ ! -e go ]; do sleep 0.05; done; exit 3"));
    children.start(quick, call("exit 5"));
    children.start(stopped, call("sleep 100"));
    children.start(missing, ProgramCall{"orvik-no-such-program",
                                        {},
                                        scratch.path(),
                                        QProcessEnvironment::systemEnvironment(),
                                        0ms,
                                        {},
                                        {}});
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), missing);
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.at(0), (QVariantList{quick, 5}));
    children.stop(stopped);
    QTRY_COMPARE(done.count(), 2);
    QCOMPARE(done.at(1), (QVariantList{stopped, -1}));
    QFile go(scratch.file("go"));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QTRY_COMPARE(done.count(), 3);
    QCOMPARE(done.at(2), (QVariantList{slow, 3}));
    QCOMPARE(children.active(), std::size_t{0});
  }

  void cancelEndsTheWholeGroup() {
    test::Scratch scratch;
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    const test::EnvGuard group_file("ORVIK_FAKE_GROUP", QFile::encodeName(scratch.file("group")));

    GenerationRun run(RunRequest{"1+1;", "10pt", 0.5});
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
    QCOMPARE(StopSignals::caught(), 0);
    QSignalSpy received(&stop, &StopSignals::received);
    ::raise(signo);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toInt(), signo);
    QCOMPARE(StopSignals::caught(), signo);
  }

  // Export, from a working directory as a run leaves it.

  void exportCopiesTheReport_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<QByteArray>("commands");
    QTest::newRow("with a picture") << "report" << 1 << QByteArray("1+1;\ndraw2d();\n");
    QTest::newRow("without pictures") << "report" << 0 << QByteArray("1+1;");
    QTest::newRow("name ending in .pdf") << "report.pdf" << 0 << QByteArray("1+1;\n");
    QTest::newRow("commands with CR LF") << "report" << 0 << QByteArray("1+1;\r\nx: 2;\r\n");
  }
  void exportCopiesTheReport() {
    QFETCH(QString, name);
    QFETCH(int, pictures);
    QFETCH(QByteArray, commands);
    test::Scratch scratch;
    const fs::path wd = scratch.fs() / "run";
    fs::create_directories(wd);
    test::write_text(wd / "out.pdf", "%PDF-1.5 the report\n");
    test::write_text(wd / "out.tex", "\\documentclass{article}\n");
    test::write_text(wd / "drv.mac", "/* not exported */\n");
    if (pictures > 0) test::write_text(wd / "plot_3.png", "\x89PNG picture");
    ::chmod((wd / "out.tex").c_str(), 0640);
    fs::last_write_time(wd / "out.tex", fs::last_write_time(wd / "out.tex") - 1h);

    const fs::path chosen = scratch.fs() / "sub" / name.toStdString();
    for (int round = 0; round < 2; ++round) {  // the second export replaces the first
      const ExportOutcome outcome =
          export_report(wd / "out.pdf", wd, commands.toStdString(), chosen);
      const fs::path folder = chosen.string() + "_folder";
      QVERIFY2(outcome.ok, qPrintable(outcome.text));
      QCOMPARE(outcome.title, QStringLiteral("Exportation"));
      QCOMPARE(outcome.text,
               QStringLiteral("Folder created : %1\nFiles : PDF, TeX and %2 image(s).")
                   .arg(to_qstring(folder))
                   .arg(pictures));
      const std::string base = name.toStdString();
      QCOMPARE(test::read_all(folder / (base + ".pdf")), test::read_all(wd / "out.pdf"));
      QCOMPARE(test::read_all(folder / (base + ".tex")), test::read_all(wd / "out.tex"));
      QCOMPARE(fs::last_write_time(folder / (base + ".tex")), fs::last_write_time(wd / "out.tex"));
      QCOMPARE(fs::status(folder / (base + ".tex")).permissions(),
               fs::status(wd / "out.tex").permissions());
      QCOMPARE(fs::last_write_time(folder / (base + ".pdf")), fs::last_write_time(wd / "out.pdf"));
      QCOMPARE(test::read_all(folder / (base + ".mac")), commands);
      if (pictures > 0) {
        QCOMPARE(test::read_all(folder / "plot_3.png"), test::read_all(wd / "plot_3.png"));
      }
      QVERIFY(!fs::exists(chosen));
      // The PDF, the TeX, the commands, the list of what the export wrote, and the pictures.
      QCOMPARE(static_cast<int>(entries(folder).size()), 4 + pictures);
      QVERIFY(fs::exists(folder / ".orvik-export"));
    }
  }

  void exportFailureIsReported() {
    test::Scratch scratch;
    const fs::path wd = scratch.fs();
    test::write_text(wd / "out.pdf", "%PDF-1.5\n");
    test::write_text(wd / "out.tex", "tex\n");
    // A folder cannot be made under a plain file.
    const fs::path blocker = wd / "file";
    test::write_text(blocker, "");
    const ExportOutcome outcome = export_report(wd / "out.pdf", wd, "1+1;\n", blocker / "x");
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.title, QStringLiteral("Error"));
    QCOMPARE(outcome.text, QStringLiteral("Failed to export : Not a directory"));
  }

  // Commands that cannot be written (larger than the files may grow) fail the whole export: the
  // first one stays as it was, commands included, with nothing beside it.
  void exportWhoseCommandsCannotBeWritten() {
    test::Scratch scratch;
    const fs::path wd = scratch.fs() / "run";
    fs::create_directories(wd);
    test::write_text(wd / "out.pdf", "%PDF-1.5 the report\n");
    test::write_text(wd / "out.tex", "first\n");
    const fs::path out = scratch.fs() / "out";
    QVERIFY(export_report(wd / "out.pdf", wd, "1+1;\n", out / "r").ok);

    test::write_text(wd / "out.tex", "second\n");
    test::write_text(wd / "plot_1.png", "a picture");
    struct rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    const auto old_action = ::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ExportOutcome failed =
        export_report(wd / "out.pdf", wd, std::string(8192, ';'), out / "r");
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_action);
    QVERIFY(!failed.ok);
    QCOMPARE(failed.title, QStringLiteral("Error"));
    QCOMPARE(failed.text, QStringLiteral("Failed to export : File too large"));
    QCOMPARE(test::read_text(out / "r_folder/r.tex"), std::string("first\n"));
    QCOMPARE(test::read_text(out / "r_folder/r.mac"), std::string("1+1;\n"));
    QCOMPARE(entries(out / "r_folder").size(), std::size_t{4});  // with its list
    QCOMPARE(entries(out), std::vector<fs::path>{out / "r_folder"});
  }

  // A second export that runs out of room leaves the first one whole, with nothing beside it;
  // one that succeeds drops the old pictures it does not use.
  void exportOnAFullDisk() {
    if (::getuid() != 0) QSKIP("needs root to mount a small tmpfs");
    test::Scratch scratch;
    const fs::path disk = scratch.fs() / "disk";
    fs::create_directories(disk);
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", to_qstring(disk)});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0) {
      QSKIP("cannot mount a tmpfs here");
    }
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {to_qstring(disk)}); });
    const fs::path wd = scratch.fs() / "run";
    fs::create_directories(wd);
    test::write_text(wd / "out.pdf", std::string(60 * 1024, 'a'));
    test::write_text(wd / "out.tex", "first\n");
    test::write_text(wd / "plot_1.png", "old picture");
    test::write_text(wd / "plot_2.png", "old picture");
    QVERIFY(export_report(wd / "out.pdf", wd, "1+1;\n", disk / "r").ok);

    fs::remove(wd / "plot_2.png");
    test::write_text(wd / "out.pdf", std::string(120 * 1024, 'b'));
    test::write_text(wd / "out.tex", "second\n");
    test::write_text(disk / "filler", std::string(100 * 1024, 'f'));
    const ExportOutcome full = export_report(wd / "out.pdf", wd, "1+1;\n", disk / "r");
    QVERIFY(!full.ok);
    QCOMPARE(full.text, QStringLiteral("Failed to export : No space left on device"));
    QCOMPARE(test::read_text(disk / "r_folder/r.tex"), std::string("first\n"));
    QCOMPARE(fs::file_size(disk / "r_folder/r.pdf"), std::uintmax_t{60 * 1024});
    QCOMPARE(entries(disk).size(), std::size_t{2});  // the folder and the filler

    fs::remove(disk / "filler");
    const ExportOutcome room = export_report(wd / "out.pdf", wd, "1+1;\n", disk / "r");
    QVERIFY2(room.ok, qPrintable(room.text));
    QCOMPARE(room.pictures, 1);
    QCOMPARE(entries(disk / "r_folder").size(), std::size_t{5});  // with its list
    QCOMPARE(test::read_text(disk / "r_folder/r.tex"), std::string("second\n"));
  }
};

QTEST_GUILESS_MAIN(GenerationRunTest)
#include "run_test.moc"
