#include "run/generation_run.h"

#include <QDir>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <fstream>

#include "core/commands.h"
#include "core/files.h"
#include "core/tex_document.h"
#include "core/unicode_text.h"
#include "run/child_program.h"
#include "run/maxima_setup.h"
#include "run/paths.h"
#include "run/platform.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kStreamPoll{250};
// gnuplot finishes a plot's picture after Maxima exits; give it this long.
constexpr std::chrono::milliseconds kPictureWait{30000};
// pdflatex starts nothing that outlives it.
constexpr std::chrono::milliseconds kNoLinger{2000};

// Maxima runs in the working directory and is given its scripts by these names: it puts the
// script's name into a string of its own without escaping it, so no folder name reaches it.
constexpr const char* kScript = "drv.mac";
constexpr const char* kCheckScript = "check.mac";

// A private (0700) folder for one run, kept after the run; nothing with `error` set on failure.
std::optional<fs::path> make_working_directory(QString& error) {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orvik-XXXXXX"));
  if (!dir.isValid()) {
    error = QStringLiteral("Cannot create a working directory in %1: %2")
                .arg(QDir::tempPath(), dir.errorString());
    return std::nullopt;
  }
  dir.setAutoRemove(false);
  return fs::absolute(to_path(dir.path()));
}

QString join_lines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << QString::fromStdString(line);
  return list.join('\n');
}

// The command number that a failure text ("Command 3 failed: ...") starts with, and the rest of
// the text as its message; number 0 when the text names no command.
std::pair<std::size_t, QString> split_failure(const std::string& text) {
  static const std::string prefix = "Command ";
  if (!text.starts_with(prefix)) return {0, QString::fromStdString(text)};
  std::size_t end = prefix.size();
  std::size_t number = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
    number = number * 10 + static_cast<std::size_t>(text[end] - '0');
    ++end;
  }
  std::string_view rest = std::string_view(text).substr(end);
  if (rest.starts_with(":")) rest.remove_prefix(1);
  rest = trim(rest);
  if (rest.starts_with("failed: ")) rest.remove_prefix(8);
  return {number, QString::fromStdString(std::string(trim(rest)))};
}

}  // namespace

std::vector<std::size_t> command_lines(std::string_view text) {
  std::vector<std::size_t> lines;
  std::size_t number = 0;
  for (std::string_view line : split_lines(text)) {
    ++number;
    if (is_blank(line) || line.front() == '*' || line.front() == '%') continue;
    lines.push_back(number);
  }
  return lines;
}

QString progress_text(const RunProgress& progress) {
  const QString seconds = QStringLiteral(" (%1 s)").arg(progress.elapsed_seconds);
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

GenerationRun::GenerationRun(RunRequest request, std::unique_ptr<ProgramRunner> programs,
                             QObject* parent)
    : QObject(parent), request_(std::move(request)), programs_(std::move(programs)) {
  if (!programs_) programs_ = std::make_unique<ChildProgram>();
  programs_->setParent(nullptr);  // owned here, destroyed (ending its programs) with the run
  stream_poll_.setInterval(kStreamPoll);
  limit_timer_.setSingleShot(true);
  connect(&stream_poll_, &QTimer::timeout, this, &GenerationRun::poll_stream);
  connect(&limit_timer_, &QTimer::timeout, this, &GenerationRun::on_time_limit);
  connect(programs_.get(), &ProgramRunner::done, this, &GenerationRun::on_program_done);
  connect(programs_.get(), &ProgramRunner::failedToStart, this, &GenerationRun::on_program_failed);
}

GenerationRun::~GenerationRun() = default;

void GenerationRun::start() {
  if (state_ != State::NotStarted) return;
  state_ = State::Maxima;
  clock_.start();
  begin();
}

void GenerationRun::begin() {
  commands_ = lire_commandes_depuis_texte(request_.text);
  outcome_.commands = commands_.size();
  if (commands_.empty()) {
    finish(RunOutcome::Kind::EmptyInput, "Error", "The text area is empty.");
    return;
  }

  QString why;
  const std::optional<fs::path> dir = make_working_directory(why);
  if (!dir) {
    finish(RunOutcome::Kind::NoWorkingDirectory, "Error", why);
    return;
  }
  working_dir_ = *dir;
  outcome_.working_dir = working_dir_;
  tex_path_ = working_dir_ / "out.tex";
  const fs::path drv = working_dir_ / kScript;

  emit log_line(QStringLiteral("dravelin: tex_path = \"%1\", drv_path = \"%2\"")
                    .arg(to_qstring(tex_path_), to_qstring(drv)));
  emit log_line(QStringLiteral("dravelin: now attempt to write Maxima script to drv_path."));
  std::string error;
  if (!write_file_replacing(drv, generer_script_maxima(commands_, tex_path_, working_dir_),
                            error)) {
    fail(QString::fromStdString(error));
    return;
  }
  emit log_line(QStringLiteral("dravelin: now attempt to execute Maxima as: ") + maxima_program());

  const MaximaSetup setup = prepare_maxima(QProcessEnvironment::systemEnvironment());
  maxima_environment_ = setup.environment;
  // gnuplot's data files go to the private working directory, not a shared temporary area.
  if (!maxima_environment_.contains(QStringLiteral("MAXIMA_TEMPDIR"))) {
    maxima_environment_.insert(QStringLiteral("MAXIMA_TEMPDIR"), to_qstring(working_dir_));
  }
  preparing_ = setup.will_compile;
  stream_poll_.start();
  if (time_limit_) limit_timer_.start(*time_limit_);
  emit_progress();
  start_program(maxima_program(), {QStringLiteral("-b"), QString::fromLatin1(kScript)},
                maxima_environment_, kPictureWait);
}

void GenerationRun::start_program(const QString& program, const QStringList& arguments,
                                  const QProcessEnvironment& environment,
                                  std::chrono::milliseconds linger) {
  programs_->start(
      ProgramCall{program, arguments, to_qstring(working_dir_), environment, linger, {}});
}

void GenerationRun::cancel() {
  if (!running() || cancelled_) return;
  cancelled_ = true;
  programs_->stop();
}

void GenerationRun::on_time_limit() {
  if (!running()) return;
  time_limit_hit_in_ = state_;
  programs_->stop();
}

void GenerationRun::on_program_failed(const QString& message) {
  if (!running()) return;
  if (state_ == State::SyntaxCheck) {
    finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.");
    return;
  }
  const QString program = state_ == State::Pdflatex ? QStringLiteral("pdflatex") : maxima_program();
  fail(QStringLiteral("Cannot run %1: %2").arg(program, message));
}

void GenerationRun::on_program_done() {
  if (!running()) return;
  if (cancelled_) {
    finish(RunOutcome::Kind::Cancelled, "Cancelled", "Generation cancelled.");
    return;
  }
  switch (state_) {
    case State::Maxima:
      after_maxima();
      break;
    case State::SyntaxCheck:
      after_syntax_check();
      break;
    case State::Pdflatex:
      after_pdflatex();
      break;
    case State::NotStarted:
    case State::Done:
      break;
  }
}

void GenerationRun::poll_stream() {
  // The same timer keeps the elapsed seconds going while pdflatex and the syntax check run.
  std::ifstream in;
  if (state_ == State::Maxima) in.open(tex_path_, std::ios::binary);
  if (in) {
    in.seekg(static_cast<std::streamoff>(stream_offset_));
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      counter_.feed(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
      stream_offset_ += static_cast<std::uintmax_t>(in.gcount());
    }
  }
  emit_progress();
}

void GenerationRun::emit_progress() {
  if (!running()) return;
  RunProgress p;
  p.stage = state_ == State::Pdflatex      ? RunProgress::Stage::Typesetting
            : state_ == State::SyntaxCheck ? RunProgress::Stage::Checking
                                           : RunProgress::Stage::Maxima;
  p.command = std::min(counter_.started(), commands_.size());
  p.commands = commands_.size();
  p.elapsed_seconds = clock_.elapsed() / 1000;
  p.preparing = preparing_;
  emit progress(p);
}

void GenerationRun::after_maxima() {
  const bool made_tex = fs::exists(tex_path_);
  emit log_line((made_tex ? QStringLiteral("dravelin: Maxima created TeX output ")
                          : QStringLiteral("dravelin: hmm, looks like Maxima failed to create TeX "
                                           "output ")) +
                to_qstring(tex_path_));

  std::string error;
  if (made_tex) {
    poll_stream();
    counter_.finish();
    const std::optional<std::string> stream = read_whole_file(tex_path_, error);
    if (!stream) {
      fail(QString::fromStdString(error));
      return;
    }
    const auto picture_made = [this](const std::string& picture) {
      std::error_code ec;
      return fs::file_size(working_dir_ / picture, ec) > 0 && !ec;
    };
    const std::vector<std::string> failures = list_failures(*stream, picture_made);
    for (const std::string& failure : failures) failures_ << QString::fromStdString(failure);
    add_failures(failures);
  }
  outcome_.completed = counter_.completed();

  if (!finaliser_tex(tex_path_, request_.font_size, request_.img_scale, error)) {
    if (!error.empty()) {
      fail(QString::fromStdString(error));
      return;
    }
    if (time_limit_hit_in_) {
      finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.",
             "The time limit ended Maxima before it wrote anything.");
      return;
    }
    // Find the commands that Maxima cannot read, with a second, small Maxima run.
    if (!write_file_replacing(
            working_dir_ / kCheckScript,
            generer_script_syntaxe(commands_, working_dir_, working_dir_ / "check.txt"), error)) {
      fail(QString::fromStdString(error));
      return;
    }
    state_ = State::SyntaxCheck;
    emit_progress();
    start_program(maxima_program(), {QStringLiteral("-b"), QString::fromLatin1(kCheckScript)},
                  maxima_environment_, kNoLinger);
    return;
  }

  emit log_line(QStringLiteral("dravelin: now attempt to execute pdflatex."));
  state_ = State::Pdflatex;
  emit_progress();
  start_program(QStringLiteral("pdflatex"),
                {QStringLiteral("-interaction=nonstopmode"), QStringLiteral("out.tex")},
                QProcessEnvironment::systemEnvironment(), kNoLinger);
}

void GenerationRun::after_syntax_check() {
  const fs::path result = working_dir_ / "check.txt";
  QString detail;
  std::string error;
  if (const std::optional<std::string> verdicts = read_whole_file(result, error)) {
    const std::vector<std::string> errors = list_syntax_errors(*verdicts);
    add_failures(errors);
    detail = join_lines(errors);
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
  if (time_limit_hit_in_ == State::Pdflatex) {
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
  if (outcome_.completed < commands_.size()) {
    const QString k = QString::number(outcome_.completed);
    finish(RunOutcome::Kind::Warning, "Warning",
           QStringLiteral("Maxima stopped after command %1 of %2; the report holds the first %1.")
               .arg(k)
               .arg(commands_.size()),
           detail);
    return;
  }
  finish(RunOutcome::Kind::Success, "Success", "Processing completed successfully.", detail);
}

void GenerationRun::add_failures(const std::vector<std::string>& texts) {
  const std::vector<std::size_t> lines = command_lines(request_.text);
  for (const std::string& text : texts) {
    auto [command, message] = split_failure(text);
    const std::size_t line = command >= 1 && command <= lines.size() ? lines[command - 1] : 0;
    outcome_.failures.push_back({line, std::move(message)});
  }
}

void GenerationRun::finish(RunOutcome::Kind kind, const QString& title, const QString& text,
                           const QString& detail) {
  if (state_ == State::Done) return;
  state_ = State::Done;
  stream_poll_.stop();
  limit_timer_.stop();
  outcome_.kind = kind;
  outcome_.title = title;
  outcome_.text = text;
  outcome_.detail = detail;
  outcome_.timed_out = time_limit_hit_in_.has_value();
  if (kind != RunOutcome::Kind::Success && kind != RunOutcome::Kind::Warning) outcome_.pdf.reset();
  // Always from the event loop, so that no caller sees the outcome inside its own call.
  QMetaObject::invokeMethod(
      this, [this] { emit finished(outcome_); }, Qt::QueuedConnection);
}

RunOutcome run_to_end(GenerationRun& run) {
  RunOutcome result;
  if (run.state() != GenerationRun::State::NotStarted) return result;
  QEventLoop loop;
  const auto connection =
      QObject::connect(&run, &GenerationRun::finished, &loop, [&](const RunOutcome& outcome) {
        result = outcome;
        loop.quit();
      });
  run.start();
  loop.exec();
  QObject::disconnect(connection);
  return result;
}

}  // namespace orvik
