/*
 * Turns the command line into Options, or into one sentence naming the first mistake found.
 * parse_options lets Qt split the arguments, has small helpers check the text values, and then
 * works out which report each INPUT makes. Help and version leave early, single values are checked
 * next, and the rules between options and INPUTs come last because they rely on the values already
 * read. Unless help or version was asked for, a successful result has `inputs` and `outputs` of
 * equal length with matching positions.
 */
#include "cli/options.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "run/paths.h"

namespace orvik::batch {
namespace {

// This text shares no constants with the code: the defaults it tells (10pt, 0.5, letter) are set
// in Options, and the ranges are checked by the helpers below. A change in one place has to be
// made in the other as well.
constexpr const char* kHelp =
    R"(Usage: orvik-batch [options] INPUT...
Make a PDF report from a file of Maxima commands (INPUT, or - for standard input).
Several INPUTs make one report each, several at once, and the exit status is the worst of
theirs (from the worst: 2, 1, 3, 4, 5, 0).

Options:
  -o, --output FILE.pdf  where the report goes (default: INPUT with .pdf, or .html with
                         --html; required with -; only with one INPUT)
      --output-dir DIR   put each report into DIR, named after its INPUT
  -j, --jobs N           make up to N reports at once (default: the number of processors)
      --keep-working-folder
                         keep the working folder of each run (its LaTeX, pictures and logs)
                         and print where it is (default: it is removed when the run ends)
      --font-size SIZE   10pt, 11pt or 12pt (default: 10pt)
      --scale X          picture width as a fraction of the text width, 0.1 to 1.0
                         in steps of 0.1 (default: 0.5)
      --html             make the report as a web page that works offline, without LaTeX:
                         FILE.html, with KaTeX, the pictures and the page's files in
                         FILE_files beside it
      --export PATH      also export the PDF (with --html the page), the LaTeX source and
                         the pictures into PATH_folder
      --timeout SECONDS  end the run after this many seconds (default: no limit)
      --worksheet        read INPUT as Maxima reads a batch file: statements end at
                         ; or $ and may span lines, comments between them are text
      --lines            read INPUT one command per line
                         (default: a worksheet when its statements end at ; or $,
                         else one command per line, as the window reads it)
      --paper SIZE       letter or a4 (default: letter)
      --title TEXT       the report's title (default: Maxima LaTeX-PDF Generation)
      --show-messages    also show Maxima's own messages and failures in full
      --quiet            print nothing when all went well (no progress log)
  -h, --help             show this help and exit
      --version          show the version and exit

Exit status:
  0  a report was made with every command
  1  no report was made (Maxima could not process the commands, LaTeX failed,
     a program is missing, or another error)
  2  bad usage (unknown option, bad font size or scale, unreadable or non-UTF-8 input,
     input larger than 64 MB)
  3  the command list is empty
  4  a report was made but the run was cut short (time limit, or Maxima stopped early)
  5  a report was made but some commands failed (listed on standard error)
)";

// More runs at once than this would only wait for each other (each starts Maxima and pdflatex).
constexpr int kMostJobs = 256;

// QTimer counts in int milliseconds.
constexpr double kLongestTimeout = 2'000'000.0;

// "0.5", ".5", "1", "1.0", "0.50": k/10 for k in 1..10; anything else gives nothing.
std::optional<double> parse_scale(std::string_view text) {
  // The text is taken apart by hand, digit by digit, so that only exact tenths pass and no
  // rounding can let a near value through. Without a dot, `whole` is the entire text and
  // `fraction` is empty.
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // Refuses an empty text and a lone ".", while "1." and ".5" go on, since one side is enough.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  const auto digits = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // An empty side passes this test, but a sign, a blank, an exponent or a second dot does not.
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  // Digits after the first decimal may only be zeros: "0.50" passes, "0.25" stops here because of
  // its 5.
  if (fraction.size() > 1 && fraction.find_first_not_of('0', 1) != std::string_view::npos) {
    return std::nullopt;
  }
  // Strips leading zeros, so "0" and "00" leave nothing and "01" leaves "1". When there is no
  // other digit the search gives npos, and min() brings it back to the size, which substr accepts.
  const std::string_view units = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  if (units.size() > 1 || (units.size() == 1 && units != "1")) return std::nullopt;
  // Counts in tenths: "0.5" gives 0 + 5 = 5, "1.0" gives 10 + 0 = 10, and "1.5" gives 15, which
  // the range check below refuses, as it does the 0 from "0.0".
  const int k = (units == "1" ? 10 : 0) + (fraction.empty() ? 0 : fraction[0] - '0');
  if (k < 1 || k > 10) return std::nullopt;
  return k / 10.0;
}

// A whole number of jobs from 1 to kMostJobs; anything else gives nothing.
std::optional<int> parse_jobs(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so the end must be compared too, or
  // "4x" would pass as 4. An empty text and a number too large for int come back as an error code.
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMostJobs) {
    return std::nullopt;
  }
  return n;
}

// Seconds as a decimal number, such as "1.5" for 1500 ms; text left over after the number, zero,
// negative values and those above kLongestTimeout give nothing.
std::optional<std::chrono::milliseconds> parse_timeout(std::string_view text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars also reads "inf" and "nan", hence the finite test. The upper limit of 2,000,000 s
  // is 2,000,000,000 ms, just under the largest int, 2,147,483,647.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > kLongestTimeout) {
    return std::nullopt;
  }
  // A tiny positive time such as 0.0001 s rounds to 0 ms; it is raised to 1 so that a limit that
  // was asked for never becomes zero.
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// The parser's own complaint, in our words: it names the option as it was given.
QString usage_mistake(const QCommandLineParser& parser) {
  // Unknown names are looked at first because Qt lists them apart from its message. Only the first
  // is reported, with "-" before a one-letter name and "--" before a longer one.
  const QStringList unknown = parser.unknownOptionNames();
  if (!unknown.isEmpty()) {
    const QString& name = unknown.front();
    return QStringLiteral("unknown option '%1%2'")
        .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
  }
  const QString text = parser.errorText();
  // Qt offers no code for the other mistakes, so they are told apart by the opening words of its
  // English text, and the option is taken from between the quotes. If the wording does not match,
  // Qt's own text is returned unchanged.
  const QRegularExpressionMatch quoted = QRegularExpression(QStringLiteral("'(.*)'")).match(text);
  if (quoted.hasMatch() && text.startsWith(QStringLiteral("Missing value"))) {
    return QStringLiteral("option '%1' needs a value").arg(quoted.captured(1));
  }
  if (quoted.hasMatch() && text.startsWith(QStringLiteral("Unexpected value"))) {
    return QStringLiteral("option '%1' takes no value").arg(quoted.captured(1));
  }
  return text;
}

// Reads the path that `option` gives, if given, into `into`; an empty one is a mistake, which
// names what the option `needs`.
bool read_path(const QCommandLineParser& parser, const QCommandLineOption& option,
               const char* needs, std::optional<std::filesystem::path>& into, QString& error) {
  // An option that was not given is no mistake: `into` keeps what it had, and `error` is written
  // only when the result is false.
  if (!parser.isSet(option)) return true;
  const QString value = parser.value(option);
  if (value.isEmpty()) {
    // The last name is the long one, because options with two names list the short one first; so
    // "-o ''" is reported as '--output'.
    error = QStringLiteral("option '--%1' needs %2").arg(option.names().last(), needs);
    return false;
  }
  into = to_path(value);
  return true;
}

}  // namespace

QString help_text() {
  return QString::fromUtf8(kHelp);
}

std::optional<Options> parse_options(const QStringList& arguments, QString& error) {
  // Descriptions are left empty, as the help comes from kHelp and not from Qt. A third argument,
  // the value's name, is what makes an option take a value; those without it are plain switches.
  const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")}, {},
                                  QStringLiteral("FILE.pdf"));
  const QCommandLineOption font_size(QStringLiteral("font-size"), {}, QStringLiteral("SIZE"));
  const QCommandLineOption scale(QStringLiteral("scale"), {}, QStringLiteral("X"));
  const QCommandLineOption export_to(QStringLiteral("export"), {}, QStringLiteral("PATH"));
  const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("SECONDS"));
  const QCommandLineOption quiet(QStringLiteral("quiet"));
  const QCommandLineOption show_messages(QStringLiteral("show-messages"));
  const QCommandLineOption html(QStringLiteral("html"));
  const QCommandLineOption worksheet(QStringLiteral("worksheet"));
  const QCommandLineOption lines(QStringLiteral("lines"));
  const QCommandLineOption paper(QStringLiteral("paper"), {}, QStringLiteral("SIZE"));
  const QCommandLineOption title(QStringLiteral("title"), {}, QStringLiteral("TEXT"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption output_dir(QStringLiteral("output-dir"), {}, QStringLiteral("DIR"));
  const QCommandLineOption jobs(QStringList{QStringLiteral("j"), QStringLiteral("jobs")}, {},
                                QStringLiteral("N"));
  const QCommandLineOption keep_working_folder(QStringLiteral("keep-working-folder"));
  QCommandLineParser parser;
  // An option declared above is recognized only when it also stands in one of these two lists;
  // otherwise parse() would report it as unknown.
  parser.addOptions({output, font_size, scale, export_to, timeout, worksheet, paper, title,
                     show_messages, html, quiet, help, version});
  parser.addOptions({output_dir, jobs, keep_working_folder, lines});
  // parse() only reports a mistake, where Qt's process() would print it and end the program. It
  // skips the first argument as the program's name.
  if (!parser.parse(arguments)) {
    error = usage_mistake(parser);
    return std::nullopt;
  }

  Options options;
  options.help = parser.isSet(help);
  options.version = parser.isSet(version);
  options.quiet = parser.isSet(quiet);
  options.show_messages = parser.isSet(show_messages);
  options.html = parser.isSet(html);
  if (parser.isSet(worksheet)) options.reading_mode = ReadingMode::Worksheet;
  if (parser.isSet(lines)) options.reading_mode = ReadingMode::Lines;
  // Leaves before anything about INPUTs is checked, so --help works alone. In this case `inputs`
  // and `outputs` are empty, and callers must look at help and version first.
  if (options.help || options.version) return options;
  if (parser.isSet(worksheet) && parser.isSet(lines)) {
    error = QStringLiteral("--worksheet and --lines cannot be used together: choose one reading");
    return std::nullopt;
  }

  // The calls stop at the first false, so `error` tells of the first bad path only.
  if (!read_path(parser, output, "a file name", options.output, error) ||
      !read_path(parser, export_to, "a path", options.export_to, error) ||
      !read_path(parser, output_dir, "a folder", options.output_dir, error)) {
    return std::nullopt;
  }
  options.keep_working_folder = parser.isSet(keep_working_folder);
  // Kept at 1 or more in case the processor count cannot be found.
  options.jobs = std::max(1, QThread::idealThreadCount());
  if (parser.isSet(jobs)) {
    // Qt's value() gives the last one when an option is repeated, so "-j 2 -j 8" asks for 8.
    const QString value = parser.value(jobs);
    const std::optional<int> n = parse_jobs(value.toStdString());
    if (!n) {
      error = QStringLiteral("bad number of jobs '%1': give a whole number from 1 to %2")
                  .arg(value)
                  .arg(kMostJobs);
      return std::nullopt;
    }
    options.jobs = *n;
  }
  // A path ending in '/', such as "out/", has no file name, and the export needs one to build its
  // PATH_folder name from.
  if (options.export_to && options.export_to->filename().empty()) {
    error = QStringLiteral("bad export path '%1': it needs a name after the last '/'")
                .arg(parser.value(export_to));
    return std::nullopt;
  }
  if (parser.isSet(font_size)) {
    const QString value = parser.value(font_size);
    if (value != QLatin1String("10pt") && value != QLatin1String("11pt") &&
        value != QLatin1String("12pt")) {
      error = QStringLiteral("bad font size '%1': choose 10pt, 11pt or 12pt").arg(value);
      return std::nullopt;
    }
    options.font_size = value.toStdString();
  }
  if (parser.isSet(scale)) {
    const QString value = parser.value(scale);
    const std::optional<double> k = parse_scale(value.toStdString());
    if (!k) {
      error = QStringLiteral("bad scale '%1': choose 0.1 to 1.0 in steps of 0.1").arg(value);
      return std::nullopt;
    }
    options.scale = *k;
  }
  // "letter" passes without an assignment because Options starts with it; if that default changes,
  // it has to be set here.
  if (parser.isSet(paper)) {
    const QString value = parser.value(paper);
    if (value == QLatin1String("a4")) {
      options.paper = Paper::a4;
    } else if (value != QLatin1String("letter")) {
      error = QStringLiteral("bad paper '%1': choose letter or a4").arg(value);
      return std::nullopt;
    }
  }
  // Without --title Qt gives an empty string, the same as --title "", and Options takes empty as
  // the usual title.
  options.title = parser.value(title).toStdString();
  if (parser.isSet(timeout)) {
    const QString value = parser.value(timeout);
    // Nothing in `timeout` normally means no limit; here, where the option was given, it means the
    // value was bad.
    options.timeout = parse_timeout(value.toStdString());
    if (!options.timeout) {
      // The cast to an integer makes the message say 2000000 rather than a number with an
      // exponent.
      error = QStringLiteral("bad timeout '%1': give a positive number of seconds, at most %2")
                  .arg(value)
                  .arg(static_cast<qlonglong>(kLongestTimeout));
      return std::nullopt;
    }
  }

  const QStringList inputs = parser.positionalArguments();
  if (inputs.isEmpty()) {
    error = QStringLiteral("no INPUT given");
    return std::nullopt;
  }
  for (const QString& input : inputs) options.inputs.push_back(to_path(input).string());
  options.input = options.inputs.front();
  if (options.inputs.size() > 1) {
    // Picks the first thing that cannot be shared by several INPUTs, or null when there is none:
    // "a.mac b.mac -o r.pdf" is refused with "--output takes only one INPUT, and 2 were given".
    const char* alone =
        options.output      ? "--output"
        : options.export_to ? "--export"
        : std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()
            ? "- (standard input)"
            : nullptr;
    if (alone != nullptr) {
      error = QStringLiteral("%1 takes only one INPUT, and %2 were given")
                  .arg(QString::fromLatin1(alone))
                  .arg(options.inputs.size());
      return std::nullopt;
    }
  }
  if (options.output && options.output_dir) {
    error = QStringLiteral("--output and --output-dir cannot go together");
    return std::nullopt;
  }
  // Looking at the first INPUT is enough, as "-" among several was refused above. --output-dir
  // does not help here, because "-" has no name to call the report after.
  if (options.input == "-" && !options.output) {
    error = QStringLiteral("--output is required when INPUT is -");
    return std::nullopt;
  }
  // A path given with --output is used as it stands, with no extension added or changed, even with
  // --html.
  if (options.output) {
    options.outputs.push_back(*options.output);
    return options;
  }
  const char* extension = options.html ? ".html" : ".pdf";
  for (const std::string& input : options.inputs) {
    // Only the last extension is replaced: "a/run.mac" makes "a/run.pdf", and with --output-dir
    // out it makes "out/run.pdf".
    std::filesystem::path report = std::filesystem::path(input).replace_extension(extension);
    if (options.output_dir) report = *options.output_dir / report.filename();
    // Two inputs of one name in different folders would make one report.
    const auto same = std::find_if(options.outputs.begin(), options.outputs.end(),
                                   [&](const std::filesystem::path& made) {
                                     // Paths are compared as normalized text, without asking the
                                     // file system, so "./x.mac" and "x.txt" are found to make the
                                     // same "x.pdf".
                                     return made.lexically_normal() == report.lexically_normal();
                                   });
    if (same != options.outputs.end()) {
      // outputs[k] is made from inputs[k], so the position of the clashing report also finds the
      // INPUT that made it.
      const std::string& other = options.inputs[same - options.outputs.begin()];
      error = QStringLiteral("'%1' and '%2' would both make '%3'")
                  .arg(to_qstring(other), to_qstring(input), to_qstring(report));
      return std::nullopt;
    }
    options.outputs.push_back(std::move(report));
  }
  // Set last, since the checks above read `output` as "--output was given"; from here on it is
  // simply the first INPUT's report.
  options.output = options.outputs.front();
  return options;
}

}  // namespace orvik::batch
