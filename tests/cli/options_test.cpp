// orvik-batch's options, read in-process: every accepted spelling and every named usage mistake.
#include "cli/options.h"

#include <QTest>
#include <QThread>

using orvik::batch::Options;
using orvik::batch::parse_options;
namespace fs = std::filesystem;

namespace {

// Reads `args` as the program's arguments after its name.
std::optional<Options> parse(const QStringList& args, QString& error) {
  // parse_options takes the whole argument list, so a name must fill the first place; without it
  // the first real argument would be taken for the name.
  return parse_options(QStringList{QStringLiteral("orvik-batch")} + args, error);
}

}  // namespace

// Qt Test runs a slot once for each row that the slot of the same name plus _data has added, so
// the two names must change together. The tables for good command lines expect a filled result,
// and mistakes expects an empty one with its message.
class OptionsTest : public QObject {
  Q_OBJECT

 private slots:
  // What each spelling gives: input, output, font size, scale, export, timeout (ms, 0: none).
  void accepted_data() {
    // Each row below must give its values in the order of these columns and with exactly their
    // types. The compiler does not check this: a 1 in place of 1.0 for the scale stops the test
    // only when it runs.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("font");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("exported");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("quiet");
    // This row pins the defaults: the report takes the input's name with the suffix pdf, at 10pt
    // and scale 0.5, and nothing else is set.
    QTest::newRow("plain") << QStringList{"in.mac"} << "in.mac"
                           << "in.pdf"
                           << "10pt" << 0.5 << "" << 0 << false;
    // The report lands in the input's own folder, not in the folder the program was started from.
    QTest::newRow("output beside a folder input") << QStringList{"notes/in.mac"} << "notes/in.mac"
                                                  << "notes/in.pdf"
                                                  << "10pt" << 0.5 << "" << 0 << false;
    // Different spellings of one number must give the same scale: a missing leading digit, a bare
    // final point and extra zeros are all accepted.
    const std::pair<const char*, double> scales[] = {{"0.1", 0.1},  {".5", 0.5}, {"0.50", 0.5},
                                                     {"1", 1.0},    {"1.", 1.0}, {"1.0", 1.0},
                                                     {"01.0", 1.0}, {"0.3", 0.3}};
    for (const auto& [text, value] : scales) {
      QTest::addRow("scale %s", text) << QStringList{"--scale", text, "in.mac"} << "in.mac"
                                      << "in.pdf"
                                      << "10pt" << value << "" << 0 << false;
    }
    // The timeout is given in seconds and kept in milliseconds, so 2.5 becomes 2500.
    QTest::newRow("--opt=value") << QStringList{"--font-size=12pt", "--scale=0.3", "--timeout=2.5",
                                                "--output=r.pdf",   "--export=e",  "in.mac"}
                                 << "in.mac"
                                 << "r.pdf"
                                 << "12pt" << 0.3 << "e" << 2500 << false;
    QTest::newRow("short output") << QStringList{"-o", "r.pdf", "in.mac"} << "in.mac"
                                  << "r.pdf"
                                  << "10pt" << 0.5 << "" << 0 << false;
    // The value may follow the letter with no space, so -or.pdf is -o with r.pdf and not a group
    // of single-letter switches.
    QTest::newRow("short output joined") << QStringList{"-or.pdf", "in.mac"} << "in.mac"
                                         << "r.pdf"
                                         << "10pt" << 0.5 << "" << 0 << false;
    QTest::newRow("options after input")
        << QStringList{"in.mac", "--font-size", "11pt", "--quiet"} << "in.mac"
        << "in.pdf"
        << "11pt" << 0.5 << "" << 0 << true;
    // After -- an argument is a file even when it starts with a dash; without that mark -in.mac
    // would be read as an option.
    QTest::newRow("end of options") << QStringList{"--quiet", "--", "-in.mac"} << "-in.mac"
                                    << "-in.pdf"
                                    << "10pt" << 0.5 << "" << 0 << true;
    QTest::newRow("standard input") << QStringList{"-", "-o", "r.pdf"} << "-"
                                    << "r.pdf"
                                    << "10pt" << 0.5 << "" << 0 << false;
    // A repeated option is not a mistake: the later 0.4 replaces 0.2.
    QTest::newRow("the last of a repeated option")
        << QStringList{"--scale", "0.2", "--scale", "0.4", "in.mac"} << "in.mac"
        << "in.pdf"
        << "10pt" << 0.4 << "" << 0 << false;
    // The switch changes only the suffix of the derived name; the folder dir/ is kept.
    QTest::newRow("a web page") << QStringList{"--html", "dir/in.mac"} << "dir/in.mac"
                                << "dir/in.html"
                                << "10pt" << 0.5 << "" << 0 << false;
    // The limit itself is allowed: 2000000 seconds are 2,000,000,000 ms, which still fits a 32-bit
    // int, whose largest value is 2,147,483,647.
    QTest::newRow("the longest timeout")
        << QStringList{"--timeout", "2000000", "in.mac"} << "in.mac"
        << "in.pdf"
        << "10pt" << 0.5 << "" << 2'000'000'000 << false;
    // 0.0001 seconds are 0.1 ms. The expected 1 shows that a positive time is never cut down to 0,
    // which this table reads as no timeout.
    QTest::newRow("a timeout under a millisecond")
        << QStringList{"--timeout", "0.0001", "in.mac"} << "in.mac"
        << "in.pdf"
        << "10pt" << 0.5 << "" << 1 << false;
  }

  void accepted() {
    QFETCH(QStringList, args);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, font);
    QFETCH(double, scale);
    QFETCH(QString, exported);
    QFETCH(int, timeout);
    QFETCH(bool, quiet);
    QString error;
    const std::optional<Options> options = parse(args, error);
    // A failed check leaves the slot at once, so the lines below never read through an empty
    // optional.
    QVERIFY2(options, qPrintable(error));
    QCOMPARE(QString::fromStdString(options->input), input);
    QCOMPARE(options->output, std::optional<fs::path>(output.toStdString()));
    QCOMPARE(QString::fromStdString(options->font_size), font);
    QCOMPARE(options->scale, scale);
    // An empty text in the table means that the export must be unset; an export set to an empty
    // path would fail here.
    QCOMPARE(options->export_to,
             exported.isEmpty() ? std::nullopt : std::optional<fs::path>(exported.toStdString()));
    // An unset timeout is turned into 0 to fit the int column. This hides no real value, as
    // mistakes_data has a row where a timeout of 0 is refused.
    QCOMPARE(options->timeout ? static_cast<int>(options->timeout->count()) : 0, timeout);
    QCOMPARE(options->quiet, quiet);
    QVERIFY(!options->help && !options->version);
  }

  // Several INPUTs: the report of each, and how many are made at once.
  void severalInputs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<int>("jobs");  // 0: one per processor
    QTest::addColumn<bool>("kept");
    QTest::newRow("one input") << QStringList{"a.mac"} << QStringList{"a.pdf"} << 0 << false;
    // An input's suffix is replaced whatever it is, and an input without one, such as c, gains it.
    QTest::newRow("beside each input")
        << QStringList{"a.mac", "notes/b.wxmx", "c"} << QStringList{"a.pdf", "notes/b.pdf", "c.pdf"}
        << 0 << false;
    // With an output folder the input's own folder is dropped: notes/b.mac becomes out/b.pdf, not
    // out/notes/b.pdf.
    QTest::newRow("into a folder, two at once, folders kept")
        << QStringList{"--output-dir",         "out", "-j", "2", "a.mac", "notes/b.mac",
                       "--keep-working-folder"}
        << QStringList{"out/a.pdf", "out/b.pdf"} << 2 << true;
    // The slash at the end of out/ must not be doubled in the report's name.
    QTest::newRow("web pages into a folder")
        << QStringList{"--html", "--output-dir=out/", "--jobs=1", "a.mac", "b.mac"}
        << QStringList{"out/a.html", "out/b.html"} << 1 << false;
    QTest::newRow("one input into a folder") << QStringList{"--output-dir", "out", "notes/a.mac"}
                                             << QStringList{"out/a.pdf"} << 0 << false;
  }
  void severalInputs() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, outputs);
    QFETCH(int, jobs);
    QFETCH(bool, kept);
    QString error;
    const std::optional<Options> options = parse(args, error);
    QVERIFY2(options, qPrintable(error));
    QStringList made;
    // The paths are compared as text, which is stricter than comparing paths: out//a.pdf and
    // out/a.pdf are equal as paths but not as strings.
    for (const fs::path& output : options->outputs) made << QString::fromStdString(output.string());
    QCOMPARE(made, outputs);
    QCOMPARE(options->inputs.size(), options->outputs.size());
    // The single output must agree with the first of the list. Calling front() needs a list that
    // is not empty, which the comparison with the expected outputs has settled, as each row names
    // at least one.
    QCOMPARE(options->output, std::optional<fs::path>(options->outputs.front()));
    // The expected number is worked out on the machine that runs the test, since the default
    // depends on its processors; it is at least 1.
    QCOMPARE(options->jobs, jobs == 0 ? std::max(1, QThread::idealThreadCount()) : jobs);
    QCOMPARE(options->keep_working_folder, kept);
  }

  void readingPaperAndTitle_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reading");  // "guessed", "worksheet" or "lines"
    QTest::addColumn<bool>("a4");
    QTest::addColumn<QString>("title");
    QTest::newRow("defaults") << QStringList{"in.mac"} << "guessed" << false << "";
    QTest::newRow("letter") << QStringList{"--paper", "letter", "in.mac"} << "guessed" << false
                            << "";
    // The percent sign and the ampersand must come through unchanged: the title is held as typed,
    // with no escaping at this stage.
    QTest::newRow("worksheet, a4 and a title")
        << QStringList{"--worksheet", "--paper=a4", "--title", "Week 3: 50% done & more",
                       "demo.dem"}
        << "worksheet" << true << "Week 3: 50% done & more";
    QTest::newRow("lines") << QStringList{"in.mac", "--lines"} << "lines" << false << "";
  }
  void readingPaperAndTitle() {
    QFETCH(QStringList, args);
    QFETCH(QString, reading);
    QFETCH(bool, a4);
    QFETCH(QString, title);
    QString error;
    const std::optional<Options> options = parse(args, error);
    QVERIFY2(options, qPrintable(error));
    // The optional is tested before it is read: empty means that neither reading was asked for. A
    // value other than Worksheet counts as lines.
    const QString read = !options->reading_mode                                    ? "guessed"
                         : *options->reading_mode == orvik::ReadingMode::Worksheet ? "worksheet"
                                                                                   : "lines";
    QCOMPARE(read, reading);
    QCOMPARE(options->paper == orvik::Paper::a4, a4);
    QCOMPARE(QString::fromStdString(options->title), title);
  }

  void helpAndVersionWin_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help");
    QTest::newRow("--help") << QStringList{"--help"} << true;
    QTest::newRow("-h") << QStringList{"-h"} << true;
    QTest::newRow("help after input") << QStringList{"in.mac", "--help"} << true;
    // A scale of 7 is out of range and would be refused alone, yet the request for help must still
    // succeed.
    QTest::newRow("help beside a bad scale") << QStringList{"--scale", "7", "--help"} << true;
    QTest::newRow("--version") << QStringList{"--version"} << false;
  }
  void helpAndVersionWin() {
    QFETCH(QStringList, args);
    QFETCH(bool, help);
    QString error;
    const std::optional<Options> options = parse(args, error);
    QVERIFY2(options, qPrintable(error));
    QCOMPARE(options->help, help);
    // Exactly one of the two flags may be set in each row, so a row that does not expect help
    // expects the version.
    QCOMPARE(options->version, !help);
  }

  // Only the first and last lines of the help are fixed, so options can be added between them
  // without touching this test. The line for status 5 has to stay last, with its line break.
  void helpTextShape() {
    const QString help = orvik::batch::help_text();
    QVERIFY(help.startsWith(QStringLiteral("Usage: orvik-batch [options] INPUT...\n")));
    QVERIFY(help.endsWith(QStringLiteral(
        "  5  a report was made but some commands failed (listed on standard error)\n")));
  }

  // Each mistake is named as the user wrote it.
  void mistakes_data() {
    // Messages are compared whole, so a change of wording in the parser needs the same change
    // here.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // Options
    QTest::newRow("unknown option")
        << QStringList{"--colour", "in.mac"} << "unknown option '--colour'";
    // The message names the two switches in a fixed order, even though the row gives --lines
    // first.
    QTest::newRow("both readings") << QStringList{"--lines", "in.mac", "--worksheet"}
                                   << "--worksheet and --lines cannot be used together: choose "
                                      "one reading";
    QTest::newRow("unknown short option") << QStringList{"-x", "in.mac"} << "unknown option '-x'";
    QTest::newRow("value missing")
        << QStringList{"in.mac", "--scale"} << "option '--scale' needs a value";
    // The message quotes the spelling that was used, -o, and not the long name of the same option.
    QTest::newRow("short value missing")
        << QStringList{"in.mac", "-o"} << "option '-o' needs a value";
    QTest::newRow("value to a switch")
        << QStringList{"--quiet=yes", "in.mac"} << "option '--quiet' takes no value";
    // An empty value is told apart from a missing one: the option did get a value, but it names no
    // file.
    QTest::newRow("empty output") << QStringList{"--output=", "in.mac"}
                                  << "option '--output' needs a file name";
    QTest::newRow("empty export") << QStringList{"--export", "", "in.mac"}
                                  << "option '--export' needs a path";
    QTest::newRow("export without a name") << QStringList{"--export", "out/dir/", "in.mac"}
                                           << "bad export path 'out/dir/': it needs a name after "
                                              "the last '/'";
    QTest::newRow("font size without unit") << QStringList{"--font-size", "10", "in.mac"}
                                            << "bad font size '10': choose 10pt, 11pt or 12pt";
    QTest::newRow("font size not offered") << QStringList{"--font-size=14pt", "in.mac"}
                                           << "bad font size '14pt': choose 10pt, 11pt or 12pt";
    // 0.25 lies in the range but off the steps of 0.1, while 0.0 and 1.1 lie just outside it. An
    // empty value is reported as a bad scale, not as a missing one.
    for (const char* scale : {"0.25", "0", "0.0", "1.1", "10", "-0.5", ".", "half", "0.5x", ""}) {
      QTest::addRow("scale '%s'", scale)
          << QStringList{"--scale=" + QString(scale), "in.mac"}
          << QStringLiteral("bad scale '%1': choose 0.1 to 1.0 in steps of 0.1").arg(scale);
    }
    // The names are matched with their case, so A4 is refused although a4 is accepted.
    for (const char* paper : {"A4", "a5", "legal", ""}) {
      QTest::addRow("paper '%s'", paper)
          << QStringList{"--paper=" + QString(paper), "in.mac"}
          << QStringLiteral("bad paper '%1': choose letter or a4").arg(paper);
    }
    // The value is a separate argument here, so -1 must be taken as the timeout's value and not as
    // an option. The last entry is one millisecond past the longest timeout that accepted_data
    // allows.
    for (const char* timeout :
         {"0", "-1", "soon", "inf", "nan", "1e9", "99999999", "2000000.001"}) {
      QTest::addRow("timeout '%s'", timeout)
          << QStringList{"--timeout", timeout, "in.mac"}
          << QStringLiteral("bad timeout '%1': give a positive number of seconds, at most 2000000")
                 .arg(timeout);
    }
    // INPUT
    QTest::newRow("no input") << QStringList{"--quiet"} << "no INPUT given";
    // Standard input has no file name from which a report's name could be derived, so the output
    // must be given.
    QTest::newRow("standard input without output")
        << QStringList{"-"} << "--output is required when INPUT is -";
    // Several INPUTs
    QTest::newRow("output with two inputs") << QStringList{"a.mac", "-o", "r.pdf", "b.mac"}
                                            << "--output takes only one INPUT, and 2 were given";
    QTest::newRow("export with three inputs")
        << QStringList{"a.mac", "b.mac", "c.mac", "--export", "e"}
        << "--export takes only one INPUT, and 3 were given";
    QTest::newRow("standard input among others")
        << QStringList{"a.mac", "-"} << "- (standard input) takes only one INPUT, and 2 were given";
    QTest::newRow("output and output folder")
        << QStringList{"a.mac", "-o", "r.pdf", "--output-dir", "out"}
        << "--output and --output-dir cannot go together";
    QTest::newRow("empty output folder")
        << QStringList{"a.mac", "--output-dir="} << "option '--output-dir' needs a folder";
    // The inputs differ in folder and suffix, but both are lost on the way to the output folder,
    // which leaves out/a.pdf twice.
    QTest::newRow("one report for two inputs")
        << QStringList{"--output-dir", "out", "x/a.mac", "y/a.txt"}
        << "'x/a.mac' and 'y/a.txt' would both make 'out/a.pdf'";
    // The reports a.pdf and ./a.pdf differ as text but are the same file, so a plain comparison of
    // names would miss the clash. The message shows the later spelling.
    QTest::newRow("one input twice")
        << QStringList{"a.mac", "./a.mac"} << "'a.mac' and './a.mac' would both make './a.pdf'";
    // 257 is one past the highest number allowed, and 0, which stands for the default in the table
    // of severalInputs, is refused when typed.
    for (const char* jobs : {"0", "-1", "2.5", "many", "", "257"}) {
      QTest::addRow("jobs '%s'", jobs)
          << QStringList{"-j", jobs, "a.mac", "b.mac"}
          << QStringLiteral("bad number of jobs '%1': give a whole number from 1 to 256").arg(jobs);
    }
  }

  void mistakes() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QString error;
    // The result must be empty as well as the message right: a parser that filled in the error but
    // still returned options would fail here.
    QVERIFY(!parse(args, error));
    QCOMPARE(error, message);
  }
};

// The guiless main makes a core application only, so the test runs without a display.
QTEST_GUILESS_MAIN(OptionsTest)
#include "options_test.moc"
