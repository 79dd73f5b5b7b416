// orvik-batch: the window's generation run, from a file of Maxima commands to a PDF, for scripts,
// CI and terminals. It only reads options (cli/options.h), shows the run's log and outcome as text
// and turns the outcome into an exit status; the run, its texts and the export are those of
// orvik_run.
//
// The report reaches its place as cp would put it there (run/output_file.h): a regular file through
// a temporary file beside it, renamed over it when whole, so a failed or interrupted run never
// leaves a half-written report nor touches an existing one; a FIFO or a device is written into.
// SIGINT, SIGTERM and SIGHUP cancel the run, which ends the programs it started; the program then
// ends by the same signal, as a shell expects.
#include <unistd.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "cli/input.h"
#include "cli/options.h"
#include "core/files.h"
#include "core/unicode_text.h"
#include "run/export.h"
#include "run/generation_run.h"
#include "run/html_report.h"
#include "run/maxima_setup.h"
#include "run/output_file.h"
#include "run/paths.h"
#include "run/stop_signals.h"
#include "run/tex_format.h"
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

  std::string text;
  if (const auto why = orvik::batch::read_input(options.input, text))
    return usage_error(*why, false);
  if (!orvik::is_valid_utf8(text)) {
    const std::string name = options.input == "-" ? "standard input" : "'" + options.input + "'";
    return usage_error(name + " is not UTF-8 text", false);
  }
  if (const auto why = check_output(*options.output, options.input)) {
    return usage_error(*why, false);
  }

  QCoreApplication app(argc, argv);
  // Stop signals are caught from here to the end, the wait for a format being made included.
  const orvik::StopSignals stop_signals;
  QObject::connect(&stop_signals, &orvik::StopSignals::received, &app,
                   [] {
                     orvik::stop_format_maker();
                     orvik::stop_draw_compile();
                   });
  // A run that finds Maxima's drawing package not compiled has it compiled in the background,
  // which may go on after the program has ended, as long as it was not stopped or killed.
  orvik::allow_background_draw_compile();
  // The run's working folder, which a stopped program removes: it leaves nothing behind.
  std::optional<fs::path> working_dir;
  const auto die_by_stop = [&working_dir](int signo) {
    std::error_code ec;
    if (working_dir) fs::remove_all(*working_dir, ec);
    orvik::StopSignals::die_by(signo);
  };
  // A precompiled preamble that this run began to make is finished before the program ends,
  // unless a stop signal came.
  const auto format_made = qScopeGuard([&die_by_stop] {
    orvik::wait_for_format_maker();
    if (const int signo = orvik::StopSignals::caught()) die_by_stop(signo);
  });
  // The text stays for the export's copy of the commands.
  orvik::RunRequest request{text, options.font_size, options.scale, options.show_messages};
  request.paper = options.paper;
  request.title = options.title;
  request.reading_mode = options.reading_mode;
  if (options.input != "-") {
    // Shown in the report, which is UTF-8: a byte that is not shows as a replacement character.
    request.source_name =
        orvik::to_qstring(std::filesystem::path(options.input).filename()).toStdString();
  }
  orvik::GenerationRun run(std::move(request));
  run.set_time_limit(options.timeout);
  // A web page needs no LaTeX: the run ends once the blocks are read.
  run.set_typesetting(!options.html);

  StatusLine status(!options.quiet && ::isatty(STDERR_FILENO) == 1);
  if (!options.quiet) {
    QObject::connect(&run, &orvik::GenerationRun::log_line, [&status](const QString& line) {
      status.clear();
      std::cout << line.toLocal8Bit().constData() << std::endl;
    });
  }
  QObject::connect(&run, &orvik::GenerationRun::progress,
                   [&status](const orvik::RunProgress& p) { status.show(orvik::progress_text(p)); });

  QObject::connect(&stop_signals, &orvik::StopSignals::received, &run, [&run] { run.cancel(); });

  const orvik::RunOutcome outcome = orvik::run_to_end(run);
  working_dir = outcome.working_dir;
  status.clear();
  // Interrupted during the run: say how it ended, write nothing, and end by the same signal. Once
  // the run is over, a stop ends the program without a word.
  if (const int signo = orvik::StopSignals::caught()) {
    say(outcome.title + ": " + outcome.text);
    die_by_stop(signo);
  }
  const auto die_if_stopped = [&die_by_stop] {
    if (const int signo = orvik::StopSignals::caught()) die_by_stop(signo);
  };

  int status_code = exit_status(outcome);
  // --quiet: nothing at all when all went well, without a note.
  const QString detail = orvik::detail_text(outcome);
  const bool silent = options.quiet && status_code == kMadeAll && detail.isEmpty();
  if (!silent) say(outcome.title + ": " + outcome.text);
  if (!detail.isEmpty()) say(detail);
  if (outcome.timed_out) {
    say(QStringLiteral("orvik-batch: the time limit of %1 s ended the run.")
            .arg(static_cast<double>(options.timeout->count()) / 1000.0));
  }
  using Kind = orvik::RunOutcome::Kind;
  const bool made = options.html ? outcome.kind == Kind::Success || outcome.kind == Kind::Warning
                                 : outcome.pdf.has_value();
  if (!made) return status_code;

  die_if_stopped();
  if (options.html) {
    if (const orvik::Expected<> written = orvik::write_html_report(outcome, *options.output);
        !written) {
      die_if_stopped();
      say("orvik-batch: " + written.error());
      return kNoPdf;
    }
  } else if (const auto why = write_report(*outcome.pdf, *options.output)) {
    die_if_stopped();
    say("orvik-batch: " + *why);
    return kNoPdf;
  }
  if (options.export_to) {
    die_if_stopped();
    const orvik::ExportOutcome exported =
        orvik::export_report(outcome.pdf.value_or(fs::path()), *outcome.working_dir, text,
                             *options.export_to, options.html ? &outcome : nullptr);
    if (!exported.ok) status_code = kNoPdf;
    if (!silent || !exported.ok) say(exported.title + ": " + exported.text);
  }
  return status_code;
}
