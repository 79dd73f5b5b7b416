// orvik-batch: the window's generation run, from a file of Maxima commands to a PDF, for scripts,
// CI and terminals. It only reads options (cli/options.h), shows the run's log and outcome as text
// and turns the outcome into an exit status; the run, its texts and the export are those of
// orvik_run.
//
// The report reaches its place as cp would put it there (run/output_file.h): a regular file through
// a temporary file beside it, renamed over it when whole, so a failed or interrupted run never
// leaves a half-written report nor touches an existing one; a FIFO or a device is written into.
// The outcome is said only once the report is in its place. SIGINT, SIGTERM and SIGHUP cancel the
// run, which ends the programs it started; the program then ends by the same signal, as a shell
// expects. The run's working folder goes when the program ends, however it ends (short of kill
// -9, after which the next run removes it), unless --keep-working-folder.
//
// Several INPUTs are several runs on one event loop, up to -j at once, each with its own working
// folder and report; each says one line as it ends, and the worst status is the program's.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/input.h"
#include "cli/options.h"
#include "core/files.h"
#include "core/reading_guess.h"
#include "core/unicode_text.h"
#include "run/background_work.h"
#include "run/export.h"
#include "run/generation_run.h"
#include "run/html_report.h"
#include "run/output_file.h"
#include "run/paths.h"
#include "run/stop_signals.h"
#include "run/version.h"

namespace {

namespace fs = std::filesystem;

enum ExitStatus : int {
  kMadeAll = 0,
  kNoPdf = 1,
  kBadUsage = 2,
  kNoCommand = 3,
  kCutShort = 4,
  kSomeFailed = 5,
};

// Why the report cannot go to `output`, checked before a run that may be long; nothing if it can.
std::optional<std::string> check_output(const fs::path& output, const std::string& input) {
  if (const orvik::Expected<> writable = orvik::check_output_file(output); !writable) {
    return writable.error();
  }
  std::error_code ec;
  if (input != "-" && fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
    return "the report would replace INPUT '" + input + "': choose another --output";
  }
  return std::nullopt;
}

// Copies `pdf` to `output` as cp would (run/output_file.h); a stop signal ends a wait for a FIFO's
// reader.
std::optional<std::string> write_report(const fs::path& pdf, const fs::path& output) {
  const orvik::Expected<std::string> report = orvik::read_whole_file(pdf);
  if (!report) return report.error();
  const auto stopped = [] { return orvik::StopSignals::caught() != 0; };
  if (const orvik::Expected<> written = orvik::write_output_file(output, *report, stopped);
      !written) {
    return written.error();
  }
  return std::nullopt;
}

void say(const QString& text) {
  std::cerr << text.toStdString() << std::endl;
}
void say(const std::string& text) {
  std::cerr << text << std::endl;
}

int usage_error(const std::string& message, bool point_to_help) {
  say("orvik-batch: " + message);
  if (point_to_help) say(std::string("Try 'orvik-batch --help' for more information."));
  return kBadUsage;
}

// Shows the run's stage on a terminal's standard error, on one line that each log line clears.
class StatusLine {
 public:
  explicit StatusLine(bool shown) : shown_(shown) {}
  void show(const QString& text) {
    if (!shown_ || text == text_) return;
    text_ = text;
    std::cerr << '\r' << text.toStdString() << "\x1b[K" << std::flush;
  }
  void clear() {
    if (!shown_ || text_.isEmpty()) return;
    text_.clear();
    std::cerr << "\r\x1b[K" << std::flush;
  }

 private:
  bool shown_;
  QString text_;
};

int exit_status(const orvik::RunOutcome& outcome) {
  using Kind = orvik::RunOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Success:
      return outcome.timed_out ? kCutShort : kMadeAll;
    case Kind::Warning:
      return (outcome.failed > 0 || outcome.latex_errors > 0) &&
                     outcome.completed == outcome.commands && !outcome.timed_out
                 ? kSomeFailed
                 : kCutShort;
    case Kind::EmptyInput:
      return kNoCommand;
    case Kind::Error:
    case Kind::Cancelled:
    case Kind::NoWorkingDirectory:
      return kNoPdf;
  }
  return kNoPdf;
}

// How bad a status is, for the worst of several: bad usage, no report, no command, cut short,
// some failed, all made.
int severity(int status) {
  switch (status) {
    case kBadUsage:
      return 5;
    case kNoPdf:
      return 4;
    case kNoCommand:
      return 3;
    case kCutShort:
      return 2;
    case kSomeFailed:
      return 1;
    default:
      return 0;
  }
}

int worse(int a, int b) {
  return severity(b) > severity(a) ? b : a;
}

// How `text` is read: as --worksheet or --lines ask, else as the window would guess it.
orvik::ReadingGuess reading_of(const orvik::batch::Options& options, const std::string& text) {
  if (options.reading_mode) {
    return {*options.reading_mode, orvik::chosen_reading_why(*options.reading_mode)};
  }
  return orvik::guess_reading(text);
}

// The outcome's detail, with a hint when commands read one per line could not be read and the
// text reads as a worksheet.
QString detail_with_hint(const orvik::RunOutcome& outcome, orvik::ReadingMode mode,
                         const std::string& text) {
  QString detail = orvik::detail_text(outcome);
  const bool unread =
      std::any_of(outcome.failures.begin(), outcome.failures.end(),
                  [](const orvik::Failure& f) { return f.kind == orvik::Failure::Kind::Syntax; });
  if (mode != orvik::ReadingMode::Lines || !unread) return detail;
  const std::string hint = orvik::worksheet_hint(text, "leave out --lines.");
  if (hint.empty()) return detail;
  return detail + (detail.isEmpty() ? "" : "\n") + QString::fromStdString(hint);
}

// The run of `input`, whose commands are `text`, as the options ask.
std::unique_ptr<orvik::GenerationRun> make_run(const orvik::batch::Options& options,
                                               const std::string& input, std::string text) {
  const orvik::ReadingMode mode = reading_of(options, text).mode;
  orvik::RunRequest request{std::move(text), options.font_size, options.scale,
                            options.show_messages};
  request.paper = options.paper;
  request.title = options.title;
  request.reading_mode = mode;
  if (input != "-") {
    // Shown in the report, which is UTF-8: a byte that is not shows as a replacement character.
    request.source_name = orvik::to_qstring(fs::path(input).filename()).toStdString();
  }
  auto run = std::make_unique<orvik::GenerationRun>(std::move(request));
  run->set_time_limit(options.timeout);
  // A web page needs no LaTeX: the run ends once the blocks are read.
  run->set_typesetting(!options.html);
  return run;
}

// Reads INPUT into `text` and checks that its report can go to `output`; why not, if it cannot.
std::optional<std::string> prepare(const std::string& input, const fs::path& output,
                                   std::string& text) {
  if (auto why = orvik::batch::read_input(input, text)) return why;
  if (!orvik::is_valid_utf8(text)) {
    return (input == "-" ? std::string("standard input") : "'" + input + "'") +
           " is not UTF-8 text";
  }
  return check_output(output, input);
}

// Whether the run made what is to be delivered: a PDF, or with --html the blocks of a page.
bool report_made(const orvik::RunOutcome& outcome, bool html) {
  using Kind = orvik::RunOutcome::Kind;
  return html ? outcome.kind == Kind::Success || outcome.kind == Kind::Warning
              : outcome.pdf.has_value();
}

// Puts the report where it was asked to be; why not, if it could not. A stop signal that ends
// the delivery gives orvik::kOutputStopped.
std::optional<std::string> deliver(const orvik::RunOutcome& outcome, bool html,
                                   const fs::path& output) {
  const auto stopped = [] { return orvik::StopSignals::caught() != 0; };
  if (stopped()) return std::string(orvik::kOutputStopped);
  std::optional<std::string> why;
  if (html) {
    if (const orvik::Expected<> written = orvik::write_html_report(outcome, output); !written) {
      why = written.error();
    }
  } else {
    why = write_report(*outcome.pdf, output);
  }
  if (why && stopped()) return std::string(orvik::kOutputStopped);
  return why;
}

// What a stop during the delivery leaves the user with.
std::string not_written(bool html, const fs::path& output) {
  return std::string("Stopped: the ") + (html ? "page" : "PDF") + " was not written to '" +
         output.string() + "'.";
}

// Removes a run's working folder, or with --keep-working-folder says on standard output where
// it stays (after `prefix`).
void leave_working_folder(const std::optional<fs::path>& folder, bool keep,
                          const std::string& prefix = {}) {
  if (!folder) return;
  if (keep) {
    std::cout << prefix << "Working folder kept: " << folder->string() << std::endl;
    return;
  }
  std::error_code ec;
  fs::remove_all(*folder, ec);
}

QString seconds(qint64 ms) {
  return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1);
}

// The INPUTs of one command line, each made into its report, up to `options.jobs` at once: one
// line per INPUT on standard error as it ends, then a summary. Gives the worst exit status; a
// stop signal cancels every run and ends the program by it.
class ManyReports {
 public:
  ManyReports(const orvik::batch::Options& options, const orvik::StopSignals& stop_signals,
              StatusLine& status)
      : options_(options), status_(status) {
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
      jobs_.push_back({options.inputs[i], options.outputs[i]});
    }
    QObject::connect(&stop_signals, &orvik::StopSignals::received, &loop_, [this] {
      for (Job& job : jobs_) {
        if (job.run && job.run->running()) job.run->cancel();
      }
    });
  }

  int run() {
    clock_.start();
    for (Job& job : jobs_) {
      if (const auto why = prepare(job.input, job.output, job.text)) {
        job.status = kBadUsage;
        tell(job, *why, {});
      }
    }
    start_more();
    if (running_ > 0) loop_.exec();
    status_.clear();
    if (const int signo = orvik::StopSignals::caught()) die(signo);
    return summary();
  }

 private:
  struct Job {
    std::string input;
    fs::path output;
    std::string text{};
    orvik::ReadingGuess reading{};
    int status = kMadeAll;
    bool started = false;
    std::unique_ptr<orvik::GenerationRun> run{};
    QElapsedTimer clock{};
    std::optional<fs::path> working_dir{};
  };

  void start_more() {
    for (Job& job : jobs_) {
      if (running_ >= options_.jobs || orvik::StopSignals::caught() != 0) break;
      if (job.started || job.status != kMadeAll) continue;
      job.started = true;
      job.reading = reading_of(options_, job.text);
      job.run = make_run(options_, job.input, job.text);
      QObject::connect(job.run.get(), &orvik::GenerationRun::finished, &loop_,
                       [this, &job](const orvik::RunOutcome& outcome) { ended(job, outcome); });
      ++running_;
      job.clock.start();
      job.run->start();
    }
    show_progress();
  }

  void ended(Job& job, const orvik::RunOutcome& outcome) {
    --running_;
    ++ended_;
    job.working_dir = outcome.working_dir;
    const QString took = seconds(job.clock.elapsed());
    status_.clear();
    if (orvik::StopSignals::caught() == 0) {
      job.status = exit_status(outcome);
      std::optional<std::string> why;
      if (report_made(outcome, options_.html)) why = deliver(outcome, options_.html, job.output);
      if (why && *why == orvik::kOutputStopped) {
        job.status = kNoPdf;
        tell(job, not_written(options_.html, job.output), {});
      } else if (why) {
        job.status = kNoPdf;
        tell(job, "Error (" + took.toStdString() + " s): cannot deliver the report: " + *why, {});
      } else {
        QString line = outcome.title + " (" + took + " s)";
        if (outcome.kind != orvik::RunOutcome::Kind::Success) line += ": " + outcome.text;
        QString detail = detail_with_hint(outcome, job.reading.mode, job.text);
        if (outcome.timed_out) {
          if (!detail.isEmpty()) detail += '\n';
          detail += QStringLiteral("The time limit of %1 s ended the run.")
                        .arg(static_cast<double>(options_.timeout->count()) / 1000.0);
        }
        tell(job, line.toStdString(), detail);
      }
      leave_working_folder(job.working_dir, options_.keep_working_folder, job.input + ": ");
      job.working_dir.reset();
    } else {
      job.status = kNoPdf;
      tell(job, (outcome.title + ": " + outcome.text).toStdString(), {});
    }
    start_more();
    if (running_ == 0) loop_.quit();
  }

  // Says how `job` ended: `line` after its INPUT's name, then each line of `detail` indented.
  // --quiet keeps only what did not go well.
  void tell(const Job& job, const std::string& line, const QString& detail) {
    if (options_.quiet && job.status == kMadeAll && detail.isEmpty()) return;
    std::cerr << job.input << ": " << line << '\n';
    if (!detail.isEmpty()) {
      for (const QString& part : detail.split('\n'))
        std::cerr << "  " << part.toStdString() << '\n';
    }
    std::cerr << std::flush;
  }

  void show_progress() {
    if (running_ == 0) return;
    status_.show(QStringLiteral("Making reports: %1 of %2 done, %3 running")
                     .arg(ended_)
                     .arg(jobs_.size())
                     .arg(running_));
  }

  // Says how many INPUTs ended how, and gives the worst status.
  int summary() const {
    int worst = kMadeAll;
    std::size_t counts[6] = {};
    for (const Job& job : jobs_) {
      worst = worse(worst, job.status);
      ++counts[job.status];
    }
    if (options_.quiet && worst == kMadeAll) return worst;
    std::string parts;
    const auto count = [&](int status, const char* what) {
      if (counts[status] == 0) return;
      parts += (parts.empty() ? "" : ", ") + std::to_string(counts[status]) + " " + what;
    };
    count(kMadeAll, "made");
    count(kSomeFailed, "made with failed commands");
    count(kCutShort, "cut short");
    count(kNoCommand, "without a command");
    count(kNoPdf, "without a report");
    count(kBadUsage, "not run");
    say("Summary: " + std::to_string(jobs_.size()) + " files in " +
        seconds(clock_.elapsed()).toStdString() + " s: " + parts + ".");
    return worst;
  }

  // A stop: the runs are over; their folders go (or stay, with --keep-working-folder).
  [[noreturn]] void die(int signo) {
    for (const Job& job : jobs_) {
      leave_working_folder(job.working_dir, options_.keep_working_folder, job.input + ": ");
    }
    orvik::StopSignals::die_by(signo);
  }

  const orvik::batch::Options& options_;
  StatusLine& status_;
  std::vector<Job> jobs_;
  QEventLoop loop_;
  QElapsedTimer clock_;
  int running_ = 0;
  std::size_t ended_ = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
  QStringList arguments;
  // Names of files are taken byte for byte, UTF-8 or not.
  for (int i = 0; i < argc; ++i) arguments << orvik::to_qstring(argv[i]);
  QString mistake;
  const std::optional<orvik::batch::Options> parsed =
      orvik::batch::parse_options(arguments, mistake);
  if (!parsed) return usage_error(mistake.toStdString(), true);
  const orvik::batch::Options& options = *parsed;
  if (options.help) {
    std::cout << orvik::batch::help_text().toStdString() << std::flush;
    return kMadeAll;
  }
  if (options.version) {
    std::cout << "orvik-batch " << orvik::kVersion << std::endl;
    return kMadeAll;
  }
  const bool many = options.inputs.size() > 1;

  std::string text;
  if (!many) {
    if (const auto why = prepare(options.input, *options.output, text)) {
      return usage_error(*why, false);
    }
  }

  QCoreApplication app(argc, argv);
  // Stop signals are caught from here to the end, the wait for a format being made included.
  const orvik::StopSignals stop_signals;
  // A run that finds Maxima's drawing package not compiled has it compiled in the background,
  // which may go on after the program has ended, as long as it was not stopped or killed.
  orvik::BackgroundWork background_work(stop_signals);
  // The run's working folder, which the program removes when it ends, stopped or not, unless
  // --keep-working-folder: it leaves nothing behind.
  std::optional<fs::path> working_dir;
  const auto die_by_stop = [&working_dir, &options](int signo) {
    leave_working_folder(working_dir, options.keep_working_folder);
    working_dir.reset();
    orvik::StopSignals::die_by(signo);
  };
  // A precompiled preamble that this run began to make is finished before the program ends,
  // unless a stop signal came.
  const auto format_made = qScopeGuard([&die_by_stop, &background_work] {
    background_work.finish();
    if (const int signo = orvik::StopSignals::caught()) die_by_stop(signo);
  });
  StatusLine status(!options.quiet && ::isatty(STDERR_FILENO) == 1);
  if (many) return ManyReports(options, stop_signals, status).run();

  // The text stays for the export's copy of the commands.
  const orvik::ReadingGuess reading = reading_of(options, text);
  const std::unique_ptr<orvik::GenerationRun> run = make_run(options, options.input, text);
  if (!options.quiet) {
    std::cout << reading.why << std::endl;
    QObject::connect(run.get(), &orvik::GenerationRun::log_line, [&status](const QString& line) {
      status.clear();
      std::cout << line.toLocal8Bit().constData() << std::endl;
    });
  }
  QObject::connect(
      run.get(), &orvik::GenerationRun::progress,
      [&status](const orvik::RunProgress& p) { status.show(orvik::progress_text(p)); });

  QObject::connect(&stop_signals, &orvik::StopSignals::received, run.get(),
                   [&run] { run->cancel(); });

  const orvik::RunOutcome outcome = orvik::run_to_end(*run);
  working_dir = outcome.working_dir;
  const auto tidy = qScopeGuard([&] {
    leave_working_folder(working_dir, options.keep_working_folder);
    working_dir.reset();
  });
  status.clear();
  // Interrupted during the run: say how it ended, write nothing, and end by the same signal.
  if (const int signo = orvik::StopSignals::caught()) {
    say(outcome.title + ": " + outcome.text);
    die_by_stop(signo);
  }

  int status_code = exit_status(outcome);
  // The outcome is said once the report is where it was asked to be: a FIFO's reader may keep
  // the program waiting, and a stop meanwhile leaves no report.
  if (report_made(outcome, options.html)) {
    if (const auto why = deliver(outcome, options.html, *options.output)) {
      if (const int signo = orvik::StopSignals::caught()) {
        say(not_written(options.html, *options.output));
        die_by_stop(signo);
      }
      say("orvik-batch: " + *why);
      return kNoPdf;
    }
  }
  // --quiet: nothing at all when all went well, without a note.
  const QString detail = detail_with_hint(outcome, reading.mode, text);
  const bool silent = options.quiet && status_code == kMadeAll && detail.isEmpty();
  if (!silent) say(outcome.title + ": " + outcome.text);
  if (!detail.isEmpty()) say(detail);
  if (outcome.timed_out) {
    say(QStringLiteral("orvik-batch: the time limit of %1 s ended the run.")
            .arg(static_cast<double>(options.timeout->count()) / 1000.0));
  }
  if (!report_made(outcome, options.html)) return status_code;

  if (options.export_to) {
    if (const int signo = orvik::StopSignals::caught()) die_by_stop(signo);
    const orvik::ExportOutcome exported =
        orvik::export_report(outcome.pdf.value_or(fs::path()), *outcome.working_dir, text,
                             *options.export_to, options.html ? &outcome : nullptr);
    if (!exported.ok) status_code = kNoPdf;
    if (!silent || !exported.ok) say(exported.title + ": " + exported.text);
  }
  return status_code;
}
