// The window's smaller promises, offscreen and with no real Maxima nor TeX: a new document's
// reading guessed at its first run, an option change that refreshes the live preview, warnings
// told apart from failures and from plain success, the time limit remembered, the find bar's Esc
// and undo, the export's proposed name, and the frame kept on the screen.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include "app/code_editor.h"
#include "app/find_bar.h"
#include "app/orvik_app.h"
#include "app/report_options.h"
#include "run/generation_run.h"
#include "support/active_window.h"
#include "support/recording_dialogs.h"
#include "support/test_support.h"

using namespace orvik;
using orvik::test::RecordingDialogs;

namespace {

using Window = test::ActiveWindow;

using Marks = std::vector<std::pair<int, QString>>;

Failure failure(std::size_t command, std::size_t line, Failure::Kind kind, std::string message) {
  return Failure{command, line, kind, std::move(message)};
}

}  // namespace

Q_DECLARE_METATYPE(RunOutcome)
Q_DECLARE_METATYPE(Dialogs::Kind)

class WindowRoughTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("OrvikTest"));
    QCoreApplication::setApplicationName(QStringLiteral("window_rough_tests"));
    QVERIFY(settings_dir_.isValid());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_.path());
  }
  void init() { QSettings().clear(); }

  // A new document is read as a file of its text would be, at its first run, and the status line
  // says why; a reading the user chose is kept. No Maxima: each run fails at once.
  void newDocumentReadingIsGuessedAtItsFirstRun() {
    const test::EnvGuard path("PATH", QFile::encodeName(test::fakes("empty")));
    Window w;
    w.app.set_reading_mode(ReadingMode::Lines);
    QVERIFY(w.app.new_file());
    w.editor->setPlainText(QStringLiteral("f(x) :=\n  x^2;\nf(3);\n"));
    w.app.process();
    QTRY_VERIFY(!w.app.generating());
    QCOMPARE(w.app.reading_mode(), ReadingMode::Worksheet);
    QCOMPARE(w.status->text(),
             QStringLiteral("Reading: Maxima worksheet, as its statements end at ; or $"));

    // Guessed once: the text of plain lines that follows keeps the reading.
    w.editor->setPlainText(QStringLiteral("x+1\n"));
    w.app.process();
    QTRY_VERIFY(!w.app.generating());
    QCOMPARE(w.app.reading_mode(), ReadingMode::Worksheet);

    // The user's own choice in a new document is not guessed over.
    QVERIFY(w.app.new_file());
    w.control<QComboBox>("reading_mode")->setCurrentIndex(0);
    w.editor->setPlainText(QStringLiteral("f(x) :=\n  x^2;\n"));
    w.app.process();
    QTRY_VERIFY(!w.app.generating());
    QCOMPARE(w.app.reading_mode(), ReadingMode::Lines);
  }

  // With the live preview, an option the report depends on starts a live run as an edit does;
  // the time limit, which changes no report, does not.
  void optionChangeRefreshesTheLivePreview() {
    test::Scratch scratch;
    // The fake Maxima never ends; only `sleep` besides it, so no TeX runs either.
    QVERIFY(QFile::link(QStringLiteral("/bin/sleep"), scratch.file(QStringLiteral("sleep"))));
    const test::EnvGuard path(
        "PATH", QFile::encodeName(test::fakes("sleeper") + QLatin1Char(':') + scratch.path()));
    Window w;
    w.app.set_live_preview(true);
    QSignalSpy started(&w.app, &OrvikApp::run_started);
    w.control<QSpinBox>("time_limit")->setValue(30);
    QTest::qWait(OrvikApp::kLivePauseMs + 300);
    QCOMPARE(started.size(), 0);

    w.control<QComboBox>("font_size")->setCurrentIndex(2);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 3000);
    QCOMPARE(started.front().front().toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(w.app.generating(), 3000);
    // A change during the run cancels it and makes the next.
    w.control<QCheckBox>("show_messages")->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 5000);
    w.app.set_live_preview(false);
    w.app.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.generating(), 5000);
  }

  // A run's failures and warnings: failures mark their lines, warnings mark theirs apart, and a
  // report made with warnings is not called plain success.
  void runEndsAreToldWithTheirWarnings_data() {
    QTest::addColumn<RunOutcome>("outcome");
    QTest::addColumn<Dialogs::Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    QTest::addColumn<Marks>("errors");
    QTest::addColumn<Marks>("warnings");

    RunOutcome success;
    success.kind = RunOutcome::Kind::Success;
    success.title = QStringLiteral("Success");
    success.text = QStringLiteral("Processing completed successfully.");
    success.failures_listed = true;
    QTest::newRow("plain success") << success << Dialogs::Kind::Information << "Success"
                                   << "Processing completed successfully."
                                   << "Processing completed successfully." << Marks{} << Marks{};

    RunOutcome typed = success;
    typed.failures = {
        failure(0, 2, Failure::Kind::TypedMaths, "its braces do not balance"),
        failure(0, 5, Failure::Kind::TextLink, "only http, https and mailto links are made")};
    QTest::newRow("warnings of the text")
        << typed << Dialogs::Kind::Warning << "Finished with warnings"
        << "The report was made, with 2 warnings about the text."
        << "The report was made, with 2 warnings about the text. Line 2: the mathematics of the "
           "text is shown as typed: its braces do not balance."
        << Marks{}
        << Marks{{2, "the mathematics of the text is shown as typed: its braces do not balance."},
                 {5, "the link is shown as text: only http, https and mailto links are made."}};

    RunOutcome failed;
    failed.kind = RunOutcome::Kind::Warning;
    failed.title = QStringLiteral("Finished with errors");
    failed.text = QStringLiteral("The report was made, but 1 of 2 commands failed.");
    failed.failures_listed = true;
    failed.failures = {failure(1, 1, Failure::Kind::Error, "expt: undefined"),
                       failure(0, 3, Failure::Kind::TypedMaths, "it uses \\input")};
    QTest::newRow("failure and warning")
        << failed << Dialogs::Kind::Information << "Finished with errors"
        << "The report was made, but 1 of 2 commands failed."
        << "The report was made, but 1 of 2 commands failed. With 1 warning: Line 3: the "
           "mathematics of the text is shown as typed: it uses \\input."
        << Marks{{1, "expt: undefined"}}
        << Marks{{3, "the mathematics of the text is shown as typed: it uses \\input."}};
  }
  void runEndsAreToldWithTheirWarnings() {
    QFETCH(RunOutcome, outcome);
    QFETCH(Dialogs::Kind, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, status);
    QFETCH(Marks, errors);
    QFETCH(Marks, warnings);
    const RunTelling telling = telling_of(outcome);
    QCOMPARE(telling.title, title);
    QCOMPARE(telling.text, text);
    if (outcome.kind == RunOutcome::Kind::Success) QCOMPARE(telling.kind, kind);
    QCOMPARE(telling.status, status);
    QCOMPARE(telling.errors, errors);
    QCOMPARE(telling.warnings, warnings);
  }

  // Warning marks are told apart from failure marks; a line with both is a failure's.
  void warningMarksAreTheirOwn() {
    CodeEditor editor;
    editor.setPlainText(QStringLiteral("a\nb\nc\n"));
    editor.set_marks({{1, QStringLiteral("failed")}, {3, QStringLiteral("failed too")}},
                     {{2, QStringLiteral("typed")}, {3, QStringLiteral("typed too")}});
    QCOMPARE(editor.marked_lines(), (std::vector<int>{1, 2, 3}));
    QVERIFY(!editor.warning_only(1));
    QVERIFY(editor.warning_only(2));
    QVERIFY(!editor.warning_only(3));
    QCOMPARE(editor.error_message(3), QStringLiteral("failed too\ntyped too"));
  }

  // The time limit: none at first, remembered, and given to the run.
  void timeLimitIsRemembered() {
    {
      Window w;
      auto* limit = w.control<QSpinBox>("time_limit");
      QCOMPARE(limit->value(), 0);
      QCOMPARE(limit->text(), QStringLiteral("none"));
      QVERIFY(!w.app.findChild<ReportOptions*>()->time_limit());
      limit->setValue(90);
    }
    Window again;
    QCOMPARE(again.control<QSpinBox>("time_limit")->value(), 90);
    QCOMPARE(again.app.findChild<ReportOptions*>()->time_limit(),
             std::optional<std::chrono::milliseconds>(std::chrono::seconds(90)));
  }

  // Esc closes the find bar from any of its controls, a button too.
  void escClosesTheFindBarFromAButton() {
    Window w;
    w.editor->setFocus();
    QTRY_VERIFY(w.editor->hasFocus());
    QTest::keyClick(w.editor, Qt::Key_H, Qt::ControlModifier);
    auto* bar = w.control<QWidget>("find_bar");
    QTRY_VERIFY(bar->isVisible());
    for (QPushButton* button : bar->findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      button->setFocus();
      QTRY_VERIFY(button->hasFocus());
      QTest::keyClick(button, Qt::Key_Escape);
      QVERIFY2(!bar->isVisible(), qPrintable(button->text()));
      QTRY_VERIFY(w.editor->hasFocus());
      QTest::keyClick(w.editor, Qt::Key_H, Qt::ControlModifier);
      QTRY_VERIFY(bar->isVisible());
    }
  }

  // Undoing Replace All gives the text back and leaves the cursor on its line.
  void undoOfReplaceAllKeepsTheCursorsLine() {
    Window w;
    w.editor->setPlainText(QStringLiteral("a: 1;\nb: a;\nc: 2;\nd: a + c;\ne: 3;\n"));
    QTextCursor cursor(w.editor->document()->findBlockByNumber(4));
    w.editor->setTextCursor(cursor);
    auto* bar = w.app.findChild<FindBar*>();
    bar->show_replace();
    bar->find_field()->setText(QStringLiteral("a"));
    bar->replace_field()->setText(QStringLiteral("alpha"));
    QCOMPARE(bar->replace_all(), 3);
    w.editor->undo();
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("a: 1;\nb: a;\nc: 2;\nd: a + c;\ne: 3;\n"));
    QTRY_COMPARE(w.editor->textCursor().blockNumber(), 4);
    w.editor->redo();
    QCOMPARE(w.editor->toPlainText(),
             QStringLiteral("alpha: 1;\nb: alpha;\nc: 2;\nd: alpha + c;\ne: 3;\n"));
    QTRY_COMPARE(w.editor->textCursor().blockNumber(), 4);
    // Moved since, the cursor stays where it is put.
    w.editor->setTextCursor(QTextCursor(w.editor->document()->findBlockByNumber(1)));
    QTest::qWait(20);
    QCOMPARE(w.editor->textCursor().blockNumber(), 1);
  }

  // The export proposes the file's name in the file's folder; an untitled text, export_session in
  // the last folder used, never the folder the program started from.
  void exportProposesTheFilesName() {
    test::Scratch scratch;
    test::write_text(scratch.fs() / "week 3.notes.mac", "1+1;\n");
    Window w;
    const QString proposed = w.app.export_proposal();
    QVERIFY2(QFileInfo(proposed).isAbsolute(), qPrintable(proposed));
    QCOMPARE(QFileInfo(proposed).fileName(), QStringLiteral("export_session"));
    QVERIFY(w.app.open_path(scratch.file(QStringLiteral("week 3.notes.mac"))));
    QCOMPARE(w.app.export_proposal(), QDir(scratch.path()).filePath("week 3.notes"));
  }

  // A window placed lower than the screen has room for is moved up, and one higher than the
  // screen is made shorter, so that its frame ends on the screen.
  void frameEndsOnTheScreen() {
    RecordingDialogs dialogs;
    OrvikApp app(dialogs);
    const QRect room = app.screen()->availableGeometry();
    if (app.minimumSizeHint().height() > room.height() - 20) {
      QSKIP("the screen is lower than the window's least height");
    }
    app.resize(600, room.height() + 10);
    app.move(room.left(), room.top() + 20);
    app.show();
    QTRY_VERIFY2(room.contains(app.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(app.frameGeometry().x())
                                .arg(app.frameGeometry().y())
                                .arg(app.frameGeometry().width())
                                .arg(app.frameGeometry().height())));
  }

 private:
  QTemporaryDir settings_dir_;
};

QTEST_MAIN(WindowRoughTest)
#include "window_rough_test.moc"
