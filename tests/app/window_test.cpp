#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/code_editor.h"
#include "app/command_file.h"
#include "app/dialogs.h"
#include "app/orvik_app.h"
#include "app/preview_pane.h"
#include "run/child_program.h"
#include "run/paths.h"
#include "run/ready_processes.h"
#include "support/recording_dialogs.h"
#include "support/test_support.h"

using namespace orvik;
namespace fs = std::filesystem;
using orvik::test::RecordingDialogs;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// One window with its recording dialogs, and its controls found by their names.
struct Window {
  Window() { app.show(); }
  template <class T>
  T* control(const char* name) {
    T* found = app.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) qFatal("no control named %s", name);
    return found;
  }

  RecordingDialogs dialogs;
  OrvikApp app{dialogs};
  QPlainTextEdit* txt_input = control<QPlainTextEdit>("txt_input");
  QComboBox* font_size = control<QComboBox>("font_size");
  QSlider* img_scale = control<QSlider>("img_scale");
  QLabel* scale_label = control<QLabel>("scale_label");
  QPushButton* btn_gen = control<QPushButton>("btn_gen");
  QPushButton* btn_view = control<QPushButton>("btn_view");
  QPushButton* btn_save = control<QPushButton>("btn_save");
  QPushButton* btn_quit = control<QPushButton>("btn_quit");
  QLabel* status = control<QLabel>("status");
  CodeEditor* editor = control<CodeEditor>("txt_input");
  QAction* action(const char* name) { return control<QAction>(name); }
  PreviewPane* preview = control<PreviewPane>("preview");

  // Puts the editor's cursor on `line` (from 1).
  void put_cursor_on(int line) {
    editor->setTextCursor(QTextCursor(editor->document()->findBlockByNumber(line - 1)));
  }
  int cursor_line() const { return editor->textCursor().blockNumber() + 1; }

  // Presses GENERATE PDF and waits for the run's end: its one dialog, or, for a success with the
  // preview in view, the status line (given back as a "Success" message).
  RecordingDialogs::Message generate(const QString& text) {
    txt_input->setPlainText(text);
    const std::size_t before = dialogs.messages.size();
    QTest::mouseClick(btn_gen, Qt::LeftButton);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!app.generating(), 300000); }();
    [&] { QTRY_VERIFY(!preview->opening()); }();
    if (dialogs.messages.size() > before) return dialogs.messages.back();
    return {Dialogs::Kind::Information, QStringLiteral("Success"), status->text(), {}};
  }
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The window's settings go to a folder of the test's own, empty for each test.
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("OrvikTest"));
    QCoreApplication::setApplicationName(QStringLiteral("window_tests"));
    QVERIFY(settings_dir_.isValid());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_.path());
  }
  void init() { QSettings().clear(); }

  void startUpState() {
    Window w;
    QCOMPARE(w.app.windowTitle(),
             QStringLiteral("untitled.mac[*] — Maxima Editor to LaTeX and PDF - v2.0"));
    QVERIFY(!w.app.isWindowModified());
    // 600 by 750, or less high on a screen that has not the room.
    QCOMPARE(w.app.size(), QSize(600, std::min(750, w.app.screen()->availableGeometry().height() -
                                                        kTitleBarRoom)));
    QCOMPARE(w.txt_input->toPlainText(),
             QStringLiteral("expand((a+b)^4);\nsolve(x^2 - 5*x + 6 = 0, x);\n"
                            "draw2d(color=blue, explicit(sin(x), x, 0, 10));"));
    QCOMPARE(w.font_size->currentText(), QStringLiteral("10pt"));
    QCOMPARE(w.font_size->count(), 3);
    QCOMPARE(w.font_size->itemText(1), QStringLiteral("11pt"));
    QCOMPARE(w.font_size->itemText(2), QStringLiteral("12pt"));
    QCOMPARE(w.app.scale(), 0.5);
    QCOMPARE(w.scale_label->text(), QStringLiteral("0.5"));
    QVERIFY(w.btn_gen->isEnabled());
    QCOMPARE(w.btn_gen->text(), QStringLiteral("GENERATE PDF"));
    QVERIFY(!w.btn_view->isEnabled());
    QVERIFY(!w.btn_save->isEnabled());
    QCOMPARE(w.btn_view->text(), QStringLiteral("View PDF"));
    QCOMPARE(w.btn_save->text(), QStringLiteral("Export Folder (TeX + Images + PDF)..."));
    QVERIFY(!w.app.last_pdf());
    QVERIFY(!w.app.last_working_dir());
  }

  void iconIsBuiltIn() {
    const QIcon icon = window_icon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(48, 48)));
    QVERIFY(icon.availableSizes().contains(QSize(128, 128)));
  }

  void sliderOffersTenValues() {
    Window w;
    QSlider* slider = w.img_scale;
    slider->setValue(slider->minimum());
    std::vector<double> seen;
    for (;;) {
      seen.push_back(w.app.scale());
      QCOMPARE(w.scale_label->text(), QString::number(w.app.scale(), 'f', 1));
      if (slider->value() == slider->maximum()) break;
      slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    QCOMPARE(seen, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}));
  }

  void generateMakesTheReportAndStaysLive() {
    Window w;
    // A command that keeps Maxima busy for a moment, so the checks below happen during the run.
    w.txt_input->setPlainText(
        QStringLiteral("for i:1 thru 300000 do x:i;\n1+1;\ndraw2d(explicit(y^2, y, 0, 1));"));
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QTest::mouseClick(w.btn_gen, Qt::LeftButton);

    // While the run goes on, the window answers and nothing else can start.
    QVERIFY(w.app.generating());
    QCOMPARE(w.btn_gen->text(), QStringLiteral("Cancel"));
    QVERIFY(!w.txt_input->isEnabled());
    QVERIFY(!w.font_size->isEnabled());
    QVERIFY(!w.img_scale->isEnabled());
    QVERIFY(!w.btn_view->isEnabled());
    QVERIFY(!w.btn_save->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3 && !w.status->text().isEmpty(), 20000);
    PaintCounter painted;
    w.status->installEventFilter(&painted);
    w.status->update();
    QTRY_VERIFY_WITH_TIMEOUT(painted.paints > 0, 5000);
    QVERIFY(w.app.generating());

    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs.messages.empty(), 300000);
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    const auto& m = w.dialogs.messages.back();
    QCOMPARE(m.kind, Dialogs::Kind::Information);
    QCOMPARE(m.title, QStringLiteral("Success"));
    QCOMPARE(m.text, QStringLiteral("Processing completed successfully."));
    QVERIFY(w.app.last_pdf() && fs::exists(*w.app.last_pdf()));
    QCOMPARE(w.app.last_pdf()->parent_path(), *w.app.last_working_dir());
    QVERIFY(w.btn_view->isEnabled());
    QVERIFY(w.btn_save->isEnabled());
    QVERIFY(w.txt_input->isEnabled());
    QCOMPARE(w.btn_gen->text(), QStringLiteral("GENERATE PDF"));
    QVERIFY(w.status->text().isEmpty());
  }

  void commandsReachMaximaAsTyped() {
    Window w;
    // A no-break space inside a string, and a line end typed as a line separator.
    const QString text = QStringLiteral("s: \"a\u00a0b\";\u2028t: 2;");
    QCOMPARE(w.generate(text).title, QStringLiteral("Success"));
    const QByteArray script = test::read_all(*w.app.last_working_dir() / "drv.mac");
    QVERIFY(script.contains(QStringLiteral("'((\"s: \\\"a\u00a0b\\\"\"))").toUtf8()));
    QVERIFY(script.contains("'((\"t: 2\"))"));
  }

  void failedCommandIsAWarningNamingItsLine() {
    Window w;
    const auto& m = w.generate(QStringLiteral("1+1;\n\n1/0;"));
    QCOMPARE(m.kind, Dialogs::Kind::Warning);
    QCOMPARE(m.title, QStringLiteral("Finished with errors"));
    QCOMPARE(m.text, QStringLiteral("The report was made, but 1 of 2 commands failed."));
    QCOMPARE(m.detail,
             QStringLiteral("Line 3 (command 2): expt: undefined: 0 to a negative exponent."));
    QVERIFY(w.btn_view->isEnabled());
  }

  void emptyTextSaysSo() {
    test::Scratch tmp;
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
    Window w;
    const auto& m = w.generate(QStringLiteral("* nothing but a note\n\n"));
    QCOMPARE(m.kind, Dialogs::Kind::Error);
    QCOMPARE(m.title, QStringLiteral("Error"));
    QCOMPARE(m.text, QStringLiteral("The text area is empty."));
    QVERIFY(!w.app.last_working_dir());
    QVERIFY(QDir(tmp.path()).isEmpty());
  }

  void failedRunKeepsTheLastReport() {
    Window w;
    QCOMPARE(w.generate(QString::fromUtf8(kDefaultCommands)).title, QStringLiteral("Success"));
    const fs::path first_pdf = *w.app.last_pdf();
    const fs::path first_dir = *w.app.last_working_dir();

    {
      // A run without Maxima makes no report.
      const test::EnvGuard path("PATH", QFile::encodeName(test::fakes("empty")));
      const auto& failed = w.generate(QStringLiteral("x foo y;"));
      QCOMPARE(failed.kind, Dialogs::Kind::Error);
      QVERIFY2(failed.text.startsWith(QStringLiteral("Cannot run maxima")),
               qPrintable(failed.text));
    }
    QVERIFY(*w.app.last_working_dir() != first_dir);
    QCOMPARE(*w.app.last_pdf(), first_pdf);
    QVERIFY(w.btn_view->isEnabled());
    QVERIFY(w.btn_save->isEnabled());
    QVERIFY2(w.status->text().startsWith(QStringLiteral(
                 "The last run failed: View PDF and Export show the previous report, made at ")),
             qPrintable(w.status->text()));
    QVERIFY(w.editor->marked_lines().empty());  // no command ran, so none failed

    // The export still takes the last good run whole: its PDF, its source, its picture.
    test::Scratch target;
    w.dialogs.answer = target.fs() / "session";
    QTest::mouseClick(w.btn_save, Qt::LeftButton);
    QCOMPARE(w.dialogs.asked.size(), std::size_t{1});
    QVERIFY2(w.dialogs.asked.front().startsWith(
                 QStringLiteral("Choose the name of the export folder|/")) &&
                 w.dialogs.asked.front().endsWith(QStringLiteral("/export_session")),
             qPrintable(w.dialogs.asked.front()));
    const auto& exported = w.dialogs.messages.back();
    QCOMPARE(exported.title, QStringLiteral("Exportation"));
    QVERIFY2(exported.text.endsWith(QStringLiteral("Files : PDF, TeX and 1 image(s).")),
             qPrintable(exported.text));
    const fs::path folder = target.fs() / "session_folder";
    QCOMPARE(test::read_all(folder / "session.tex"), test::read_all(first_dir / "out.tex"));
    QCOMPARE(test::read_all(folder / "session.pdf"), test::read_all(first_pdf));
    QVERIFY(fs::exists(folder / "plot_3.png"));
    // With the commands that made it, not the ones in the editor now.
    QCOMPARE(test::read_all(folder / "session.mac"), QByteArray(kDefaultCommands));

    // A second export to that name asks first: Cancel leaves the folder as it is.
    fs::remove(folder / "session.mac");
    const std::size_t told = w.dialogs.messages.size();
    w.app.save_all();
    QVERIFY2(w.dialogs.asked.back().startsWith(QStringLiteral("Export|The folder ")),
             qPrintable(w.dialogs.asked.back()));
    QVERIFY(w.dialogs.asked.back().endsWith(QStringLiteral("|Replace")));
    QCOMPARE(w.dialogs.messages.size(), told);
    QVERIFY(!fs::exists(folder / "session.mac"));
    w.dialogs.ask_answer = true;
    w.app.save_all();
    QCOMPARE(w.dialogs.messages.back().title, QStringLiteral("Exportation"));
    QVERIFY(fs::exists(folder / "session.mac"));
  }

  // A new or another document has no report until its own is made: View PDF and Export wait for
  // it, and an export asked for meanwhile says so and writes nothing.
  void exportIsOnlyOfTheDocumentsOwnReport() {
    test::Scratch scratch;
    test::write_text(scratch.fs() / "other.mac", "2+2;\n");
    Window w;
    QCOMPARE(w.generate(QStringLiteral("1+1;")).title, QStringLiteral("Success"));
    QVERIFY(w.btn_save->isEnabled());
    for (const bool open : {false, true}) {
      QVERIFY(open ? w.app.open_path(scratch.file(QStringLiteral("other.mac"))) : w.app.new_file());
      QVERIFY(!w.btn_save->isEnabled());
      QVERIFY(!w.btn_view->isEnabled());
      w.dialogs.answer = scratch.fs() / "session";
      w.app.save_all();
      QVERIFY(w.dialogs.asked.empty());
      QCOMPARE(w.dialogs.messages.back().text,
               QStringLiteral("There is no report of this document to export: make it with "
                              "GENERATE PDF first."));
      QVERIFY(!fs::exists(scratch.fs() / "session_folder"));
    }
    // Its own report is exported, with its commands, under the file's name in its folder.
    QCOMPARE(w.generate(w.txt_input->toPlainText()).title, QStringLiteral("Success"));
    w.dialogs.answer.reset();
    w.app.save_all();
    QCOMPARE(w.dialogs.asked.back(), QStringLiteral("Choose the name of the export folder|") +
                                         QDir(scratch.path()).filePath(QStringLiteral("other")));
  }

  // A report made with warnings about its text is not called success: the dialog says how many,
  // their lines are marked apart from failures, and the list names them.
  void warningsAreToldAndMarked() {
    Window w;
    if (w.preview->isVisible()) w.action("action_preview")->trigger();
    w.app.set_reading_mode(ReadingMode::Worksheet);
    const auto& told = w.generate(QStringLiteral("/* Sums $\\frac{1}{$ here */\n1+1;\n"));
    QCOMPARE(told.kind, Dialogs::Kind::Warning);
    QCOMPARE(told.title, QStringLiteral("Finished with warnings"));
    QCOMPARE(told.text, QStringLiteral("The report was made, with 1 warning about the text."));
    QCOMPARE(told.detail, QStringLiteral("Line 1: the mathematics of the text is shown as typed: "
                                         "its braces do not balance."));
    QCOMPARE(w.editor->marked_lines(), std::vector<int>{1});
    QVERIFY(w.editor->warning_only(1));
    QVERIFY(w.app.last_pdf());
  }

  // Cancel in a calculation that does not end marks its line and says which it was; the marks of
  // the run before stay.
  void cancelMarksTheRunningCalculation() {
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("hangs_after_two")));
    Window w;
    w.app.set_reading_mode(ReadingMode::Lines);
    w.txt_input->setPlainText(QStringLiteral("1+1\nx: 1/0\n2+2"));
    w.editor->set_error_marks({{2, QStringLiteral("division by zero")}});
    QTest::mouseClick(w.btn_gen, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.status->text().contains(QStringLiteral("command 3 of 3")), 20000);
    w.action("action_cancel")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 10000);
    QCOMPARE(w.status->text(), QStringLiteral("Generation cancelled in calculation 3."));
    QCOMPARE(w.editor->marked_lines(), (std::vector<int>{2, 3}));
    QVERIFY(w.editor->warning_only(3));
    QCOMPARE(w.editor->error_message(3),
             QStringLiteral("The run was cancelled while this calculation ran."));
  }

  // The window's time limit ends a run that does not end by itself, as --timeout does.
  void timeLimitEndsTheRun() {
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    Window w;
    w.control<QSpinBox>("time_limit")->setValue(1);
    const auto& told = w.generate(QStringLiteral("1+1;"));
    QCOMPARE(told.kind, Dialogs::Kind::Error);
    QCOMPARE(told.detail, QStringLiteral("The time limit ended Maxima before it wrote anything."));
  }

  // Export As: the web page, the PDF or both, remembered for the next window.
  void exportKindIsChosenAndRemembered() {
    {
      Window w;
      QVERIFY(w.action("action_export_pdf")->isChecked());
      QCOMPARE(w.generate(QString::fromUtf8(kDefaultCommands)).title, QStringLiteral("Success"));
      w.action("action_export_both")->trigger();
      test::Scratch target;
      w.dialogs.answer = target.fs() / "both";
      w.app.save_all();
      QVERIFY2(w.dialogs.messages.back().text.endsWith(
                   QStringLiteral("Files : PDF, HTML, TeX and 1 image(s).")),
               qPrintable(w.dialogs.messages.back().text));
      const fs::path folder = target.fs() / "both_folder";
      QVERIFY(fs::exists(folder / "both.pdf") && fs::exists(folder / "both.html"));
      QVERIFY(fs::exists(folder / "both_files/katex/katex.min.js"));
      const QByteArray page = test::read_all(folder / "both.html");
      QVERIFY(page.contains("<img class=\"scale-5\" src=\"plot_3.png\""));
      QVERIFY(page.contains("<pre class=\"command\"><code>expand((a+b)^4)</code></pre>"));
      w.action("action_export_html")->trigger();
    }
    Window again;
    QVERIFY(again.action("action_export_html")->isChecked());
    QVERIFY(!again.action("action_export_pdf")->isChecked());
    QCOMPARE(again.generate(QStringLiteral("1+1;")).title, QStringLiteral("Success"));
    test::Scratch target;
    again.dialogs.answer = target.fs() / "web";
    again.app.save_all();
    QVERIFY2(again.dialogs.messages.back().text.endsWith(
                 QStringLiteral("Files : HTML, TeX and 0 image(s).")),
             qPrintable(again.dialogs.messages.back().text));
    QVERIFY(!fs::exists(target.fs() / "web_folder/web.pdf"));
    QVERIFY(fs::exists(target.fs() / "web_folder/web.html"));
  }

  void cancelledChooserWritesNothing() {
    Window w;
    QCOMPARE(w.generate(QStringLiteral("1+1;")).title, QStringLiteral("Success"));
    test::Scratch target;
    const QString before = QDir::currentPath();
    QDir::setCurrent(target.path());
    w.dialogs.answer.reset();
    const std::size_t messages = w.dialogs.messages.size();
    w.app.save_all();
    QDir::setCurrent(before);
    QCOMPARE(w.dialogs.asked.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages.size(), messages);
    QVERIFY(QDir(target.path()).isEmpty());
  }

  void viewOpensTheLastPdf() {
    Window w;
    w.app.view_pdf();  // nothing to open yet: nothing happens
    QVERIFY(w.dialogs.messages.empty());
    QCOMPARE(w.generate(QStringLiteral("1+1;")).title, QStringLiteral("Success"));
    test::Scratch scratch;
    {
      const test::EnvGuard path("PATH", test::path_with_first(test::fakes("opener")));
      const test::EnvGuard opened("ORVIK_FAKE_OPENED", QFile::encodeName(scratch.file("opened")));
      QTest::mouseClick(w.btn_view, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(test::read_all(scratch.file("opened")).trimmed(),
                                QFile::encodeName(to_qstring(*w.app.last_pdf())), 10000);
    }
    // No opener at all, or one that finds no viewer: the user is told where the PDF is, and
    // offered the preview in the window.
    struct Case {
      const char* fakes;
      const char* why;
    };
    for (const Case& c : {Case{"empty", "Cannot run xdg-open: "},
                          Case{"failing_opener", "xdg-open could not open it (exit status 3)."}}) {
      const std::size_t before = w.dialogs.asked.size();
      const bool none = QByteArray(c.fakes) == "empty";
      const test::EnvGuard path("PATH", none ? QFile::encodeName(test::fakes(c.fakes))
                                             : test::path_with_first(test::fakes(c.fakes)));
      w.dialogs.ask_answer = true;
      QVERIFY(!w.preview->isVisible());
      QTest::mouseClick(w.btn_view, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.asked.size(), before + 1, 10000);
      const QString& asked = w.dialogs.asked.back();
      QVERIFY2(asked.startsWith(QStringLiteral("View PDF|The PDF could not be opened: ") +
                                QString::fromLatin1(c.why)),
               qPrintable(asked));
      QVERIFY2(asked.contains(to_qstring(*w.app.last_pdf())), qPrintable(asked));
      QVERIFY(asked.endsWith(QStringLiteral("|Show Preview")));
      QVERIFY(w.preview->isVisible());
      w.action("action_preview")->trigger();
    }
  }

  void cancelAndQuitEndEveryProgram_data() {
    QTest::addColumn<bool>("quit");
    QTest::newRow("cancel") << false;
    QTest::newRow("quit") << true;
  }
  void doubleClickOnGenerateDoesNotCancel() {
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    Window w;
    QTest::mouseDClick(w.btn_gen, Qt::LeftButton);  // press, release, second press and release
    QTest::mouseClick(w.btn_gen, Qt::LeftButton);
    QVERIFY(w.app.generating());
    QTest::qWait(static_cast<int>(kCancelClickGuard.count()));
    QTest::mouseClick(w.btn_gen, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 5000);
    QCOMPARE(w.status->text(), QStringLiteral("Generation cancelled."));  // no dialog for it
    QVERIFY(w.dialogs.messages.empty());
  }
  void cancelAndQuitEndEveryProgram() {
    QFETCH(bool, quit);
    test::Scratch scratch;
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    const test::EnvGuard group_file("ORVIK_FAKE_GROUP", QFile::encodeName(scratch.file("group")));
    Window w;
    QTest::mouseClick(w.btn_gen, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!test::read_all(scratch.file("group")).trimmed().isEmpty(), 10000);
    const qint64 group = test::read_all(scratch.file("group")).trimmed().toLongLong();
    QVERIFY(process_group_alive(group));

    if (quit) {
      QTest::mouseClick(w.btn_quit, Qt::LeftButton);
      QVERIFY(!process_group_alive(group));
      QVERIFY(!w.app.generating());
      return;
    }
    QCOMPARE(w.btn_gen->text(), QStringLiteral("Cancel"));
    QTest::qWait(static_cast<int>(kCancelClickGuard.count()));
    QTest::mouseClick(w.btn_gen, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 3000);
    QCOMPARE(w.status->text(), QStringLiteral("Generation cancelled."));
    QVERIFY(w.dialogs.messages.empty());
    QVERIFY(!process_group_alive(group));
    QVERIFY(w.app.last_working_dir());
    QVERIFY(!w.app.last_pdf());
    QVERIFY(!w.btn_view->isEnabled());
    QCOMPARE(w.btn_gen->text(), QStringLiteral("GENERATE PDF"));
  }

  // The menus' keys work while the editor has the focus, and none of them types into it.
  void keysReachTheActionsFromTheEditor() {
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.app));
    const QString text = w.editor->toPlainText();
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::Key_F5)}) {
      w.editor->setFocus();
      QTest::keySequence(w.editor, keys);
      QVERIFY2(w.app.generating(), qPrintable(keys.toString()));
      QCOMPARE(w.editor->toPlainText(), text);
      QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : &w.app,
                         QKeySequence(Qt::Key_Escape));
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 5000);
      QCOMPARE(w.status->text(), QStringLiteral("Generation cancelled."));
      // The keys go to the editor again.
      QTRY_VERIFY(w.editor->hasFocus());
    }
    // Esc with no run is the editor's own key again; the Cancel action is off.
    QVERIFY(!w.action("action_cancel")->isEnabled());

    w.editor->setFocus();
    w.editor->set_error_marks({{3, QStringLiteral("failed")}});
    w.editor->moveCursor(QTextCursor::Start);
    QTest::keyClick(w.editor, Qt::Key_F8);
    QCOMPARE(w.editor->textCursor().blockNumber() + 1, 3);

    QTest::keySequence(w.editor, QKeySequence::Open);
    QCOMPARE(w.dialogs.asked.back(), QStringLiteral("Open Commands"));
    QTest::keySequence(w.editor, QKeySequence::Save);
    QCOMPARE(w.dialogs.asked.back(), QStringLiteral("Save Commands"));
  }

  // New, Open and closing the window settle unsaved changes through the dialogs first.
  void unsavedChangesAreSettledFirst_data() {
    QTest::addColumn<Dialogs::SaveChoice>("choice");
    QTest::addColumn<bool>("saved_to_file");
    QTest::addColumn<bool>("goes_on");
    QTest::newRow("cancel") << Dialogs::SaveChoice::Cancel << false << false;
    QTest::newRow("discard") << Dialogs::SaveChoice::Discard << false << true;
    QTest::newRow("save") << Dialogs::SaveChoice::Save << true << true;
  }
  void unsavedChangesAreSettledFirst() {
    QFETCH(Dialogs::SaveChoice, choice);
    QFETCH(bool, saved_to_file);
    QFETCH(bool, goes_on);
    test::Scratch scratch;
    Window w;
    w.dialogs.save_choice = choice;
    w.dialogs.save_answer = scratch.file(QStringLiteral("kept.mac"));
    w.editor->setPlainText(QStringLiteral("a: 1;"));
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, QStringLiteral(" b: 2;"));
    QVERIFY(w.app.isWindowModified());

    QCOMPARE(w.app.new_file(), goes_on);
    QCOMPARE(w.dialogs.asked.front(), QStringLiteral("save changes|untitled.mac"));
    QCOMPARE(w.editor->toPlainText(), goes_on ? QString() : QStringLiteral("a: 1; b: 2;"));
    QCOMPARE(QFile::exists(scratch.file(QStringLiteral("kept.mac"))), saved_to_file);
    if (saved_to_file) {
      QCOMPARE(test::read_all(scratch.fs() / "kept.mac"), QByteArray("a: 1; b: 2;"));
    }
    if (!goes_on) {
      QVERIFY(!w.app.open_file());
      QVERIFY(!w.app.close());
      QVERIFY(w.app.isVisible());
      QCOMPARE(w.dialogs.asked.size(), std::size_t{3});  // no chooser was offered
    }
  }

  // Open and save keep the file's line ends; a file that cannot be read or written is reported and
  // the editor's text stays; the settings come back in the next window.
  void filesAndSettingsRoundTrip() {
    test::Scratch scratch;
    const QString work = scratch.file(QStringLiteral("work.mac"));
    test::write_text(scratch.fs() / "work.mac", "1+1;\r\nx: 2;\r\n");
    test::write_text(scratch.fs() / "latin1.mac", "s: \"caf\xe9\";\n");
    {
      Window w;
      w.dialogs.open_answer = work;
      QVERIFY(w.app.open_file());
      QCOMPARE(w.editor->toPlainText(), QStringLiteral("1+1;\nx: 2;\n"));
      QCOMPARE(w.app.windowTitle(),
               QStringLiteral("work.mac[*] — Maxima Editor to LaTeX and PDF - v2.0"));
      QVERIFY(!w.app.isWindowModified());
      w.editor->moveCursor(QTextCursor::End);
      w.editor->textCursor().insertText(QStringLiteral("é;"));
      QVERIFY(w.app.isWindowModified());
      QVERIFY(w.app.save());
      QVERIFY(!w.app.isWindowModified());
      QCOMPARE(test::read_all(scratch.fs() / "work.mac"), QByteArray("1+1;\r\nx: 2;\r\né;"));

      const QString text = w.editor->toPlainText();
      w.dialogs.save_choice = Dialogs::SaveChoice::Discard;
      w.dialogs.open_answer = scratch.file(QStringLiteral("latin1.mac"));
      QVERIFY(!w.app.open_file());  // not UTF-8, and Cancel to reading it as Latin-1
      QVERIFY2(w.dialogs.asked.back().endsWith(QStringLiteral("|Read as Latin-1")),
               qPrintable(w.dialogs.asked.back()));
      QCOMPARE(w.editor->toPlainText(), text);
      QCOMPARE(w.app.file_path(), work);

      w.dialogs.save_answer = scratch.file(QStringLiteral("no such folder/x.mac"));
      QVERIFY(!w.app.save_as());
      QCOMPARE(w.dialogs.messages.back().kind, Dialogs::Kind::Error);
      QCOMPARE(w.app.file_path(), work);

      w.font_size->setCurrentText(QStringLiteral("12pt"));
      w.img_scale->setValue(8);
      w.app.resize(720, 820);
      QVERIFY(w.app.close());
    }
    Window again;
    QCOMPARE(again.font_size->currentText(), QStringLiteral("12pt"));
    QCOMPARE(again.app.scale(), 0.8);
    QCOMPARE(again.app.size(), QSize(720, 820));
    QCOMPARE(recent_files(QSettings()), QStringList{work});
    QCOMPARE(QSettings().value(QStringLiteral("lastFolder")).toString(), scratch.path());
  }

  // After a run, the lines of the commands that failed are marked with Maxima's message; the
  // blank and comment lines above count.
  void failedCommandsAreMarkedOnTheirLines() {
    Window w;
    const auto& m = w.generate(QStringLiteral("1+1;\n\n* a note\n1/0;\nx: 3;"));
    QCOMPARE(m.title, QStringLiteral("Finished with errors"));
    QCOMPARE(w.editor->marked_lines(), std::vector<int>{4});
    QVERIFY2(w.editor->error_message(4).startsWith(QStringLiteral("expt: undefined")),
             qPrintable(w.editor->error_message(4)));
    QVERIFY(w.status->text().isEmpty());
    // Editing the line takes its mark away.
    QTextCursor cursor(w.editor->document()->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::EndOfBlock);
    w.editor->setTextCursor(cursor);
    QTest::keyClicks(w.editor, QStringLiteral(" "));
    QVERIFY(w.editor->marked_lines().empty());
  }

  // In worksheet reading the marks fall on the lines where the failed statements start.
  void worksheetFailuresAreMarkedOnTheirLines() {
    Window w;
    w.app.set_reading_mode(ReadingMode::Worksheet);
    const auto& m = w.generate(QStringLiteral("a: 1; b: 2;\n/* a note */\n\nc:\n  1/0;\nd: 4;"));
    QCOMPARE(m.text, QStringLiteral("The report was made, but 1 of 4 commands failed."));
    QCOMPARE(m.detail,
             QStringLiteral("Line 4 (command 3): expt: undefined: 0 to a negative exponent."));
    QCOMPARE(w.editor->marked_lines(), std::vector<int>{4});
  }

  // The report beside the commands: its pages, the calculation at the cursor, a click back to the
  // command, a new report at the same page, and a failed run that leaves the report in view.
  void previewFollowsTheReport() {
    Window w;
    w.action("action_preview")->trigger();
    QVERIFY(w.preview->isVisible());
    // Two long results first, so that the calculations spread over pages; a note and a blank line
    // between commands.
    const QString text = QStringLiteral(
        "expand((a+b+c+d)^10);\n* a note\nexpand((x+y+z+w)^10);\n\nfactor(x^2-1);\n"
        "expand((p+q+r+s)^9);\nintegrate(sin(x)^2, x);\nexpand((u+v+w+t)^10);");
    // With the report in view, success is said in the status line: no dialog to close.
    const auto made = w.generate(text);
    QCOMPARE(made.title, QStringLiteral("Success"));
    QVERIFY(w.dialogs.messages.empty());
    QVERIFY2(made.text.startsWith(QStringLiteral("Processing completed successfully.")),
             qPrintable(made.text));
    const int pages = w.preview->page_count();
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));
    QCOMPARE(w.preview->page_text(), QStringLiteral("Page 1 of %1").arg(pages));
    // The headings are found a few pages at a time, between the window's other work.
    QTRY_VERIFY(!w.preview->finding_calculations());
    for (std::size_t n = 1; n <= 5; ++n)
      QVERIFY2(w.preview->calculation_place(n), qPrintable(QString::number(n)));
    QVERIFY(!w.preview->calculation_place(7));
    const PreviewPane::Place third = *w.preview->calculation_place(3);
    QVERIFY(third.page > 0);

    // The cursor on command 3 (line 5) shows the page of "Calculation 3".
    w.put_cursor_on(5);
    QTRY_COMPARE(w.preview->current_page(), third.page);
    QCOMPARE(w.preview->page_text(),
             QStringLiteral("Page %1 of %2").arg(third.page + 1).arg(pages));
    // A click just below the top of the view falls in calculation 3: the cursor goes to its line.
    w.put_cursor_on(1);
    w.preview->show_calculation(3);
    QTest::mouseClick(w.preview->view()->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
    QCOMPARE(w.cursor_line(), 5);
    w.preview->show_calculation(4);
    QTest::mouseClick(w.preview->view()->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
    QCOMPARE(w.cursor_line(), 6);

    // A new report keeps the page in view.
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClick(w.editor, Qt::Key_Return);
    QTest::keyClicks(w.editor, QStringLiteral("2+2;"));
    w.put_cursor_on(6);
    const int page = w.preview->current_page();
    QVERIFY(page > 0);
    QTest::mouseClick(w.btn_gen, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 300000);
    QVERIFY(w.dialogs.messages.empty());
    QVERIFY2(w.status->text().startsWith(QStringLiteral("Processing completed successfully.")),
             qPrintable(w.status->text()));
    QTRY_VERIFY(!w.preview->opening());
    QTest::qWait(50);
    QCOMPARE(w.preview->current_page(), page);
    QVERIFY(w.preview->previous_note().isEmpty());

    // A failed run leaves it, marked as the previous report.
    const int before = w.preview->page_count();
    {
      const test::EnvGuard path("PATH", QFile::encodeName(test::fakes("empty")));
      QCOMPARE(w.generate(QStringLiteral("x: 1;")).kind, Dialogs::Kind::Error);
    }
    QCOMPARE(w.preview->page_count(), before);
    QVERIFY2(w.preview->previous_note().startsWith(QStringLiteral("Previous report, made at ")),
             qPrintable(w.preview->previous_note()));
  }

  // In a worksheet the preview follows the cursor into the text: the text before a calculation
  // shows above that calculation's heading, the text after the last one at the report's end.
  void previewFollowsTheCursorIntoText() {
    Window w;
    w.app.set_reading_mode(ReadingMode::Worksheet);
    w.action("action_preview")->trigger();
    // A preview as wide as on a usual screen, so the pages are large enough to scroll within.
    w.app.resize(1200, w.app.height());
    w.control<QSplitter>("splitter")->setSizes({600, 600});
    const QString text = QStringLiteral(
        "expand((a+b+c+d)^10);\n/* # Part two\n\n   Text before the second. */\n"
        "expand((x+y+z+w)^10);\nexpand((p+q+r+s)^9);\n/* The end. */");
    QCOMPARE(w.generate(text).title, QStringLiteral("Success"));
    QVERIFY(w.preview->page_count() >= 2);
    const int two_thirds = w.preview->view()->viewport()->height() * 2 / 3;

    w.put_cursor_on(3);
    QTRY_COMPARE(w.preview->calculation_at(QPoint(40, two_thirds + 20)), std::size_t{2});
    QCOMPARE(w.preview->calculation_at(QPoint(40, two_thirds - 40)), std::size_t{1});
    w.put_cursor_on(5);  // the command itself: its heading at the top
    QTRY_COMPARE(w.preview->calculation_at(QPoint(40, 30)), std::size_t{2});
    w.put_cursor_on(7);
    QScrollBar* bar = w.preview->view()->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
  }

  // Help > Example opens the example worksheet as new untitled text, read as a worksheet.
  void helpExampleOpensTheExampleWorksheet() {
    Window w;
    w.txt_input->setPlainText(QStringLiteral("1+1;"));
    w.txt_input->document()->setModified(false);
    w.action("action_example")->trigger();
    QVERIFY(w.txt_input->toPlainText().startsWith(QStringLiteral("/* title: A falling body\n")));
    QCOMPARE(w.app.reading_mode(), ReadingMode::Worksheet);
    QVERIFY(!w.app.isWindowModified());
    QVERIFY(w.app.file_path().isEmpty());
  }

  // Live preview: one run after a pause in typing, without dialogs and with the editor live; a
  // change cancels the run in progress; nothing runs while the text is what the last run had.
  void livePreviewRunsAfterAPause() {
    test::Scratch scratch;
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("sleeper")));
    const test::EnvGuard group_file("ORVIK_FAKE_GROUP", QFile::encodeName(scratch.file("group")));
    Window w;
    QSignalSpy started(&w.app, &OrvikApp::run_started);
    w.action("action_live")->trigger();
    QTest::qWait(OrvikApp::kLivePauseMs + 300);
    QCOMPARE(started.size(), 0);  // turned on, but the text has not changed

    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, QStringLiteral("\n1+1;").mid(1));
    QTest::qWait(OrvikApp::kLivePauseMs / 2);
    QCOMPARE(started.size(), 0);  // still typing
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 3000);
    QCOMPARE(started.front().front().toBool(), true);
    QVERIFY(w.app.generating());
    QVERIFY(w.editor->isEnabled() && !w.editor->isReadOnly());
    QTRY_VERIFY_WITH_TIMEOUT(!test::read_all(scratch.file("group")).trimmed().isEmpty(), 10000);
    const qint64 group = test::read_all(scratch.file("group")).trimmed().toLongLong();

    // A change cancels the run; the next pause starts one more, and only one.
    QTest::keyClicks(w.editor, QStringLiteral("2"));
    QTRY_VERIFY_WITH_TIMEOUT(!process_group_alive(group), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 5000);
    QTest::qWait(OrvikApp::kLivePauseMs + 300);
    QCOMPARE(started.size(), 2);
    QVERIFY(w.dialogs.messages.empty());

    // Typed and taken back while the run went on: that run is cancelled, and since its report
    // was never made, the pause starts it again, once.
    QTest::keyClicks(w.editor, QStringLiteral("3"));
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 3, 5000);
    QTest::qWait(OrvikApp::kLivePauseMs + 300);
    QCOMPARE(started.size(), 3);
    QVERIFY(w.dialogs.messages.empty());

    // Esc stops the live run too, and no other starts until the text changes.
    QTest::keyClicks(w.editor, QStringLiteral("4"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 4, 5000);
    QVERIFY(w.app.generating());
    QVERIFY(w.action("action_cancel")->isEnabled());
    QTest::keyClick(w.editor, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 5000);
    QTest::qWait(OrvikApp::kLivePauseMs + 300);
    QCOMPARE(started.size(), 4);
    QVERIFY(w.dialogs.messages.empty());
  }

  // Live preview with the real programs: each run takes the Maxima and pdflatex started ahead,
  // and the next are started once it ends. The report in view follows the text: a change taken
  // back while its run went on still ends with the report of the text as it stands; one taken
  // back within the pause, once that report is made, starts nothing. The user's Cancel and Quit
  // end the programs started ahead.
  void livePreviewFollowsTheTextWithProgramsStartedAhead() {
    Window w;
    auto* ready = w.app.findChild<ReadyProcesses*>();
    QVERIFY(ready != nullptr);
    QSignalSpy started(&w.app, &OrvikApp::run_started);
    QVERIFY(!ready->ready());
    w.action("action_live")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(ready->ready(), 5000);
    const fs::path ahead = ready->working_dir();
    const std::vector<qint64> first_groups = ready->groups();

    w.txt_input->setPlainText(QStringLiteral("1+1;"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 120000);
    QCOMPARE(w.app.last_working_dir(), std::optional<fs::path>(ahead));
    QVERIFY(w.app.last_pdf());
    QTRY_VERIFY_WITH_TIMEOUT(
        std::none_of(first_groups.begin(), first_groups.end(), process_group_alive), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(ready->ready(), 5000);
    QVERIFY(ready->working_dir() != ahead);

    // Typed and taken back while the run of "2+2" goes on.
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClick(w.editor, Qt::Key_Return);
    QTest::keyClicks(w.editor, QStringLiteral("2+2;"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 5000);
    QVERIFY(w.app.generating());
    QTest::keyClicks(w.editor, QStringLiteral("x"));
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    QTRY_VERIFY_WITH_TIMEOUT(started.size() == 3 && !w.app.generating(), 120000);
    QVERIFY(w.app.last_working_dir());
    QVERIFY(test::read_all(*w.app.last_working_dir() / "out.tex").contains("2+2"));
    QCOMPARE(w.txt_input->toPlainText(), QStringLiteral("1+1;\n2+2;"));

    // Taken back within the pause, with the report of that text in view: nothing starts.
    QTest::keyClicks(w.editor, QStringLiteral("y"));
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    QTest::qWait(OrvikApp::kLivePauseMs + 300);
    QCOMPARE(started.size(), 3);

    // Esc ends the run and the programs started ahead; none start again after it.
    QTRY_VERIFY_WITH_TIMEOUT(ready->ready(), 5000);
    QTest::keyClicks(w.editor, QStringLiteral("3"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 4, 5000);
    const std::vector<qint64> next = ready->groups();
    QTest::keyClick(w.editor, Qt::Key_Escape);
    QVERIFY(!ready->ready());
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 10000);
    QVERIFY(std::none_of(next.begin(), next.end(), process_group_alive));
    QTest::qWait(static_cast<int>(OrvikApp::kPrepareAfterRun.count()) + 300);
    QVERIFY(!ready->ready());

    // Quit ends them too.
    w.app.set_live_preview(false);
    w.app.set_live_preview(true);
    QTRY_VERIFY_WITH_TIMEOUT(ready->ready(), 5000);
    const std::vector<qint64> last = ready->groups();
    QVERIFY(std::all_of(last.begin(), last.end(), process_group_alive));
    w.txt_input->document()->setModified(false);
    QTest::mouseClick(w.btn_quit, Qt::LeftButton);
    QVERIFY(!ready->ready());
    QVERIFY(std::none_of(last.begin(), last.end(), process_group_alive));
  }

 private:
  QTemporaryDir settings_dir_;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
