#include "run/generation_run.h"

#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "core/commands.h"
#include "core/files.h"
#include "core/html_document.h"
#include "core/latex_log.h"
#include "core/png.h"
#include "core/tex_document.h"
#include "core/unicode_text.h"
#include "run/child_program.h"
#include "run/maxima_launch.h"
#include "run/maxima_setup.h"
#include "run/paths.h"
#include "run/platform.h"
#include "run/ready_processes.h"
#include "run/tex_format.h"
#include "run/tex_sandbox.h"
#include "run/working_folder.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Often enough that pdflatex gets each calculation soon after Maxima wrote it.
constexpr std::chrono::milliseconds kStreamPoll{25};
// gnuplot finishes a plot's picture after Maxima exits; give it this long.
constexpr std::chrono::milliseconds kPictureWait{30000};
// What Maxima may write into the block stream in one run; past it, the run stops.
constexpr std::uintmax_t kMostWritten = 64u << 20;
// The syntax check starts nothing that outlives it.
constexpr std::chrono::milliseconds kNoLinger{2000};

// Maxima runs in the working directory and is given its scripts by these names: it puts the
// check script's name into a string of its own without escaping it, so no folder name reaches it.
constexpr const char* kScript = "drv.mac";
constexpr const char* kCheckScript = "check.mac";
// What Maxima writes, the block stream, and the document made from it.
constexpr const char* kBlocks = "blocks.txt";
constexpr const char* kDocument = "out.tex";
constexpr const char* kSource = "source.mac";  // the commands, for the PDF to embed

// A token that no text of the user's can hold by chance: 128 random bits (`words` of 32).
std::string fresh_token(int words = 4, std::string token = "orvik-") {
  for (int i = 0; i < words; ++i) {
    token += QString::number(QRandomGenerator::system()->generate(), 16)
                 .rightJustified(8, '0')
                 .toStdString();
  }
  return token;
}

}  // namespace

std::vector<std::size_t> command_lines(std::string_view text, ReadingMode mode) {
  const std::vector<Command> commands = mode == ReadingMode::Worksheet
                                            ? read_worksheet(text).commands
                                            : lire_commandes_depuis_texte(text);
  std::vector<std::size_t> lines;
  for (const Command& command : commands) lines.push_back(command.line);
  return lines;
}

QString progress_text(const RunProgress& progress) {
  const QString seconds = QStringLiteral(" (%1 s)").arg(progress.elapsed_seconds);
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
    : QObject(parent),
      request_(std::move(request)),
      programs_(std::move(programs)),
      formats_(format_for) {
  if (!programs_) programs_ = std::make_unique<ChildProgram>();
  programs_->setParent(nullptr);  // owned here, destroyed (ending its programs) with the run
  stream_poll_.setInterval(kStreamPoll);
  limit_timer_.setSingleShot(true);
  connect(&stream_poll_, &QTimer::timeout, this, &GenerationRun::poll_stream);
  connect(&limit_timer_, &QTimer::timeout, this, &GenerationRun::on_time_limit);
  connect_programs();
}

void GenerationRun::connect_programs() {
  connect(programs_.get(), &ProgramRunner::done, this, [this](int id) { on_ended(id, {}); });
  connect(programs_.get(), &ProgramRunner::failedToStart, this,
          [this](int id, const QString& message) {
            on_ended(id, message.isEmpty() ? QStringLiteral("unknown error") : message);
          });
}

void GenerationRun::on_ended(int id, const QString& start_failure) {
  if (id != program_) return;
  program_.reset();
  if (state_ == State::Done) {
    emit_finished_when_idle();
  } else if (start_failure.isEmpty()) {
    on_program_done();
  } else {
    on_program_failed(start_failure);
  }
}

GenerationRun::~GenerationRun() {
  // A run that never ended leaves its mark unlocked: the next run removes its folder.
  if (running_mark_ >= 0) ::close(running_mark_);
}

void GenerationRun::start() {
  if (state_ != State::NotStarted) return;
  state_ = State::Maxima;
  clock_.start();
  begin();
}

void GenerationRun::begin() {
  if (request_.reading_mode == ReadingMode::Worksheet) {
    Worksheet sheet = read_worksheet(request_.text);
    if (!sheet.never_ends.empty()) {
      // Said with its line, which is also the failure the editor marks.
      outcome_.failures.push_back(
          Failure{0, sheet.never_ends_line, Failure::Kind::Syntax, sheet.never_ends});
      finish(RunOutcome::Kind::Error, "Error",
             QStringLiteral("The text ends inside a statement.\n") +
                 QString::fromStdString(sheet.never_ends),
             {});
      return;
    }
    commands_ = std::move(sheet.commands);
    closing_text_ = std::move(sheet.closing_text);
    front_matter_ = std::move(sheet.front_matter);
  } else {
    commands_ = lire_commandes_depuis_texte(request_.text, &closing_text_);
  }
  outcome_.commands = commands_.size();
  token_ = fresh_token();
  // (shorter: it stands in every mark of the log)
  log_mark_ = fresh_token(2, {});
  counter_ = BlockCounter(token_);
  if (commands_.empty()) {
    finish(RunOutcome::Kind::EmptyInput, "Error", "The text area is empty.");
    return;
  }
  // The document's writer takes a scale that is a number (the faces offer no other).
  if (!std::isfinite(request_.img_scale)) {
    fail(QStringLiteral("The picture scale is not a number."));
    return;
  }

  if (ready_source_) ready_ = ready_source_->take(request_);
  if (ready_) {
    programs_ = std::move(ready_->programs);  // the run's own, unused, goes
    connect_programs();
  }
  const Expected<WorkingFolder> folder =
      ready_ ? Expected<WorkingFolder>(WorkingFolder{ready_->working_dir, {}})
             : make_working_folder();
  if (!folder) {
    finish(RunOutcome::Kind::NoWorkingDirectory, "Error", QString::fromStdString(folder.error()));
    return;
  }
  if (!folder->note.isEmpty()) emit log_line(folder->note);
  working_dir_ = folder->path;
  running_mark_ =
      ready_ ? std::exchange(ready_->running_mark, -1) : mark_run_under_way(working_dir_);
  outcome_.working_dir = working_dir_;
  // The commands go beside the document, which embeds them in the PDF.
  if (const Expected<> written = write_file_replacing(working_dir_ / kSource, request_.text);
      !written) {
    fail(QString::fromStdString(written.error()));
    return;
  }
  maxima_setup_ =
      ready_ ? ready_->maxima_setup : prepare_maxima(QProcessEnvironment::systemEnvironment());
  typesetter_ =
      std::make_unique<Typesetter>(*programs_, working_dir_, document_options(), formats_);
  connect(typesetter_.get(), &Typesetter::finished, this, &GenerationRun::after_typesetting);
  connect(typesetter_.get(), &Typesetter::idle, this, &GenerationRun::emit_finished_when_idle);
  if (ready_ && ready_->pdflatex) typesetter_->use_ready(std::move(*ready_->pdflatex));
  tex_path_ = working_dir_ / kDocument;
  blocks_path_ = working_dir_ / kBlocks;
  const fs::path drv = working_dir_ / kScript;

  emit log_line(QStringLiteral("dravelin: tex_path = \"%1\", drv_path = \"%2\"")
                    .arg(to_qstring(tex_path_), to_qstring(drv)));
  emit log_line(QStringLiteral("dravelin: now attempt to write Maxima script to drv_path."));
  if (const Expected<> written = write_file_replacing(
          drv, ready_ ? script_for_ready_maxima(commands_, blocks_path_, working_dir_, token_,
                                                request_.img_scale)
                      : generer_script_maxima(commands_, blocks_path_, working_dir_, token_,
                                              request_.img_scale));
      !written) {
    fail(QString::fromStdString(written.error()));
    return;
  }
  emit log_line(QStringLiteral("dravelin: now attempt to execute Maxima as: ") + maxima_program());

  const MaximaSetup& setup = maxima_setup_;
  // Without a compiled drawing package this run loads its sources; later ones get the compiled one.
  compile_draw_in_background(setup);
  // Maxima runs in a folder of its own in the private working directory, apart from the report's
  // files; gnuplot's data files go there too, not to a shared temporary area. Its path is safe for
  // gnuplot's shell, which a path of the user's may not be.
  const QString maxima_dir = to_qstring(maxima_folder(working_dir_));
  maxima_environment_ = run_maxima_environment(setup.environment, maxima_dir);
  stream_poll_.start();
  if (time_limit_) limit_timer_.start(*time_limit_);
  emit_progress();
  QStringList options;
  for (const std::string& option : script_options(forward_slash_path(drv)))
    options << QString::fromStdString(option);
  if (ready_) {
    start_ready_maxima();
  } else {
    const MaximaStart maxima = maxima_start(options, maxima_environment_, maxima_dir);
    start_program(maxima.program, maxima.arguments, maxima.environment, kPictureWait);
  }
  if (!running()) return;  // Maxima could not start, and said so at once
  if (streaming_ && typesetting_) typesetter_->start_streaming(token_, commands_);
}

DocumentOptions document_options_of(const RunRequest& request) {
  DocumentOptions options;
  options.font_size = request.font_size;
  options.img_scale = request.img_scale;
  options.show_messages = request.show_messages;
  options.paper = request.paper;
  options.title = request.title;
  options.source_name = request.source_name;
  return options;
}

DocumentOptions GenerationRun::document_options() const {
  DocumentOptions options = document_options_of(request_);
  options.closing_text = closing_text_;
  options.front_matter = front_matter_;
  options.results_in_one_line = results_in_one_line_;
  options.text_maths_as_code = text_maths_as_code_;
  options.log_mark = log_mark_;
  options.source_file = kSource;
  options.maxima_version = maxima_setup_.version;
  std::replace(options.maxima_version.begin(), options.maxima_version.end(), '_', '.');
  return options;
}

void GenerationRun::start_program(const QString& program, const QStringList& arguments,
                                  const QProcessEnvironment& environment,
                                  std::chrono::milliseconds linger) {
  program_ = programs_->new_id();
  programs_->start(*program_, ProgramCall{program,
                                          arguments,
                                          to_qstring(maxima_folder(working_dir_)),
                                          environment,
                                          linger,
                                          {},
                                          {}});
}

void GenerationRun::use_ready(ReadyProcesses* ready) {
  ready_source_ = ready;
}

void GenerationRun::start_ready_maxima() {
  program_ = ready_->maxima;
  ready_->maxima_pipe->write(forward_slash_path(working_dir_ / kReadyRunScript) + "\n");
  ready_->maxima_pipe->close_when_written();
}

void GenerationRun::cancel() {
  if (!running() || cancelled_) return;
  cancelled_ = true;
  if (program_) programs_->stop(*program_);
  if (typesetter_) typesetter_->stop();
}

void GenerationRun::on_time_limit() {
  if (!running()) return;
  time_limit_hit_in_ = state_;
  if (program_) programs_->stop(*program_);
  if (!typesetter_) return;
  if (state_ == State::Pdflatex) {
    typesetter_->stop();
  } else {
    typesetter_->give_up();
  }
}

void GenerationRun::on_program_failed(const QString& message) {
  if (!running()) return;
  if (state_ == State::SyntaxCheck) {
    finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.");
    return;
  }
  fail(QStringLiteral("Cannot run %1: %2").arg(maxima_program(), message));
}

void GenerationRun::on_program_done() {
  if (!running()) return;
  if (cancelled_) {
    // What Maxima wrote serves no report: the block stream, which may be large, goes.
    std::error_code ec;
    fs::remove(blocks_path_, ec);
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
    case State::NotStarted:
    case State::Done:
      break;
  }
}

void GenerationRun::poll_stream() {
  // The same timer keeps the elapsed seconds going while pdflatex and the syntax check run.
  std::ifstream in;
  if (state_ == State::Maxima) in.open(blocks_path_, std::ios::binary);
  if (in) {
    in.seekg(static_cast<std::streamoff>(stream_offset_));
    char buffer[65536];
    while (stream_offset_ <= kMostWritten && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
      const std::string_view chunk(buffer, static_cast<std::size_t>(in.gcount()));
      counter_.feed(chunk);
      typesetter_->feed(chunk);
      stream_offset_ += static_cast<std::uintmax_t>(in.gcount());
    }
    typesetter_->feed({});  // pictures that gnuplot has finished since
    if (stream_offset_ > kMostWritten && !too_much_in_ && program_) {
      // The command under way writes without end: Maxima is stopped, and the report holds the
      // commands before it.
      too_much_in_ = std::max<std::size_t>(counter_.started(), 1);
      programs_->stop(*program_);
      typesetter_->give_up();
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
  // The command Maxima is on: the one after the last whole block (a block's start may still sit
  // in Maxima's buffer while it works on the command), none before the first block.
  p.command = counter_.started() == 0 ? 0 : std::min(counter_.completed() + 1, commands_.size());
  p.commands = commands_.size();
  p.elapsed_seconds = clock_.elapsed() / 1000;
  // Said again only when it reads differently.
  if (last_progress_ && last_progress_->stage == p.stage && last_progress_->command == p.command &&
      last_progress_->elapsed_seconds == p.elapsed_seconds) {
    return;
  }
  last_progress_ = p;
  emit progress(p);
}

void GenerationRun::after_maxima() {
  // (The log still calls the block stream Maxima's TeX output, and names the document.)
  const bool made_tex = fs::exists(blocks_path_);
  emit log_line((made_tex ? QStringLiteral("dravelin: Maxima created TeX output ")
                          : QStringLiteral("dravelin: hmm, looks like Maxima failed to create TeX "
                                           "output ")) +
                to_qstring(tex_path_));

  if (made_tex && too_much_in_) cut_block_stream(*too_much_in_);
  if (made_tex) {
    if (!too_much_in_) poll_stream();
    counter_.finish();
    outcome_.completed = counter_.completed();
    if (time_limit_hit_in_ && outcome_.completed == 0) {
      // A report of no calculation is none: the run ends as if Maxima had written nothing.
      finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.",
             "The time limit ended Maxima before it finished a command.");
      return;
    }
    Expected<std::vector<Block>> blocks =
        finaliser_tex(blocks_path_, tex_path_, token_, commands_, document_options());
    if (!blocks) {
      fail(QString::fromStdString(blocks.error()));
      return;
    }
    const auto picture_made = [this](const std::string& picture) {
      std::error_code ec;
      return fs::file_size(working_dir_ / picture, ec) > 0 && !ec;
    };
    outcome_.failures = list_failures(*blocks, picture_made);
    if (typesetting_) {
      // pdfTeX copies a PNG without its background chunk as it stands (core/png.h); those that
      // pdflatex read while Maxima worked lost it then.
      for (const Block& block : *blocks) {
        for (const std::string& picture : block.pictures) {
          drop_png_background(working_dir_ / picture);
        }
      }
    }
    if (too_much_in_ && *too_much_in_ <= commands_.size()) {
      const std::size_t n = *too_much_in_;
      outcome_.failures.push_back({n, commands_[n - 1].line, Failure::Kind::Error,
                                   "Maxima wrote more than " + std::to_string(kMostWritten >> 20) +
                                       " MB for this command; the run was stopped there."});
    } else if (!blocks->empty() && !blocks->back().complete && !time_limit_hit_in_ && !cancelled_) {
      // Maxima ended in the middle of a command (it crashed, or was killed): that one is named.
      const Block& last = blocks->back();
      outcome_.failures.push_back({last.number, last.line, Failure::Kind::Error,
                                   "Maxima stopped while running this command."});
    }
    outcome_.blocks = std::move(*blocks);
    outcome_.document = document_options();
    const QString no_gnuplot =
        gnuplot_missing_text(maxima_environment_.value(QStringLiteral("PATH")));
    if (!outcome_.failures.empty()) outcome_.note = no_gnuplot;
  } else {
    if (time_limit_hit_in_) {
      finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.",
             "The time limit ended Maxima before it wrote anything.");
      return;
    }
    typesetter_->give_up();
    // Find the commands that Maxima cannot read, with a second, small Maxima run.
    if (const Expected<> written = write_file_replacing(
            working_dir_ / kCheckScript,
            generer_script_syntaxe(commands_, working_dir_ / "check.txt"));
        !written) {
      fail(QString::fromStdString(written.error()));
      return;
    }
    state_ = State::SyntaxCheck;
    emit_progress();
    const MaximaStart maxima =
        maxima_start({QStringLiteral("-b"), to_qstring(working_dir_ / kCheckScript)},
                     maxima_environment_, to_qstring(maxima_folder(working_dir_)));
    start_program(maxima.program, maxima.arguments, maxima.environment, kNoLinger);
    return;
  }

  if (!typesetting_) {
    // No LaTeX log names what the text shows as typed: the page's reading does.
    const std::vector<Failure> text = html_text_problems(outcome_.blocks, outcome_.document);
    outcome_.failures.insert(outcome_.failures.end(), text.begin(), text.end());
    outcome_.failures_listed = true;
    finish_report(outcome_.note);
    return;
  }
  emit log_line(QStringLiteral("dravelin: now attempt to execute pdflatex."));
  state_ = State::Pdflatex;
  emit_progress();
  set_typesetting_time();
  typesetter_->typeset(outcome_.completed == commands_.size() && !time_limit_hit_in_);
}

void GenerationRun::after_typesetting(const TypesetResult& result) {
  if (!running()) return;
  if (cancelled_) {
    finish(RunOutcome::Kind::Cancelled, "Cancelled", "Generation cancelled.");
    return;
  }
  if (!result.start_failure.isEmpty()) {
    fail(QStringLiteral("Cannot run pdflatex: %1").arg(result.start_failure));
    return;
  }
  if (!result.limit.isEmpty()) {
    // What pdflatex left is no report.
    finish(RunOutcome::Kind::Error, "Error", "Error during LaTeX compilation.", result.limit);
    return;
  }
  outcome_.typeset_while_maxima_ran = result.streamed;
  after_pdflatex();
}

void GenerationRun::after_syntax_check() {
  QString note;
  if (const Expected<std::string> verdicts = read_whole_file(working_dir_ / "check.txt")) {
    outcome_.failures = list_syntax_errors(*verdicts, commands_);
    outcome_.failures_listed = true;
    if (outcome_.failures.empty()) {
      note = QStringLiteral(
          "Each command can be read on its own, but Maxima could not run them together as one "
          "script (for instance, an operator that an earlier command defines is not yet known "
          "when Maxima reads the whole script).");
    }
  }
  finish(RunOutcome::Kind::Error, "Error", "Maxima could not process the commands.", note);
}

void GenerationRun::after_pdflatex() {
  const fs::path pdf = working_dir_ / "out.pdf";
  if (time_limit_hit_in_ == State::Pdflatex) {
    // A PDF that pdflatex was stopped in the middle of writing is no report.
    finish(RunOutcome::Kind::Error, "Error", "Error during LaTeX compilation.",
           "The time limit ended pdflatex before it finished.");
    return;
  }
  if (!typeset_twice_) maxima_failures_ = outcome_.failures;
  read_latex_problems();
  if (!typeset_twice_ && typeset_again()) return;  // after_typesetting follows again
  if (typeset_twice_) {
    for (const std::size_t n : results_in_one_line_) {
      outcome_.failures.push_back(
          {n, commands_[n - 1].line, Failure::Kind::OneLine, std::string()});
    }
  }
  outcome_.failures_listed = true;
  QString note = outcome_.note;
  if (!report_pdf_whole(working_dir_)) {
    // A PDF that pdflatex did not finish (it stopped at a fatal error) is no report, nor does it
    // take the place of one.
    if (fs::exists(pdf)) {
      note = (note.isEmpty() ? QString() : note + '\n') +
             QStringLiteral("pdflatex did not finish the PDF.");
    }
    finish(RunOutcome::Kind::Error, "Error", "Error during LaTeX compilation.", note);
    return;
  }
  outcome_.pdf = pdf;
  finish_report(note);
}

void GenerationRun::finish_report(const QString& note) {
  outcome_.failed = failed_commands(outcome_.failures);
  if (outcome_.completed < commands_.size()) {
    const QString k = QString::number(outcome_.completed);
    finish(RunOutcome::Kind::Warning, "Warning",
           QStringLiteral("Maxima stopped after command %1 of %2; the report holds the first %1.")
               .arg(k)
               .arg(commands_.size()),
           note);
    return;
  }
  if (outcome_.failed > 0) {
    finish(RunOutcome::Kind::Warning, "Finished with errors",
           QStringLiteral("The report was made, but %1 of %2 commands failed.")
               .arg(outcome_.failed)
               .arg(commands_.size()),
           note);
    return;
  }
  if (outcome_.latex_errors > 0) {
    finish(RunOutcome::Kind::Warning, "Finished with errors",
           QStringLiteral("The report was made, but LaTeX reported errors."), note);
    return;
  }
  finish(RunOutcome::Kind::Success, "Success", "Processing completed successfully.", note);
}

// Adds the problems of pdflatex's log to the failures: a LaTeX error fails its calculation, a
// character the fonts lack is only named. An error in a calculation that has failed already (a
// picture that was never drawn) follows from that failure and is not named again.
void GenerationRun::read_latex_problems() {
  Expected<std::string> log = read_whole_file(working_dir_ / "out.log");
  if (!log) log = std::string();
  // Some fatal errors reach pdflatex's terminal only (a line longer than its buffer).
  if (const Expected<std::string> console = read_whole_file(working_dir_ / kPdflatexConsole)) {
    *log += '\n' + *console;
  }
  std::set<std::size_t> failed_before;
  for (const Failure& failure : outcome_.failures) failed_before.insert(failure.command);
  for (Failure& problem : read_latex_log(*log, log_mark_)) {
    if (problem.kind == Failure::Kind::LatexError && failed_before.contains(problem.command)) {
      continue;
    }
    if (problem.command >= 1 && problem.command <= commands_.size()) {
      problem.line = commands_[problem.command - 1].line;
    }
    if (problem.kind == Failure::Kind::LatexError) ++outcome_.latex_errors;
    outcome_.failures.push_back(std::move(problem));
  }
}

// Cuts the block stream before the block of command `n`, whose output had no end.
void GenerationRun::cut_block_stream(std::size_t n) {
  const Expected<std::string> stream = read_whole_file(blocks_path_);
  if (!stream) return;
  const std::string marker = token_ + " BLOCK " + std::to_string(n) + "\n";
  std::size_t at = stream->find(marker);
  while (at != std::string::npos && at > 0 && (*stream)[at - 1] != '\n') {
    at = stream->find(marker, at + 1);
  }
  if (at == std::string::npos) at = stream->size();
  (void)write_file_replacing(blocks_path_, std::string_view(*stream).substr(0, at));
}

// When TeX rejected a calculation's result, or maths of the text, the document is made again with
// those results in Maxima's one-line form and that maths as typed, and typeset once more; the rest
// is as it was. False when there is nothing to mend.
bool GenerationRun::typeset_again() {
  std::set<std::size_t> calculations;
  std::set<int> maths;
  std::vector<Failure> text_problems;
  for (const Failure& failure : outcome_.failures) {
    if (failure.kind == Failure::Kind::TextMaths && failure.maths > 0) {
      maths.insert(static_cast<int>(failure.maths));
      text_problems.push_back(failure);
    }
    if (failure.kind != Failure::Kind::LatexError || failure.command == 0) continue;
    for (const Block& block : outcome_.blocks) {
      const bool has_line =
          !block.result_line.empty() ||
          std::any_of(block.earlier_results.begin(), block.earlier_results.end(),
                      [](const Block::Shown& shown) { return !shown.one_line.empty(); });
      if (block.number == failure.command && has_line) calculations.insert(block.number);
    }
  }
  if (calculations.empty() && maths.empty()) return false;
  typeset_twice_ = true;
  results_in_one_line_ = std::move(calculations);
  text_maths_as_code_ = std::move(maths);
  if (const Expected<> written =
          write_file_replacing(tex_path_, assemble_document(outcome_.blocks, document_options()));
      !written) {
    return false;
  }
  // TeX's findings are read again from the second typesetting; the text's maths it rejected at
  // first stay named.
  outcome_.failures = maxima_failures_;
  outcome_.failures.insert(outcome_.failures.end(), text_problems.begin(), text_problems.end());
  outcome_.latex_errors = 0;
  emit log_line(QStringLiteral("dravelin: now attempt to execute pdflatex again."));
  set_typesetting_time();
  typesetter_->typeset_again();
  return true;
}

// The typesetter's time limit for the document as it is now written.
void GenerationRun::set_typesetting_time() {
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(tex_path_, ec);
  typesetter_->set_time_limit(
      pdflatex_time_limit_.value_or(pdflatex_time_limit(outcome_.blocks.size(), ec ? 0 : bytes)));
}

void GenerationRun::finish(RunOutcome::Kind kind, const QString& title, const QString& text,
                           const QString& note) {
  if (state_ == State::Done) return;
  state_ = State::Done;
  // Nothing of the run outlives its outcome: what still runs is stopped, and the outcome waits
  // until it has gone.
  if (program_) programs_->stop(*program_);
  if (typesetter_) typesetter_->stop();
  stream_poll_.stop();
  limit_timer_.stop();
  outcome_.kind = kind;
  outcome_.title = title;
  outcome_.text = text;
  outcome_.note = note;
  outcome_.failed = failed_commands(outcome_.failures);
  outcome_.timed_out = time_limit_hit_in_.has_value();
  if (kind != RunOutcome::Kind::Success && kind != RunOutcome::Kind::Warning) outcome_.pdf.reset();
  emit_finished_when_idle();
}

void GenerationRun::emit_finished_when_idle() {
  if (state_ != State::Done || program_ || (typesetter_ && typesetter_->busy()) || finished_said_) {
    return;
  }
  finished_said_ = true;
  end_of_run(working_dir_, running_mark_);  // nothing of the run is left running
  // Always from the event loop, so that no caller sees the outcome inside its own call.
  QMetaObject::invokeMethod(
      this, [this] { emit finished(outcome_); }, Qt::QueuedConnection);
}

QString detail_text(const RunOutcome& outcome) {
  QStringList lines;
  if (!outcome.note.isEmpty()) lines << outcome.note;
  if (!outcome.failures_listed) return outcome.note;
  for (const Failure& failure : outcome.failures) {
    lines << QString::fromStdString(failure_text(failure));
  }
  return lines.join('\n');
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
