/*
 * Takes a request's text through Maxima and pdflatex as a chain of steps, each begun once the
 * previous program has ended. start() writes the script and launches Maxima; on_program_done()
 * then picks the follow-up by step_: typesetting after a usable stream, or a syntax check when
 * nothing can be typeset. One ChildProgram serves all the steps, so step_ is set before each
 * launch, and the timers read it too. Meanwhile poll_stream() follows out.tex as it grows, to
 * count commands for the progress signal. Each ending goes through finish(), which stops the
 * timers and emits the outcome.
 */
#include "app/run/generation_run.h"

#include <stdlib.h>

#include <QDir>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "app/run/child_program.h"
#include "app/run/maxima_setup.h"
#include "core/commands.h"
#include "core/tex_document.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Also the pace of the progress signal, so the elapsed seconds shown lag by about a quarter of a
// second at most.
constexpr std::chrono::milliseconds kStreamPoll{250};
// gnuplot finishes a plot's picture after Maxima exits; give it this long.
constexpr std::chrono::milliseconds kPictureWait{30000};
// pdflatex starts nothing that outlives it.
constexpr std::chrono::milliseconds kNoLinger{2000};

QString maxima_program() {
#ifdef Q_OS_WIN
  // Windows completes a bare program name with .exe only, so the batch file's extension is written
  // out.
  return QStringLiteral("maxima.bat");
#else
  return QStringLiteral("maxima");
#endif
}

QString to_qstring(const fs::path& path) {
  return QString::fromStdString(path.string());
}
QString to_qstring(const std::string& text) {
  return QString::fromStdString(text);
}

// mkdtemp() overwrites the six X's in place, hence the mutable string, and creates the directory
// for this user alone. The result is made absolute because Maxima and pdflatex may be started in
// different directories.
fs::path make_working_directory() {
  std::string pattern = (fs::path(QDir::tempPath().toStdString()) / "orvik-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Cannot create a working directory in " +
                             QDir::tempPath().toStdString() + ": " + std::strerror(errno));
  }
  return fs::absolute(pattern);
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  // Flushing here brings a late failure, such as a full disk, into the test below; the destructor
  // would drop it silently.
  if (out) out.flush();
  if (!out) throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(errno));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A token that no text of the user's can hold by chance: 128 random bits.
std::string fresh_token() {
  std::string token = "orvik-";
  for (int i = 0; i < 4; ++i) {
    // Each 32-bit number is padded to eight hex digits (0x2f becomes 0000002f), so the token
    // always has 6 + 32 = 38 characters.
    token += QString::number(QRandomGenerator::system()->generate(), 16)
                 .rightJustified(8, '0')
                 .toStdString();
  }
  return token;
}

// An empty list gives an empty string, which after_syntax_check() takes to mean that no single
// command is at fault.
QString join_lines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << to_qstring(line);
  return list.join('\n');
}

}  // namespace

QString progress_text(const RunProgress& progress) {
  const QString seconds = QStringLiteral(" (%1 s)").arg(progress.elapsed_seconds);
  // The preparing text gives way as soon as the first command's block has started, even though
  // `preparing` stays set for the whole run.
  if (progress.stage == RunProgress::Stage::Maxima && progress.preparing && progress.command == 0) {
    return QString::fromUtf8(kPreparingText) + seconds;
  }
  if (progress.stage == RunProgress::Stage::Typesetting) {
    return QStringLiteral("Typesetting the report") + seconds;
  }
  if (progress.stage == RunProgress::Stage::Checking) {
    return QStringLiteral("Looking for the command that Maxima cannot read") + seconds;
  }
  return QStringLiteral("Running Maxima: command %1 of %2")
             .arg(std::max<std::size_t>(progress.command, 1))
             .arg(progress.commands) +
         seconds;
}

GenerationRun::GenerationRun(RunRequest request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {
  stream_poll_.setInterval(kStreamPoll);
  limit_timer_.setSingleShot(true);
  connect(&stream_poll_, &QTimer::timeout, this, &GenerationRun::poll_stream);
  connect(&limit_timer_, &QTimer::timeout, this, &GenerationRun::on_time_limit);
}

GenerationRun::~GenerationRun() = default;

void GenerationRun::log(const std::string& line) {
  if (log_) {
    log_(line);
  } else {
    std::cout << line << std::endl;
  }
}

void GenerationRun::start() {
  if (running_ || step_ != Step::Idle) return;
  // Set ahead of the early exits below, because finish() ignores a run that is not running and
  // their outcome would never be emitted.
  running_ = true;
  clock_.start();

  commands_ = lire_commandes_depuis_texte(request_.text);
  outcome_.commands = commands_.size();
  token_ = fresh_token();
  // The counter and the script written below get the same token; with different ones the progress
  // count could not follow Maxima's output.
  counter_ = BlockCounter(token_);
  if (commands_.empty()) {
    finish(RunOutcome::Kind::EmptyInput, "Error", "The text area is empty.");
    return;
  }

  try {
    working_dir_ = make_working_directory();
  } catch (const std::exception& e) {
    // The message may end in strerror() text, which is in the locale's encoding.
    finish(RunOutcome::Kind::NoWorkingDirectory, "Error", QString::fromLocal8Bit(e.what()));
    return;
  }
  outcome_.working_dir = working_dir_;
  tex_path_ = working_dir_ / "out.tex";
  const std::string tex = forward_slash_path(tex_path_);
  const std::string drv = forward_slash_path(working_dir_ / "drv.mac");

  try {
    log("dravelin: tex_path = \"" + tex + "\", drv_path = \"" + drv + "\"");
    log("dravelin: now attempt to write Maxima script to drv_path.");
    write_file(
        drv, generer_script_maxima(commands_, tex_path_, working_dir_, token_, request_.img_scale));
    log("dravelin: now attempt to execute Maxima as: " + maxima_program().toStdString());

    program_ = new ChildProgram(this);
    connect(program_, &ChildProgram::done, this, &GenerationRun::on_program_done);
    // Queued, so that a failure reported from within program_->start() is handled after start()
    // has returned. Handled at once, finish() would stop the timers first and start() would then
    // set them going for a run already over.
    connect(program_, &ChildProgram::failedToStart, this, &GenerationRun::on_program_failed,
            Qt::QueuedConnection);
    const MaximaSetup setup = prepare_maxima(QProcessEnvironment::systemEnvironment());
    maxima_environment_ = setup.environment;
    // gnuplot's data files go to the private working directory, not a shared temporary area.
    if (!maxima_environment_.contains(QStringLiteral("MAXIMA_TEMPDIR"))) {
      // A directory that the user's environment already names is kept.
      maxima_environment_.insert(QStringLiteral("MAXIMA_TEMPDIR"), to_qstring(working_dir_));
    }
    preparing_ = setup.will_compile;
    step_ = Step::Maxima;
    start_maxima(drv, kPictureWait);
    stream_poll_.start();
    // Started once for the whole run, not per program: with a limit of 60 s, a Maxima run of 50 s
    // leaves pdflatex 10 s.
    if (time_limit_) limit_timer_.start(*time_limit_);
    emit_progress();
  } catch (const std::exception& e) {
    fail(QString::fromLocal8Bit(e.what()));
  }
}

void GenerationRun::start_maxima(const std::string& script, std::chrono::milliseconds linger) {
  // Maxima puts the script's path into a string of its own without escaping it: a path holding a
  // quote or a backslash is given relative to the working directory instead.
  if (script.find_first_of("\"\\") == std::string::npos) {
    program_->start(maxima_program(), {"-b", to_qstring(script)}, QDir::currentPath(),
                    maxima_environment_, linger);
  } else {
    // For a script at /tmp/a"b/orvik-k3Jd9Q/drv.mac, Maxima is given just drv.mac, which it finds
    // only because it is started in that directory.
    program_->start(maxima_program(), {"-b", to_qstring(fs::path(script).filename())},
                    to_qstring(working_dir_), maxima_environment_, linger);
  }
}

// Only asks the program to stop; the Cancelled outcome comes from on_program_done() once it has
// ended. Before start() or after the end this does nothing.
void GenerationRun::cancel() {
  if (!running_ || cancelled_) return;
  cancelled_ = true;
  if (program_) program_->stop();
}

void GenerationRun::on_time_limit() {
  if (!running_ || !program_) return;
  timed_out_ = true;
  // Remembers which program the limit hit: what Maxima wrote before being stopped can still be
  // typeset, while a half-written PDF is of no use.
  typesetting_stopped_ = step_ == Step::Pdflatex;
  program_->stop();
}

void GenerationRun::on_program_failed(const QString& message) {
  if (!running_) return;
  // The check runs only after Maxima has already produced nothing usable, so the user is told of
  // that first failure and not of the check's own.
  if (step_ == Step::SyntaxCheck) {
    finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.");
    return;
  }
  const QString program = step_ == Step::Pdflatex ? QStringLiteral("pdflatex") : maxima_program();
  // The two-argument arg() fills both places in one pass, so a percent sign in the program's
  // message is not taken for a place marker.
  fail(QStringLiteral("Cannot run %1: %2").arg(program, message));
}

void GenerationRun::on_program_done() {
  if (!running_) return;
  // Tested before the step is looked at, so that a cancelled run never launches the next program.
  if (cancelled_) {
    finish(RunOutcome::Kind::Cancelled, "Cancelled", "Generation cancelled.");
    return;
  }
  try {
    switch (step_) {
      case Step::Maxima:
        after_maxima();
        break;
      case Step::SyntaxCheck:
        after_syntax_check();
        break;
      case Step::Pdflatex:
        after_pdflatex();
        break;
      case Step::Idle:
        break;
    }
  } catch (const std::exception& e) {
    fail(QString::fromLocal8Bit(e.what()));
  }
}

void GenerationRun::poll_stream() {
  // The same timer keeps the elapsed seconds going while pdflatex and the syntax check run.
  std::ifstream in;
  if (step_ == Step::Maxima) in.open(tex_path_, std::ios::binary);
  if (in) {
    in.seekg(static_cast<std::streamoff>(stream_offset_));
    char buffer[65536];
    // The last, partial read fails but still has bytes to hand over, hence the gcount() test. With
    // 70,000 new bytes the reads give 65,536, then 4,464, then 0, which ends the loop; the offset
    // has moved on by 70,000, so no byte is counted twice.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      counter_.feed(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
      stream_offset_ += static_cast<std::uintmax_t>(in.gcount());
    }
  }
  emit_progress();
}

void GenerationRun::emit_progress() {
  RunProgress p;
  p.stage = step_ == Step::Pdflatex      ? RunProgress::Stage::Typesetting
            : step_ == Step::SyntaxCheck ? RunProgress::Stage::Checking
                                         : RunProgress::Stage::Maxima;
  // Capped at the number of commands, so the status can never read "command 4 of 3".
  p.command = std::min(counter_.started(), commands_.size());
  p.commands = commands_.size();
  p.elapsed_seconds = clock_.elapsed() / 1000;
  p.preparing = preparing_;
  emit progress(p);
}

void GenerationRun::after_maxima() {
  const std::string tex = forward_slash_path(tex_path_);
  const bool made_tex = fs::exists(tex_path_);
  log(made_tex ? "dravelin: Maxima created TeX output " + tex
               : "dravelin: hmm, looks like Maxima failed to create TeX output " + tex);

  if (made_tex) {
    // Reads what arrived since the last timer tick. step_ must still be Maxima here, or
    // poll_stream() would not open the file and the completed count would fall short.
    poll_stream();
    counter_.finish();
  }
  outcome_.completed = counter_.completed();

  DocumentOptions options;
  options.font_size = request_.font_size;
  options.img_scale = request_.img_scale;
  options.show_messages = request_.show_messages;
  std::string error;
  // Three results are told apart below: blocks to typeset, no blocks with an error text, which
  // ends the run, and no blocks without one, which leads to the syntax check.
  const std::optional<std::vector<Block>> blocks =
      finaliser_tex(tex_path_, token_, commands_, options, error);
  if (blocks) {
    const auto picture_made = [this](const std::string& picture) {
      std::error_code ec;
      // On a missing file file_size() returns the largest value, not 0, so `ec` has to be tested
      // as well; an empty picture counts as not made.
      return fs::file_size(working_dir_ / picture, ec) > 0 && !ec;
    };
    const std::vector<Failure> failures = list_failures(*blocks, picture_made);
    for (const Failure& failure : failures) failures_ << to_qstring(failure.text);
    outcome_.failed = failed_commands(failures);
  } else {
    if (!error.empty()) {
      fail(QString::fromStdString(error));
      return;
    }
    if (timed_out_) {
      finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.",
             "The time limit ended Maxima before it wrote anything.");
      return;
    }
    // Find the commands that Maxima cannot read, with a second, small Maxima run.
    const fs::path check_script = working_dir_ / "check.mac";
    write_file(check_script,
               generer_script_syntaxe(commands_, working_dir_, working_dir_ / "check.txt"));
    step_ = Step::SyntaxCheck;
    emit_progress();
    start_maxima(forward_slash_path(check_script), kNoLinger);
    return;
  }

  log("dravelin: now attempt to execute pdflatex.");
  step_ = Step::Pdflatex;
  emit_progress();
  // Started in the working directory, so that out.tex is found by its bare name and out.pdf lands
  // beside it. Nonstop mode keeps pdflatex from waiting for an answer at a LaTeX error.
  program_->start(QStringLiteral("pdflatex"), {"-interaction=nonstopmode", "out.tex"},
                  to_qstring(working_dir_), QProcessEnvironment::systemEnvironment(), kNoLinger);
}

// Ends in an Error whatever the check finds; only the detail differs. It stays empty when the
// check left no result file.
void GenerationRun::after_syntax_check() {
  const fs::path result = working_dir_ / "check.txt";
  QString detail;
  if (fs::exists(result)) {
    detail = join_lines(list_syntax_errors(read_file(result), commands_));
    if (detail.isEmpty()) {
      detail = QStringLiteral(
          "Each command can be read on its own, but Maxima could not run them together as one "
          "script (for instance, an operator that an earlier command defines is not yet known "
          "when Maxima reads the whole script).");
    }
  }
  finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.", detail);
}

void GenerationRun::after_pdflatex() {
  const fs::path pdf = working_dir_ / "out.pdf";
  if (typesetting_stopped_) {
    // A PDF that pdflatex was stopped in the middle of writing is no report.
    finish(RunOutcome::Kind::Error, "Error", "Error during LaTeX compilation.",
           "The time limit ended pdflatex before it finished.");
    return;
  }
  if (!fs::exists(pdf)) {
    finish(RunOutcome::Kind::Error, "Error", "Error during LaTeX compilation.");
    return;
  }
  outcome_.pdf = pdf;
  const QString detail = failures_.join('\n');
  // Comes before the failed commands, so a run that was both cut short and had failures is
  // reported as cut short, with the failures still in the detail. With 2 of 3 blocks whole, the
  // text says "after command 2 of 3" and "the first 2".
  if (outcome_.completed < commands_.size()) {
    const QString k = QString::number(outcome_.completed);
    finish(RunOutcome::Kind::Warning, "Warning",
           QStringLiteral("Maxima stopped after command %1 of %2; the report holds the first %1.")
               .arg(k)
               .arg(commands_.size()),
           detail);
    return;
  }
  if (outcome_.failed > 0) {
    finish(RunOutcome::Kind::Warning, "Finished with errors",
           QStringLiteral("The report was made, but %1 of %2 commands failed.")
               .arg(outcome_.failed)
               .arg(commands_.size()),
           detail);
    return;
  }
  finish(RunOutcome::Kind::Success, "Success", "Processing completed successfully.", detail);
}

void GenerationRun::finish(RunOutcome::Kind kind, const QString& title, const QString& text,
                           const QString& detail) {
  // Makes the outcome final: a late signal from the program or a timer finds running_ false and
  // changes nothing.
  if (!running_) return;
  running_ = false;
  step_ = Step::Idle;
  stream_poll_.stop();
  limit_timer_.stop();
  outcome_.kind = kind;
  outcome_.title = title;
  outcome_.text = text;
  outcome_.detail = detail;
  outcome_.timed_out = timed_out_;
  if (kind != RunOutcome::Kind::Success && kind != RunOutcome::Kind::Warning) outcome_.pdf.reset();
  // Emitted last, so that a receiver sees running() false and the outcome complete.
  emit finished(outcome_);
}

RunOutcome run_to_end(GenerationRun& run) {
  RunOutcome result;
  bool done = false;
  QEventLoop loop;
  const auto connection =
      QObject::connect(&run, &GenerationRun::finished, &loop, [&](const RunOutcome& outcome) {
        result = outcome;
        done = true;
        loop.quit();
      });
  run.start();
  // start() can finish the run before it returns, for empty text for instance. The loop's quit()
  // would then come before exec() and have no effect, and exec() would wait forever.
  if (!done) loop.exec();
  QObject::disconnect(connection);
  return result;
}

}  // namespace orvik
