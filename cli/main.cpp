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
#include "run/output_file.h"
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

// Copies `pdf` to `output`: a regular file is replaced whole, a link followed, a FIFO or device
// written into.
std::optional<std::string> write_report(const fs::path& pdf, const fs::path& output) {
  const orvik::Expected<std::string> report = orvik::read_whole_file(pdf);
  if (!report) return report.error();
  if (const orvik::Expected<> written = orvik::write_output_file(output, *report); !written) {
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
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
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
  // A precompiled preamble that this run began to make is finished before the program ends.
  const auto format_made = qScopeGuard([] { orvik::wait_for_format_maker(); });
  // The text stays for the export's copy of the commands.
  orvik::RunRequest request{text, options.font_size, options.scale, options.show_messages};
  request.paper = options.paper;
  request.title = options.title;
  request.reading_mode = options.reading_mode;
  if (options.input != "-") {
    request.source_name = std::filesystem::path(options.input).filename().string();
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
  // A first run compiles Maxima's drawing package for about 30 s: say why it waits, once, even
  // with --quiet (it is no log line).
  QObject::connect(&run, &orvik::GenerationRun::progress,
                   [&status, said = false](const orvik::RunProgress& p) mutable {
                     if (p.preparing && p.command == 0 && !said) {
                       said = true;
                       status.clear();
                       std::cerr << orvik::kPreparingText << std::endl;
                     }
                     status.show(orvik::progress_text(p));
                   });

  const orvik::StopSignals stop_signals;
  QObject::connect(&stop_signals, &orvik::StopSignals::received, &run, [&run] { run.cancel(); });

  const orvik::RunOutcome outcome = orvik::run_to_end(run);
  status.clear();
  // Interrupted: say how the run ended, write nothing, and end by the same signal.
  const auto die_if_stopped = [&outcome] {
    if (const int signo = orvik::StopSignals::caught()) {
      say(outcome.title + ": " + outcome.text);
      orvik::StopSignals::die_by(signo);
    }
  };
  die_if_stopped();

  int status_code = exit_status(outcome);
  say(outcome.title + ": " + outcome.text);
  if (const QString detail = orvik::detail_text(outcome); !detail.isEmpty()) say(detail);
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
      say("orvik-batch: " + written.error());
      return kNoPdf;
    }
  } else if (const auto why = write_report(*outcome.pdf, *options.output)) {
    say("orvik-batch: " + *why);
    return kNoPdf;
  }
  if (options.export_to) {
    die_if_stopped();
    const orvik::ExportOutcome exported =
        orvik::export_report(outcome.pdf.value_or(fs::path()), *outcome.working_dir, text,
                             *options.export_to, options.html ? &outcome : nullptr);
    say(exported.title + ": " + exported.text);
    if (!exported.ok) status_code = kNoPdf;
  }
  return status_code;
}
