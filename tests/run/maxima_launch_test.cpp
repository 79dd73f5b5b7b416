// Starting Maxima without its start script: when the script on the search path is the known one
// for GCL and nothing could change what it runs, its Lisp image is started directly, with the
// script's arguments and environment; in every other case the script itself runs.
#include "run/maxima_launch.h"

#include <sys/stat.h>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "support/test_support.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

// Two options that leave the choice of start open. The tests that use them compare the start that
// comes back and never run it, so no check.mac is written.
const QStringList kOptions = {QStringLiteral("-b"), QStringLiteral("check.mac")};

// A copy of the installed start script on a search path of its own, choosing an image under a
// prefix of its own, with a home folder of its own.
struct Installed {
  // The copy is made from the machine's own /usr/bin/maxima, so these tests need that script
  // installed. Two of its assignments are rewritten so that it names the image made here, and
  // environment starts empty, which keeps the tester's own MAXIMA_ and GCL_ variables out.
  explicit Installed(const test::Scratch& scratch) : root(scratch.fs()) {
    image = root / "prefix/lib/maxima/9.9.9/binary-gcl/maxima";
    fs::create_directories(image.parent_path());
    fs::create_directories(root / "bin");
    fs::create_directories(root / "home");
    // A stub is enough, as the image is looked for but not run; what counts is that it exists and
    // is executable.
    test::write_text(image, "#!/bin/sh\n");
    ::chmod(image.c_str(), 0755);
    QString text = QString::fromUtf8(test::read_all(QStringLiteral("/usr/bin/maxima")));
    // Whatever version the installed script names becomes 9.9.9. Together with the prefix replaced
    // below, this must give the path in image, root/prefix/lib/maxima/9.9.9/binary-gcl/maxima, so
    // the three have to change together.
    text.replace(QRegularExpression(QStringLiteral("MAXIMA_VERSION=\"[^\"]*\"")),
                 QStringLiteral("MAXIMA_VERSION=\"9.9.9\""));
    text.replace(QStringLiteral("prefix=`unixize \"/usr\"`"),
                 QStringLiteral("prefix=`unixize \"%1\"`").arg(to_qstring(root / "prefix")));
    write_script(text);
    // The copy's folder comes first, so a search for maxima finds it before the one in /usr/bin.
    environment.insert(QStringLiteral("PATH"),
                       to_qstring(root / "bin") + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), to_qstring(root / "home"));
  }

  // Writes the file anew and sets its mode each time, so a test can replace the script at any
  // point before it asks for a start.
  void write_script(const QString& text) const {
    test::write_text(root / "bin/maxima", text.toStdString());
    ::chmod((root / "bin/maxima").c_str(), 0755);
  }
  // Read back from disk, so that a change is made to the rewritten copy and not to the installed
  // script.
  QString script() const { return QString::fromUtf8(test::read_all(root / "bin/maxima")); }

  fs::path root;
  fs::path image;
  QProcessEnvironment environment;
};

// What the Maxima started by `start` prints about where it found itself and what it was given.
QByteArray what_maxima_says(const MaximaStart& start, const QString& dir) {
  // Standard input is the null device, so a Maxima that asks for input meets the end of file
  // instead of waiting. The text "did not end" comes back after five minutes, but also when the
  // program could not be started at all.
  QProcess maxima;
  maxima.setWorkingDirectory(dir);
  maxima.setProcessEnvironment(start.environment);
  maxima.setStandardInputFile(QProcess::nullDevice());
  maxima.setProcessChannelMode(QProcess::MergedChannels);
  maxima.start(start.program, start.arguments);
  if (!maxima.waitForFinished(300000)) return "did not end";
  return maxima.readAll();
}

}  // namespace

class MaximaLaunchTest : public QObject {
  Q_OBJECT

 private slots:
  // In each row, change lists steps separated by a comma and a space, which the test applies in
  // order to a fresh Installed; direct says whether the image is then expected to be started.
  void choosesTheImageOrTheScript_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("direct");
    QTest::newRow("the known script") << "" << true;
    QTest::newRow("MAXIMA_LISP=gcl") << "env MAXIMA_LISP=gcl" << true;
    // Set but empty counts here as not set, unlike MAXIMA_LISP_OPTIONS below, where being set at
    // all is enough to run the script.
    QTest::newRow("an empty MAXIMA_LISP") << "env MAXIMA_LISP=" << true;
    // The maximarc at home would choose SBCL, but MAXIMA_USERDIR names an empty folder, so that
    // file does not count and the direct start stands.
    QTest::newRow("a maximarc beside another user folder") << "home maximarc, userdir" << true;
    // What the script would choose differently.
    QTest::newRow("image missing") << "no image" << false;
    QTest::newRow("image not executable") << "image 0644" << false;
    QTest::newRow("MAXIMA_LISP=sbcl") << "env MAXIMA_LISP=sbcl" << false;
    // Even the version the script would choose by itself leads to the script: the presence of the
    // variable decides, not its value.
    QTest::newRow("MAXIMA_VERSION") << "env MAXIMA_VERSION=9.9.9" << false;
    QTest::newRow("MAXIMA_LISP_OPTIONS") << "env MAXIMA_LISP_OPTIONS=" << false;
    QTest::newRow("MAXIMA_INITIAL_FOLDER") << "env MAXIMA_INITIAL_FOLDER=/" << false;
    QTest::newRow("MAXIMA_LAYOUT_AUTOTOOLS") << "env MAXIMA_LAYOUT_AUTOTOOLS=true" << false;
    QTest::newRow("MAXIMA_IMAGESDIR") << "env MAXIMA_IMAGESDIR=/" << false;
    QTest::newRow("a maximarc at home") << "home maximarc" << false;
    QTest::newRow("a maximarc in MAXIMA_USERDIR") << "userdir maximarc" << false;
    QTest::newRow("option --lisp=") << "option --lisp=sbcl" << false;
    // The bare option, with no value after it, is already enough.
    QTest::newRow("option -l") << "option -l" << false;
    QTest::newRow("option --userdir=") << "option --userdir=/tmp" << false;
    QTest::newRow("option -u") << "option -u" << false;
    // Another start script, or none.
    QTest::newRow("a script that runs another") << "script calls /usr/bin/maxima" << false;
    QTest::newRow("a script exporting more") << "script exports" << false;
    QTest::newRow("a script choosing SBCL") << "script sbcl" << false;
    QTest::newRow("a script with another exec line") << "script exec" << false;
    QTest::newRow("not on the search path") << "env PATH=/nonexistent" << false;
    QTest::newRow("no search path") << "no PATH" << false;
  }
  void choosesTheImageOrTheScript() {
    QFETCH(QString, change);
    QFETCH(bool, direct);
    test::Scratch scratch;
    Installed installed(scratch);
    QStringList options = kOptions;
    const auto maximarc = [](const fs::path& folder) {
      fs::create_directories(folder);
      test::write_text(folder / "maximarc", "MAXIMA_LISP=sbcl\n");
    };
    // Empty parts are skipped, so the first row, with an empty change, leaves the installation as
    // it was made.
    for (const QString& part : change.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
      if (part.startsWith(QStringLiteral("env "))) {
        // Cuts at each equals sign, so a row needs one, even for an empty value, and the value
        // itself cannot hold another: "env MAXIMA_LISP=" gives the name and an empty string.
        const QStringList pair = part.mid(4).split(QLatin1Char('='));
        installed.environment.insert(pair[0], pair[1]);
      } else if (part == QStringLiteral("no PATH")) {
        installed.environment.remove(QStringLiteral("PATH"));
      } else if (part == QStringLiteral("no image")) {
        fs::remove(installed.image);
      } else if (part == QStringLiteral("image 0644")) {
        ::chmod(installed.image.c_str(), 0644);
      } else if (part == QStringLiteral("home maximarc")) {
        maximarc(installed.root / "home/.maxima");
      } else if (part == QStringLiteral("userdir")) {
        fs::create_directories(installed.root / "userdir");
        installed.environment.insert(QStringLiteral("MAXIMA_USERDIR"),
                                     to_qstring(installed.root / "userdir"));
      } else if (part == QStringLiteral("userdir maximarc")) {
        maximarc(installed.root / "userdir");
        installed.environment.insert(QStringLiteral("MAXIMA_USERDIR"),
                                     to_qstring(installed.root / "userdir"));
      } else if (part.startsWith(QStringLiteral("option "))) {
        options << part.mid(7);
      } else if (part == QStringLiteral("script calls /usr/bin/maxima")) {
        installed.write_script(QStringLiteral("#!/bin/sh\nexec /usr/bin/maxima \"$@\"\n"));
      } else if (part == QStringLiteral("script exports")) {
        // If the text to replace were not in the script, the copy would stay the known one and
        // start directly, so the row would fail instead of passing without testing its change. The
        // same holds for the two replacements below.
        installed.write_script(installed.script().replace(
            QStringLiteral("#!/bin/sh\n"), QStringLiteral("#!/bin/sh\nexport LD_PRELOAD=x\n")));
      } else if (part == QStringLiteral("script sbcl")) {
        installed.write_script(installed.script().replace(
            QStringLiteral("MAXIMA_DEFAULT_LISP=gcl"), QStringLiteral("MAXIMA_DEFAULT_LISP=sbcl")));
      } else if (part == QStringLiteral("script exec")) {
        installed.write_script(
            installed.script().replace(QStringLiteral("-eval '(cl-user::run)'"),
                                       QStringLiteral("-eval '(cl-user::run)' -other")));
      } else {
        // A misspelt step ends the test here; otherwise the row would be judged on an unchanged
        // installation.
        QFAIL(qPrintable(QStringLiteral("unknown change ") + part));
      }
    }

    const MaximaStart start = maxima_start(options, installed.environment, scratch.path());
    QCOMPARE(start.direct, direct);
    if (direct) {
      QCOMPARE(start.program, to_qstring(installed.image));
      // The script's own arguments come first and the caller's follow unchanged, so the list here
      // is -eval, (cl-user::run), -f, --, -b, check.mac.
      QCOMPARE(start.arguments, QStringList({"-eval", "(cl-user::run)", "-f", "--"}) + options);
    } else {
      QCOMPARE(start.program, QStringLiteral("maxima"));
      QCOMPARE(start.arguments, options);
      // When the script runs it makes its own settings, so it must get the environment exactly as
      // given.
      QCOMPARE(start.environment, installed.environment);
    }
  }

  // The image sees what the script would give it: GCL's memory settings where the user set none,
  // no empty MAXIMA_DIRECTORY, and PWD the folder it runs in.
  void givesTheScriptsEnvironment() {
    test::Scratch scratch;
    Installed installed(scratch);
    // One variable for each case: a value the user set is kept, an empty memory setting is filled
    // in like a missing one, an empty MAXIMA_DIRECTORY is dropped, and MAXIMA_OBJDIR passes
    // through.
    installed.environment.insert(QStringLiteral("GCL_MEM_MULTIPLE"), QStringLiteral("0.5"));
    installed.environment.insert(QStringLiteral("GCL_GC_PAGE_MAX"), QString());
    installed.environment.insert(QStringLiteral("MAXIMA_DIRECTORY"), QString());
    installed.environment.insert(QStringLiteral("MAXIMA_OBJDIR"), QStringLiteral("/objdir"));
    const MaximaStart start = maxima_start(kOptions, installed.environment, scratch.path());
    QVERIFY(start.direct);
    // Starting from the given environment makes an added, lost or altered variable that is not
    // named below fail the comparison.
    QProcessEnvironment expected = installed.environment;
    expected.insert(QStringLiteral("GCL_GC_PAGE_THRESH"), QStringLiteral("0.2"));
    expected.insert(QStringLiteral("GCL_GC_ALLOC_MIN"), QStringLiteral("0.01"));
    expected.insert(QStringLiteral("GCL_GC_PAGE_MAX"), QStringLiteral("0.05"));
    expected.remove(QStringLiteral("MAXIMA_DIRECTORY"));
    // The canonical path, because the temporary folder may be reached through a symbolic link.
    expected.insert(QStringLiteral("PWD"), QFileInfo(scratch.path()).canonicalFilePath());
    QCOMPARE(start.environment.toStringList(), expected.toStringList());
  }

  // The first collection comes at about 256 MB of heap, as a fraction of the largest heap GCL
  // allows; a threshold the user set, an unknown memory size, or a machine small enough that the
  // script's own threshold comes sooner, change nothing.
  void gcThresholdStartsCollectingEarly_data() {
    // The expected values are 0.25 GB divided by the memory times the multiple, to three decimals,
    // with 0.2 as the multiple where none is usable. For 24 GB that is 0.25 / 4.8 = 0.052, and
    // with a multiple of 0.5 it is 0.25 / 12 = 0.021.
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<QString>("multiple");
    QTest::addColumn<double>("gigabytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("24 GB") << QString() << QString() << 24.0 << QStringLiteral("0.052");
    QTest::newRow("64 GB") << QString() << QString() << 64.0 << QStringLiteral("0.020");
    QTest::newRow("user's multiple") << QString() << QStringLiteral("0.5") << 24.0
                                     << QStringLiteral("0.021");
    QTest::newRow("multiple not a number")
        << QString() << QStringLiteral("much") << 24.0 << QStringLiteral("0.052");
    QTest::newRow("user's threshold") << QStringLiteral("0.3") << QString() << 24.0
                                      << QStringLiteral("0.3");
    // 0.25 / 0.8 is about 0.31, above the script's 0.2, so the variable stays unset, which reads
    // back as an empty string.
    QTest::newRow("4 GB: the script's is sooner") << QString() << QString() << 4.0 << QString();
    QTest::newRow("memory unknown") << QString() << QString() << 0.0 << QString();
    // The quotient would round to 0.000 at three decimals; 0.001 is the least that is written.
    QTest::newRow("huge memory") << QString() << QString() << 1.0e6 << QStringLiteral("0.001");
  }
  void gcThresholdStartsCollectingEarly() {
    QFETCH(QString, threshold);
    QFETCH(QString, multiple);
    QFETCH(double, gigabytes);
    QFETCH(QString, expected);
    QProcessEnvironment environment;
    // An empty column means the variable is absent, not set to nothing.
    if (!threshold.isEmpty()) environment.insert(QStringLiteral("GCL_GC_PAGE_THRESH"), threshold);
    if (!multiple.isEmpty()) environment.insert(QStringLiteral("GCL_MEM_MULTIPLE"), multiple);
    set_gc_threshold(environment, static_cast<std::uint64_t>(gigabytes * (1ull << 30)));
    QCOMPARE(environment.value(QStringLiteral("GCL_GC_PAGE_THRESH")), expected);
    // The multiple is read but never rewritten, not even when it is no number.
    QCOMPARE(environment.value(QStringLiteral("GCL_MEM_MULTIPLE")), multiple);
  }

  // The installed Maxima, started both ways, finds the same folders and settings.
  void theImageSaysWhatTheScriptSays() {
    test::Scratch scratch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tester's own PWD must not reach either run, so that the folder reported is the one set
    // for that run.
    environment.remove(QStringLiteral("PWD"));
    // The first line prints the prefix and the environment as Maxima's Lisp sees it; the second
    // asks for the folders Maxima worked out from them.
    const QStringList options = {
        QStringLiteral("--very-quiet"),
        QStringLiteral("--batch-string=:lisp (list *maxima-prefix* (mapcar (function "
                       "maxima-getenv) (list \"GCL_MEM_MULTIPLE\" \"GCL_GC_PAGE_THRESH\" "
                       "\"GCL_GC_ALLOC_MIN\" \"GCL_GC_PAGE_MAX\" \"PWD\" \"MAXIMA_USERDIR\")))\n"
                       "[maxima_userdir, maxima_tempdir, maxima_objdir, file_search_maxima];")};
    const MaximaStart direct = maxima_start(options, environment, scratch.path());
    // Without a direct start, the comparison below would set the script against itself and prove
    // nothing.
    QVERIFY(direct.direct);
    const QByteArray said = what_maxima_says(direct, scratch.path());
    // Two runs that both failed could give equal text, so the answer must first hold a real
    // threshold and the working folder.
    QVERIFY2(said.contains("0.2") && said.contains(QFile::encodeName(scratch.path())), said);
    // The script gets the environment from before maxima_start, so what matches in the output is
    // what the script sets up by itself.
    QCOMPARE(said, what_maxima_says(MaximaStart{QStringLiteral("maxima"), options, environment},
                                    scratch.path()));
  }
};

QTEST_GUILESS_MAIN(MaximaLaunchTest)
#include "maxima_launch_test.moc"
