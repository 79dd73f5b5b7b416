// orvik-batch: the window's generation run, from a file of Maxima commands to a PDF, for scripts,
// CI and terminals. It only reads options, shows the run's log and outcome as text and turns the
// outcome into an exit status; the run, its texts and the export are those of orvik_run.
//
// Options are read by hand so that --help stays word for word as documented. The report reaches
// its place through a QSaveFile (a temporary file beside it, renamed over it when whole), so a
// failed or interrupted run never leaves a half-written report nor touches an existing one.
// SIGINT, SIGTERM and SIGHUP cancel the run, which ends the programs it started; the program then
// ends by the same signal, as a shell expects.
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/export.h"
#include "app/run/generation_run.h"
#include "app/run/stop_signals.h"
#include "core/unicode_text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHelp =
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

enum ExitStatus : int {
  kMadeAll = 0,
  kNoPdf = 1,
  kBadUsage = 2,
  kNoCommand = 3,
  kCutShort = 4,
  kSomeFailed = 5,
};

// QTimer counts in int milliseconds.
constexpr double kLongestTimeout = 2'000'000.0;

struct Options {
  std::string input;  // "-" for standard input
  std::optional<fs::path> output;
  std::string font_size = "10pt";
  double scale = 0.5;
  std::optional<fs::path> export_to;
  std::optional<std::chrono::milliseconds> timeout;
  bool quiet = false;
  bool show_messages = false;
  bool help = false;
  bool version = false;
};

// "0.5", ".5", "1", "1.0", "0.50": k/10 for k in 1..10; anything else gives nothing.
std::optional<double> parse_scale(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  const auto digits = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  if (fraction.size() > 1 && fraction.find_first_not_of('0', 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view units = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  if (units.size() > 1 || (units.size() == 1 && units != "1")) return std::nullopt;
  const int k = (units == "1" ? 10 : 0) + (fraction.empty() ? 0 : fraction[0] - '0');
  if (k < 1 || k > 10) return std::nullopt;
  return k / 10.0;
}

std::optional<std::chrono::milliseconds> parse_timeout(std::string_view text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > kLongestTimeout) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// Reads the command line into `options`; a usage mistake gives its message.
std::optional<std::string> parse_arguments(const std::vector<std::string>& args, Options& options) {
  std::vector<std::string> inputs;
  bool only_inputs = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_inputs || arg == "-" || !arg.starts_with("-")) {
      inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_inputs = true;
      continue;
    }

    // The option's name and, when given in the same word ("--scale=0.3", "-oFILE"), its value.
    std::string name = arg;
    std::optional<std::string> attached;
    if (arg.starts_with("--")) {
      if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      attached = arg.substr(2);
    }

    if (name == "-h" || name == "--help" || name == "--version" || name == "--quiet" ||
        name == "--show-messages") {
      if (attached) {
        return name == "-h" ? "unknown option '" + arg + "'"
                            : "option '" + name + "' takes no value";
      }
      if (name == "--quiet") options.quiet = true;
      if (name == "--show-messages") options.show_messages = true;
      if (name == "--version") options.version = true;
      if (name == "-h" || name == "--help") options.help = true;
      continue;
    }
    if (name != "-o" && name != "--output" && name != "--font-size" && name != "--scale" &&
        name != "--export" && name != "--timeout") {
      return "unknown option '" + arg + "'";
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return "option '" + name + "' needs a value";
    }

    if (name == "-o" || name == "--output") {
      if (value.empty()) return "option '" + name + "' needs a file name";
      options.output = fs::path(value);
    } else if (name == "--export") {
      if (value.empty()) return "option '--export' needs a path";
      options.export_to = fs::path(value);
    } else if (name == "--font-size") {
      if (value != "10pt" && value != "11pt" && value != "12pt") {
        return "bad font size '" + value + "': choose 10pt, 11pt or 12pt";
      }
      options.font_size = value;
    } else if (name == "--scale") {
      const std::optional<double> scale = parse_scale(value);
      if (!scale) return "bad scale '" + value + "': choose 0.1 to 1.0 in steps of 0.1";
      options.scale = *scale;
    } else {
      options.timeout = parse_timeout(value);
      if (!options.timeout) return "bad timeout '" + value + "': give a positive number of seconds";
    }
  }

  if (options.help || options.version) return std::nullopt;
  if (inputs.empty()) return "no INPUT given";
  if (inputs.size() > 1) return "more than one INPUT given ('" + inputs[1] + "')";
  options.input = inputs[0];
  if (options.input == "-" && !options.output) return "--output is required when INPUT is -";
  if (!options.output) options.output = fs::path(options.input).replace_extension(".pdf");
  return std::nullopt;
}

// The whole of INPUT; a failure gives the reason.
std::optional<std::string> read_input(const std::string& input, std::string& text) {
  if (input == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return "cannot read standard input";
    return std::nullopt;
  }
  std::error_code ec;
  if (fs::is_directory(input, ec)) return "cannot read '" + input + "': it is a folder";
  std::ifstream in(input, std::ios::binary);
  if (!in) return "cannot read '" + input + "': " + std::strerror(errno);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read '" + input + "': " + std::strerror(errno);
  return std::nullopt;
}

// Why the report cannot go to `output`, checked before a run that may be long; nothing if it can.
std::optional<std::string> check_output(const fs::path& output, const std::string& input) {
  std::error_code ec;
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    return "cannot write '" + output.string() + "': there is no folder '" + folder.string() + "'";
  }
  if (fs::is_directory(output, ec)) {
    return "cannot write '" + output.string() + "': it is a folder";
  }
  if (input != "-" && fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
    return "the report would replace INPUT '" + input + "': choose another --output";
  }
  return std::nullopt;
}

QString q_path(const fs::path& path) {
  return QFile::decodeName(path.c_str());
}

// Copies `pdf` to `output` through a temporary file beside it, renamed over it once complete.
std::optional<QString> write_report(const fs::path& pdf, const fs::path& output) {
  QFile in(q_path(pdf));
  if (!in.open(QIODevice::ReadOnly)) {
    return QStringLiteral("cannot read %1: %2").arg(q_path(pdf), in.errorString());
  }
  QSaveFile out(q_path(output));
  if (!out.open(QIODevice::WriteOnly)) {
    return QStringLiteral("cannot write %1: %2").arg(q_path(output), out.errorString());
  }
  char buffer[65536];
  for (qint64 n; (n = in.read(buffer, sizeof buffer)) != 0;) {
    if (n < 0 || out.write(buffer, n) != n) {
      out.cancelWriting();
      const QString why = n < 0 ? in.errorString() : out.errorString();
      return QStringLiteral("cannot write %1: %2").arg(q_path(output), why);
    }
  }
  if (!out.commit()) {
    return QStringLiteral("cannot write %1: %2").arg(q_path(output), out.errorString());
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
      return outcome.failed > 0 && outcome.completed == outcome.commands && !outcome.timed_out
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
  Options options;
  if (const auto mistake = parse_arguments({argv + 1, argv + argc}, options)) {
    return usage_error(*mistake, true);
  }
  if (options.help) {
    std::cout << kHelp << std::flush;
    return kMadeAll;
  }
  if (options.version) {
    std::cout << "orvik-batch " ORVIK_VERSION << std::endl;
    return kMadeAll;
  }

  std::string text;
  if (const auto why = read_input(options.input, text)) return usage_error(*why, false);
  if (!orvik::is_valid_utf8(text)) {
    const std::string name = options.input == "-" ? "standard input" : "'" + options.input + "'";
    return usage_error(name + " is not UTF-8 text", false);
  }
  if (const auto why = check_output(*options.output, options.input)) {
    return usage_error(*why, false);
  }

  QCoreApplication app(argc, argv);
  orvik::GenerationRun run(
      orvik::RunRequest{std::move(text), options.font_size, options.scale, options.show_messages});
  run.set_time_limit(options.timeout);

  StatusLine status(!options.quiet && ::isatty(STDERR_FILENO) == 1);
  if (options.quiet) {
    run.set_log([](const std::string&) {});
  } else {
    run.set_log([&status](const std::string& line) {
      status.clear();
      std::cout << line << std::endl;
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
  if (!outcome.detail.isEmpty()) say(outcome.detail);
  if (outcome.timed_out) {
    say(QStringLiteral("orvik-batch: the time limit of %1 s ended the run.")
            .arg(static_cast<double>(options.timeout->count()) / 1000.0));
  }
  if (!outcome.pdf) return status_code;

  die_if_stopped();
  if (const auto why = write_report(*outcome.pdf, *options.output)) {
    say(QStringLiteral("orvik-batch: ") + *why);
    return kNoPdf;
  }
  if (options.export_to) {
    die_if_stopped();
    const orvik::ExportOutcome exported =
        orvik::export_report(*outcome.pdf, outcome.pdf->parent_path(), *options.export_to);
    say(exported.title + ": " + exported.text);
    if (!exported.ok) status_code = kNoPdf;
  }
  return status_code;
}
