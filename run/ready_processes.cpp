#include "run/ready_processes.h"

#include <system_error>

#include "core/commands.h"
#include "core/files.h"
#include "core/tex_document.h"
#include "run/generation_run.h"
#include "run/maxima_launch.h"
#include "run/paths.h"
#include "run/tex_format.h"
#include "run/tex_sandbox.h"
#include "run/working_folder.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// As for any run's Maxima: gnuplot may finish a picture after Maxima exits.
constexpr std::chrono::milliseconds kPictureWait{30000};
// pdflatex starts nothing that outlives it.
constexpr std::chrono::milliseconds kNoLinger{2000};
constexpr const char* kStreamFile = "stream.tex";

}  // namespace

ReadyStart::~ReadyStart() {
  // Its programs first (killed with their ChildProgram), then the pipes they read.
  programs.reset();
  maxima_pipe.reset();
  pdflatex.reset();
}

std::string ready_key(const RunRequest& request) {
  const DocumentOptions options = document_options_of(request);
  // The programs find their way and their settings through the environment they start with.
  const QString environment =
      QProcessEnvironment::systemEnvironment().toStringList().join(QLatin1Char('\n'));
  try {
    return dumpable_preamble(DocumentBuilder(options).head()) + '\0' + environment.toStdString();
  } catch (const std::exception&) {
    return {};  // a scale that is no number: the run says so
  }
}

ReadyProcesses::ReadyProcesses(QObject* parent) : QObject(parent) {
  idle_.setSingleShot(true);
  idle_.setInterval(kIdleLimit);
  connect(&idle_, &QTimer::timeout, this, &ReadyProcesses::clear);
  next_step_.setSingleShot(true);
  next_step_.setInterval(0);
  connect(&next_step_, &QTimer::timeout, this, [this] {
    if (advance() && step_ != Step::Done) next_step_.start();
  });
}

ReadyProcesses::~ReadyProcesses() {
  clear();
}

void ReadyProcesses::set_idle_limit(std::chrono::milliseconds limit) {
  idle_.setInterval(limit);
  if (idle_.isActive()) idle_.start();
}

void ReadyProcesses::prepare(const RunRequest& request) {
  prepare_in_steps(request);
  finish_steps();
}

void ReadyProcesses::prepare_in_steps(const RunRequest& request) {
  const std::string key = ready_key(request);
  if ((set_ || step_ != Step::Done) && key == key_) {
    idle_.start();
    return;
  }
  begin(key);
}

void ReadyProcesses::begin(const std::string& key) {
  clear();
  key_ = key;
  step_ = Step::SetUp;
  idle_.start();
  next_step_.start();
}

void ReadyProcesses::finish_steps() {
  next_step_.stop();
  while (step_ != Step::Done && advance()) {
  }
}

bool ReadyProcesses::advance() {
  switch (step_) {
    case Step::SetUp:
      set_up();
      if (!set_) break;
      step_ = Step::Maxima;
      return true;
    case Step::Maxima:
      if (!start_maxima()) break;
      step_ = Step::Pdflatex;
      return true;
    case Step::Pdflatex:
      if (!start_pdflatex()) break;
      step_ = Step::Done;
      return true;
    case Step::Done:
      return true;
  }
  clear();
  return false;
}

std::unique_ptr<ReadyStart> ReadyProcesses::take(const RunRequest& request) {
  if (!set_ && step_ == Step::Done) return nullptr;
  if (ready_key(request) != key_) {
    clear();
    return nullptr;
  }
  finish_steps();
  if (!set_) return nullptr;
  idle_.stop();
  set_->programs->disconnect(this);
  key_.clear();
  return std::move(set_);
}

void ReadyProcesses::clear() {
  idle_.stop();
  next_step_.stop();
  const bool had = set_ || step_ != Step::Done;
  step_ = Step::Done;
  key_.clear();
  if (!set_) {
    if (had) emit ended();
    return;
  }
  std::unique_ptr<ReadyStart> set = std::move(set_);
  set->programs->disconnect(this);
  set->programs.reset();  // kills both at once and waits a moment for them to go
  const fs::path folder = set->working_dir;
  end_of_run(folder, set->running_mark);
  set.reset();
  // Nothing of a run was made there.
  std::error_code ec;
  fs::remove_all(folder, ec);
  emit ended();
}

fs::path ReadyProcesses::working_dir() const {
  return set_ ? set_->working_dir : fs::path();
}

std::vector<qint64> ReadyProcesses::groups() const {
  std::vector<qint64> found;
  if (!set_) return found;
  if (const auto group = set_->programs->group(set_->maxima)) found.push_back(*group);
  if (set_->pdflatex) {
    if (const auto group = set_->programs->group(set_->pdflatex->program)) found.push_back(*group);
  }
  return found;
}

void ReadyProcesses::on_program_ended(int) {
  // A program that ends while it waits is of no use; the rest go with it. One that fails to start
  // fails its step, which ends the set once the start has returned.
  if (starting_) {
    start_failed_ = true;
    return;
  }
  clear();
}

bool ReadyProcesses::start_program(int id, const ProgramCall& call) {
  starting_ = true;
  start_failed_ = false;
  set_->programs->start(id, call);
  starting_ = false;
  return !start_failed_ && set_->programs->group(id).has_value();
}

// The working folder, Maxima's set-up and the pipe through which it learns of its script.
void ReadyProcesses::set_up() {
  MaximaSetup setup = prepare_maxima(QProcessEnvironment::systemEnvironment());
  const Expected<WorkingFolder> folder = make_working_folder();
  if (!folder) return;
  auto set = std::make_unique<ReadyStart>();
  set->working_dir = folder->path;
  set->running_mark = mark_run_under_way(set->working_dir);
  set->programs = std::make_unique<ChildProgram>();
  set->maxima_setup = setup;
  // As for any run: Maxima works in its own folder, and gnuplot's files go there too.
  const QString maxima_dir = to_qstring(maxima_folder(set->working_dir));
  set->maxima_environment = run_maxima_environment(setup.environment, maxima_dir);
  set->maxima_pipe = std::make_unique<PipeWriter>();
  const bool written =
      write_file_replacing(set->working_dir / kReadyScript,
                           maxima_ready_script(forward_slash_path(set->working_dir / kReadyPipe),
                                               forward_slash_path(set->working_dir / kReadyRunScript))) &&
      set->maxima_pipe->open(set->working_dir / kReadyPipe);
  // (A program that cannot start is forgotten at once: it has no group.)
  connect(set->programs.get(), &ProgramRunner::done, this, &ReadyProcesses::on_program_ended);
  connect(set->programs.get(), &ProgramRunner::failedToStart, this,
          &ReadyProcesses::on_program_ended);
  set_ = std::move(set);
  if (!written) clear();
}

bool ReadyProcesses::start_maxima() {
  ReadyStart& set = *set_;
  const QString maxima_dir = to_qstring(maxima_folder(set.working_dir));
  QStringList options;
  for (const std::string& option : script_options(forward_slash_path(set.working_dir / kReadyScript))) {
    options << QString::fromStdString(option);
  }
  const MaximaStart maxima = maxima_start(options, set.maxima_environment, maxima_dir);
  set.maxima = set.programs->new_id();
  return start_program(set.maxima, ProgramCall{maxima.program, maxima.arguments, maxima_dir,
                                               maxima.environment, kPictureWait, {}, {}});
}

bool ReadyProcesses::start_pdflatex() {
  ReadyStart& set = *set_;
  const std::string preamble = key_.substr(0, key_.find('\0'));
  const std::optional<fs::path> format = preamble.empty() ? std::nullopt : format_for(preamble);
  if (!format) return true;
  ReadyPdflatex pdflatex;
  pdflatex.preamble = preamble;
  pdflatex.format = *format;
  pdflatex.pipe = std::make_unique<PipeWriter>();
  if (!pdflatex.pipe->open(set.working_dir / kStreamFile)) return true;
  pdflatex.program = set.programs->new_id();
  if (!start_program(pdflatex.program,
                     ProgramCall{QStringLiteral("pdflatex"),
                                 pdflatex_format_options(*format) +
                                     pdflatex_arguments(QString::fromLatin1(kStreamFile)),
                                 to_qstring(set.working_dir),
                                 pdflatex_environment(),
                                 kNoLinger,
                                 {},
                                 {}})) {
    return false;
  }
  set.pdflatex = std::move(pdflatex);
  return true;
}

}  // namespace orvik
