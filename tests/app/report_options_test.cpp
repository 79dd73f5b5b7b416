// The report options of the window after the original four cells (reading mode, paper, title,
// Maxima's messages): what they put into the run's request, and that the next session finds them
// again.
// Settings go to a folder of the test's own, never the user's.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/dialogs.h"
#include "app/orvik_app.h"
#include "run/generation_run.h"
#include "support/recording_dialogs.h"

using namespace orvik;

namespace {

// The application with its dialogs recorded and its controls looked up by object name. The order
// of the members matters: app takes a reference to dialogs, and the pointers below are filled by
// searching app, so each is built after what it uses. The pointers are valid only while this
// struct lives.
struct Window {
  template <class T>
  T* control(const char* name) {
    // findChild() gives null for a wrong name or type; qFatal() then ends the process, so the
    // tests can use the pointers unchecked.
    T* found = app.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) qFatal("no control named %s", name);
    return found;
  }
  test::RecordingDialogs dialogs;
  OrvikApp app{dialogs};
  QComboBox* paper = control<QComboBox>("paper");
  QLineEdit* title = control<QLineEdit>("title");
  QCheckBox* show_messages = control<QCheckBox>("show_messages");
  QComboBox* font_size = control<QComboBox>("font_size");
  QSlider* img_scale = control<QSlider>("img_scale");
  QComboBox* reading = control<QComboBox>("reading_mode");
  QLabel* status = control<QLabel>("status");
};

}  // namespace

class ReportOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  // The names and the path must be set before the first QSettings is made, since a plain
  // QSettings() finds its store through them.
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(folder_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
    QCoreApplication::setOrganizationName(QStringLiteral("OrvikTest"));
    QCoreApplication::setApplicationName(QStringLiteral("report-options"));
  }
  // Runs before each test function, so nothing one test stored can pass for a default in the next.
  void init() { QSettings().clear(); }

  void defaultsGiveTheUsualReport() {
    Window w;
    QCOMPARE(w.paper->count(), 2);
    QCOMPARE(w.paper->currentText(), QStringLiteral("Letter"));
    QCOMPARE(w.paper->itemText(1), QStringLiteral("A4"));
    QVERIFY(w.title->text().isEmpty());
    QCOMPARE(w.title->placeholderText(), QStringLiteral("Maxima LaTeX-PDF Generation"));
    QCOMPARE(w.show_messages->text(), QStringLiteral("Show Maxima's messages in the report"));
    QVERIFY(!w.show_messages->isChecked());
    const RunRequest request = w.app.run_request();
    QCOMPARE(request.paper, Paper::letter);
    QVERIFY(request.title.empty());
    QVERIFY(!request.show_messages);
    QCOMPARE(request.font_size, std::string("10pt"));
    QCOMPARE(request.img_scale, 0.5);
  }

  // Each choice is written when it is made: the window here is never closed.
  void choicesReachTheRequestAndTheNextSession() {
    {
      Window w;
      w.paper->setCurrentIndex(1);
      // The outer spaces are typed on purpose: the request gets the title trimmed, while the next
      // session shows it as typed. The % and & reach the request unchanged.
      QTest::keyClicks(w.title, QStringLiteral("  Week 3: 50% & more "));
      w.show_messages->setChecked(true);
      w.font_size->setCurrentIndex(1);
      // Position 3 of the slider is a scale of 0.3, both in the request and in the settings.
      w.img_scale->setValue(3);
      const RunRequest request = w.app.run_request();
      QCOMPARE(request.paper, Paper::a4);
      QCOMPARE(request.title, std::string("Week 3: 50% & more"));
      QVERIFY(request.show_messages);
      QCOMPARE(request.font_size, std::string("11pt"));
      QCOMPARE(request.img_scale, 0.3);
    }
    // The paper and the font size are stored as words (a4, 11pt), not as positions in their lists.
    const QSettings settings;
    QCOMPARE(settings.value("paper").toString(), QStringLiteral("a4"));
    QCOMPARE(settings.value("showMessages").toBool(), true);
    QCOMPARE(settings.value("fontSize").toString(), QStringLiteral("11pt"));
    QCOMPARE(settings.value("pictureScale").toDouble(), 0.3);
    Window again;
    QCOMPARE(again.paper->currentText(), QStringLiteral("A4"));
    QCOMPARE(again.title->text(), QStringLiteral("  Week 3: 50% & more "));
    QVERIFY(again.show_messages->isChecked());
    QCOMPARE(again.font_size->currentText(), QStringLiteral("11pt"));
    QCOMPARE(again.app.scale(), 0.3);
  }

  // A file never seen is read as a worksheet only when its text reads as one; the status line
  // says which reading was chosen. The mode is kept for the next session.
  void readingMode() {
    {
      Window w;
      QCOMPARE(w.reading->currentText(), QStringLiteral("One command per line"));
      QCOMPARE(w.app.run_request().reading_mode, ReadingMode::Lines);
      QVERIFY(w.status->text().isEmpty());
      // This text has no ; or $ to end a statement, so it stays one command per line. The next one
      // ends x: 1$ and the expand(...) over two lines with one, so it becomes a worksheet.
      w.app.adopt_reading_mode_of(QStringLiteral("/home/u/notes.mac"), QStringLiteral("x+1\ny"));
      QCOMPARE(w.app.reading_mode(), ReadingMode::Lines);
      QVERIFY(w.status->text().contains(QStringLiteral("one command per line")));
      w.app.adopt_reading_mode_of(QStringLiteral("/usr/share/maxima/demo/Demo.DEM"),
                                  QStringLiteral("/* a demo */\nx: 1$\nexpand(\n (a+b)^2);\n"));
      QCOMPARE(w.reading->currentText(), QStringLiteral("Maxima worksheet"));
      QCOMPARE(w.app.run_request().reading_mode, ReadingMode::Worksheet);
      QCOMPARE(w.status->text(),
               QStringLiteral("Reading: Maxima worksheet, as its statements end at ; or $"));
    }
    QCOMPARE(QSettings().value("readingMode").toString(), QStringLiteral("worksheet"));
    Window again;
    QCOMPARE(again.app.reading_mode(), ReadingMode::Worksheet);
    // A mode taken from the settings is shown without a reason; the status above gave one because
    // the mode had just been guessed from a text.
    QCOMPARE(again.status->text(), QStringLiteral("Reading: Maxima worksheet"));
    again.app.set_reading_mode(ReadingMode::Lines);
    QVERIFY(again.status->text().isEmpty());
    QCOMPARE(QSettings().value("readingMode").toString(), QStringLiteral("lines"));
  }

  void unknownSettingsFallBackToTheDefaults() {
    QSettings().setValue("paper", "legal");
    // QVariant reads a text other than an empty one, 0 or false as true, so a plain toBool() would
    // tick the box for "maybe"; the test wants it left off.
    QSettings().setValue("showMessages", "maybe");
    QSettings().setValue("readingMode", "pages");
    Window w;
    QCOMPARE(w.paper->currentText(), QStringLiteral("Letter"));
    QVERIFY(!w.show_messages->isChecked());
    QCOMPARE(w.app.reading_mode(), ReadingMode::Lines);
  }

 private:
  // Lives as long as the test object and takes the folder with the settings away when it goes.
  QTemporaryDir folder_;
};

QTEST_MAIN(ReportOptionsTest)
#include "report_options_test.moc"
