/*
 * Drives the whole application window with keys, actions and direct calls, and checks its size,
 * focus, files, search, preview, F1 help and shortcuts. The rules that need no window (the width
 * with a preview, the guess of a reading mode, the search in a text) are checked as plain
 * functions, mostly from tables of rows. The window tests build a Window whose dialogs are
 * recorded, so a message or question is read back from a list instead of waiting for a user.
 * Settings live in one temporary folder, emptied before each test function; within a test, a
 * second window finds what the first one stored. Results that arrive through the event loop are
 * awaited with the QTRY macros.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include "app/code_editor.h"
#include "app/command_file.h"
#include "app/editor_tools.h"
#include "app/find_bar.h"
#include "app/orvik_app.h"
#include "app/preview_pane.h"
#include "run/maxima_describe.h"
#include "support/active_window.h"
#include "support/recording_dialogs.h"
#include "support/test_support.h"

using namespace orvik;
using orvik::test::RecordingDialogs;

namespace {

using Window = test::ActiveWindow;

}  // namespace

class WindowFitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("OrvikTest"));
    QCoreApplication::setApplicationName(QStringLiteral("window_fit_tests"));
    QVERIFY(settings_dir_.isValid());
    // A plain QSettings() follows the default format, and the path below is set for IniFormat
    // alone, so both lines must name the same format or the tests would write elsewhere.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_.path());
  }
  // Runs before each test function and each row of a table, so every window starts as at a first
  // start unless its own test stored something.
  void init() { QSettings().clear(); }

  // The editor was locked during the run; after the outcome the keys go to it again. An empty
  // text makes a run that starts no program.
  void focusComesBackAfterARunAndADialog() {
    Window w;
    w.editor->setPlainText(QString());
    w.editor->setFocus();
    // The window system hands over the focus through events, so it is awaited; a key sent earlier
    // would not show where the focus was before the run.
    QTRY_VERIFY(w.editor->hasFocus());
    QTest::keyClick(w.editor, Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE(w.dialogs.messages.size(), std::size_t{1});
    // A disabled widget cannot hold the focus, so the editor has to be enabled again before the
    // next check can come true.
    QTRY_VERIFY(w.editor->isEnabled());
    QTRY_VERIFY(w.editor->hasFocus());
    // A dialog of its own (About) leaves the focus where it was too.
    w.action("action_about")->trigger();
    QTRY_VERIFY(w.editor->hasFocus());
  }

  // The rows follow one rule: the window grows by its own width or 500, whichever is more, but not
  // past the available width less the margin, and it never shrinks. So 400 becomes 400 + 500 =
  // 900; 600 would become 1200 but stops at 1000 - 10 = 990; and 1400 on a screen of 1366 stays
  // 1400.
  void previewGrowsOnlyWithinTheScreen_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("expected");
    QTest::newRow("room for both") << 600 << 1366 << 1200;
    QTest::newRow("narrow window, at least 500") << 400 << 1366 << 900;
    QTest::newRow("grows to the screen's edge") << 600 << 1000 << 990;
    QTest::newRow("no room: split") << 1000 << 1010 << 1000;
    QTest::newRow("wider than the screen stays") << 1400 << 1366 << 1400;
  }
  void previewGrowsOnlyWithinTheScreen() {
    QFETCH(int, width);
    QFETCH(int, available);
    QFETCH(int, expected);
    // The last argument is the margin kept free of the available width, 10 in every row.
    QCOMPARE(width_with_preview(width, available, 10), expected);
  }

  // F9 in the window: never wider than the screen, and the controls keep room.
  void f9StaysOnTheScreen() {
    Window w;
    const QRect room = w.app.screen()->availableGeometry();
    // Starts at 600 or less, and at least 50 narrower than the screen where the window's minimum
    // size allows it, so there is some room to grow.
    w.app.resize(std::min(600, room.width() - 50), w.app.height());
    const int before = w.app.width();
    // With the settings just cleared, a preview already visible is right only on a wide screen. It
    // is hidden next, so that the first F9 opens it.
    QVERIFY(!w.preview->isVisible() || room.width() >= kWideScreen);
    if (w.preview->isVisible()) w.action("action_preview")->trigger();
    QTest::keyClick(w.editor, Qt::Key_F9);
    QVERIFY(w.preview->isVisible());
    // The bound is the screen or the earlier width, whichever is larger, because a window that was
    // already wider than the screen is not made to shrink.
    QTRY_VERIFY(w.app.frameGeometry().width() <= std::max(room.width(), before));
    QVERIFY(w.app.width() < 2 * before || w.app.width() <= room.width());
    QTest::keyClick(w.editor, Qt::Key_F9);
    QVERIFY(!w.preview->isVisible());
    // The second F9 gives back the width the first one took.
    QTRY_COMPARE(w.app.width(), before);
  }

  // The limit is 1200 and belongs to the wide side: 1199 starts without the preview, 1200 with it.
  void previewAtFirstStartOnWideScreens() {
    QVERIFY(!preview_at_first_start(1024));
    QVERIFY(!preview_at_first_start(1199));
    QVERIFY(preview_at_first_start(1200));
    QVERIFY(preview_at_first_start(1920));
    // The choice is remembered, and a remembered one wins.
    {
      Window w;
      const bool wide = preview_at_first_start(w.app.screen()->availableGeometry().width());
      QCOMPARE(w.preview->isVisible(), wide);
      QCOMPARE(QSettings().value(QStringLiteral("previewVisible")).toBool(), wide);
      // Turns the choice into the opposite of what this screen gives by default; otherwise the
      // second window could be right without reading the settings at all.
      w.action("action_preview")->trigger();
    }
    const bool chosen = QSettings().value(QStringLiteral("previewVisible")).toBool();
    Window again;
    QCOMPARE(again.preview->isVisible(), chosen);
  }

  // 1366x768 at scale 1 and 1280x800 at scale 1.25 (1024x640 in the window's pixels), less a
  // panel and the title bar; the window's own pixels are the same at either scale.
  void windowFitsSmallScreens() {
    // The least size comes in the window's own pixels, while the screens below are given in the
    // display's, so it is multiplied by the scale first. At 1.25 the height allowed is (800 - 80)
    // / 1.25 = 576 of the window's pixels, and at 1 it is 768 - 80 = 688.
    Window w;
    const QSize least = w.app.minimumSizeHint();

    const qreal scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                            : 1.0;
    const QSize screen = scale > 1.0 ? QSize(1280, 800) : QSize(1366, 768);
    const int chrome = 80;  // a panel and the title bar
    QVERIFY2(least.height() * scale <= screen.height() - chrome,
             qPrintable(QStringLiteral("minimum height %1").arg(least.height())));
    QVERIFY2(least.width() * scale <= screen.width(),
             qPrintable(QStringLiteral("minimum width %1").arg(least.width())));
    // At its least size every button is still there.
    w.app.resize(least);
    for (const char* name : {"btn_gen", "btn_view", "btn_save", "btn_quit"}) {
      auto* button = w.control<QPushButton>(name);
      QTRY_VERIFY(button->isVisible());
      // isVisible() is true for a squeezed button too, so its height is compared with what it
      // needs.
      QVERIFY(button->height() >= button->minimumSizeHint().height());
    }
  }

  // The editor takes the width it is given.
  void editorUsesTheWidth() {
    Window w;
    // An open preview would share the width with the editor, so it is closed before measuring.
    if (w.preview->isVisible()) w.action("action_preview")->trigger();
    w.app.resize(1000, w.app.height());
    QTRY_VERIFY(w.editor->width() > 900);
  }

  // A text counts as a worksheet when its last statement is closed by ; or $. One terminator
  // somewhere is not enough: "a: 1;" followed by an open "b: 2" is read as lines. A terminator
  // inside a string does not count, nor does an empty text, and a line break after the last
  // terminator does no harm.
  void readingModeIsGuessedFromTheText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("worksheet");
    QTest::newRow("lines without terminators") << "x+1\nexpand((a+b)^2)" << false;
    QTest::newRow("statements over lines") << "f(x) :=\n  x^2$\nf(3);\n" << true;
    QTest::newRow("comment and statements") << "/* notes */\na: 1;\n" << true;
    QTest::newRow("last statement open") << "a: 1;\nb: 2\n" << false;
    QTest::newRow("terminator only in a string") << "print(\"a;b\")\n" << false;
    QTest::newRow("empty") << "" << false;
  }
  void readingModeIsGuessedFromTheText() {
    QFETCH(QString, text);
    QFETCH(bool, worksheet);
    QCOMPARE(guess_reading_mode(text) == ReadingMode::Worksheet, worksheet);
  }

  // A file keeps the reading mode it was last read in; a new one is guessed, and the status line
  // says so.
  void reopeningKeepsTheReadingMode() {
    orvik::test::Scratch scratch;
    const QString lines = scratch.file(QStringLiteral("lines.mac"));
    const QString sheet = scratch.file(QStringLiteral("sheet.txt"));
    orvik::test::write_text(scratch.fs() / "lines.mac", "x+1\ny^2\n");
    // The second statement runs over two lines and is closed, so a first opening guesses a
    // worksheet.
    orvik::test::write_text(scratch.fs() / "sheet.txt", "a: 1$\nb:\n a+1;\n");
    Window w;
    QVERIFY(w.app.open_path(lines));
    QCOMPARE(w.app.reading_mode(), ReadingMode::Lines);
    QVERIFY2(w.status->text().contains(QStringLiteral("one command per line")),
             qPrintable(w.status->text()));
    QVERIFY(w.app.open_path(sheet));
    QCOMPARE(w.app.reading_mode(), ReadingMode::Worksheet);
    QVERIFY2(w.status->text().contains(QStringLiteral("worksheet")), qPrintable(w.status->text()));
    w.app.set_reading_mode(ReadingMode::Lines);  // the user's choice for this file
    // Another file is opened in between so that sheet.txt is really opened anew. A guess would
    // give Worksheet for it again; Lines shows that the remembered choice wins over the text.
    QVERIFY(w.app.open_path(lines));
    QVERIFY(w.app.open_path(sheet));
    QCOMPARE(w.app.reading_mode(), ReadingMode::Lines);
    QVERIFY2(w.status->text().contains(QStringLiteral("last open")), qPrintable(w.status->text()));
    QVERIFY(w.app.open_path(lines));
    QCOMPARE(w.app.reading_mode(), ReadingMode::Lines);
  }

  // A file that is not UTF-8 may be read as Latin-1, and is saved in Latin-1 again.
  void latin1FilesKeepTheirEncoding() {
    QVERIFY(command_file_filter().contains(QStringLiteral("*.dem")));
    QVERIFY(command_file_filter().contains(QStringLiteral("*.max")));
    orvik::test::Scratch scratch;
    const QString path = scratch.file(QStringLiteral("old.mac"));
    // The byte e9 is é in Latin-1, but followed by a quote it is not valid UTF-8, which is what
    // brings up the question.
    orvik::test::write_text(scratch.fs() / "old.mac", "s: \"caf\xe9\";\n");
    Window w;
    QVERIFY(!w.app.open_path(path));  // the question is cancelled: nothing changes
    QCOMPARE(w.dialogs.asked.size(), std::size_t{1});
    QVERIFY2(w.dialogs.asked.back().contains(QStringLiteral("Latin-1")),
             qPrintable(w.dialogs.asked.back()));
    // The path is still empty after the refused opening, so a later save could not go to a file
    // that was never read.
    QCOMPARE(w.app.file_path(), QString());
    // From here on the recorded dialog agrees, so the same file now opens.
    w.dialogs.ask_answer = true;
    QVERIFY(w.app.open_path(path));
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("s: \"café\";\n"));
    w.editor->moveCursor(QTextCursor::End);
    w.editor->insertPlainText(QStringLiteral("t: \"ü\";\n"));
    QVERIFY(w.app.save());
    // The bytes are compared, not the text: é and ü must be the single bytes e9 and fc, where
    // UTF-8 would take two for each.
    QCOMPARE(orvik::test::read_all(scratch.fs() / "old.mac"),
             QByteArray("s: \"caf\xe9\";\nt: \"\xfc\";\n"));
    // A character Latin-1 lacks: saved as UTF-8, and said so, rather than lost.
    w.editor->insertPlainText(QStringLiteral("u: \"€\";\n"));
    // The euro sign lies beyond the 256 characters of Latin-1. The whole file changes its
    // encoding, not just the new line, so é and ü are written with two bytes from now on.
    QVERIFY(w.app.save());
    QCOMPARE(orvik::test::read_all(scratch.fs() / "old.mac"),
             QStringLiteral("s: \"café\";\nt: \"ü\";\nu: \"€\";\n").toUtf8());
    QVERIFY(w.status->text().contains(QStringLiteral("UTF-8")));
  }

  // Positions in the text: x at 0, Xy at 3, x at 8, xx at 11, x^2 at 15, with a length of 19. A
  // forward search may find a match at its starting position (from 0 finds 0); a backward one
  // looks before it (from 8 finds 0, not 8). Starting at 20, past the end, is allowed and wraps
  // round. An empty needle is found nowhere.
  void findInText_data() {
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("match_case");
    QTest::addColumn<bool>("whole_word");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<int>("found");  // -1: nowhere
    // The text: "x: Xy + x;\nxx: x^2;"
    QTest::newRow("next from the start") << "x" << 0 << false << false << false << 0;
    QTest::newRow("ignoring case") << "x" << 1 << false << false << false << 3;
    QTest::newRow("matching case") << "X" << 0 << true << false << false << 3;
    QTest::newRow("whole word skips Xy and xx") << "x" << 1 << false << true << false << 8;
    QTest::newRow("wraps round the end") << "x^2" << 20 << false << false << false << 15;
    QTest::newRow("backward") << "x" << 8 << false << true << true << 0;
    QTest::newRow("backward wraps") << "xx" << 0 << false << false << true << 11;
    QTest::newRow("nowhere") << "y^2" << 0 << false << false << false << -1;
    QTest::newRow("empty") << "" << 0 << false << false << false << -1;
  }
  void findInText() {
    QFETCH(QString, needle);
    QFETCH(int, from);
    QFETCH(bool, match_case);
    QFETCH(bool, whole_word);
    QFETCH(bool, backward);
    QFETCH(int, found);
    const auto at = find_in_text(QStringLiteral("x: Xy + x;\nxx: x^2;"), needle, from,
                                 FindOptions{match_case, whole_word, backward});
    // The result is empty when nothing is found, and becomes the -1 of the table.
    QCOMPARE(at ? int(at->start) : -1, found);
  }

  // Ctrl+F, F3, Shift+F3 and Ctrl+H from the editor; Replace all is one undo step.
  void findAndReplaceBar() {
    Window w;
    w.editor->setPlainText(QStringLiteral("a: 1;\nb: a + A;\nab: a;"));
    w.editor->setFocus();
    QTRY_VERIFY(w.editor->hasFocus());
    QTest::keyClick(w.editor, Qt::Key_F, Qt::ControlModifier);
    auto* find = w.control<QLineEdit>("find_text");
    QTRY_VERIFY(find->hasFocus());
    QVERIFY(!w.control<QLineEdit>("replace_text")->isVisible());
    QTest::keyClicks(find, QStringLiteral("a"));
    w.control<QCheckBox>("whole_word")->setChecked(true);
    w.control<QCheckBox>("match_case")->setChecked(true);
    QTest::keyClick(find, Qt::Key_Return);
    // The lone small a stands at 0, 9 and 20. The A at 13 is refused by the case option and the ab
    // at 16 by the whole word option, so F3 goes from 0 to 9 to 20 and Shift+F3 back to 9.
    QCOMPARE(w.editor->textCursor().selectionStart(), 0);
    QTest::keyClick(find, Qt::Key_F3);
    QCOMPARE(w.editor->textCursor().selectionStart(), 9);
    QTest::keyClick(find, Qt::Key_F3);
    QCOMPARE(w.editor->textCursor().selectionStart(), 20);  // "ab" and "A" are skipped
    QTest::keyClick(find, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(w.editor->textCursor().selectionStart(), 9);
    QTest::keyClick(find, Qt::Key_Escape);
    QVERIFY(!w.control<QWidget>("find_bar")->isVisible());
    QTRY_VERIFY(w.editor->hasFocus());

    QTest::keyClick(w.editor, Qt::Key_H, Qt::ControlModifier);
    auto* replace = w.control<QLineEdit>("replace_text");
    QTRY_VERIFY(replace->isVisible());
    QCOMPARE(find->text(), QStringLiteral("a"));  // the selection
    replace->setText(QStringLiteral("alpha"));
    // Both options are still ticked from the first search, though the bar was closed in between,
    // so three names are replaced and A and ab stay.
    QCOMPARE(w.app.findChild<FindBar*>()->replace_all(), 3);
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("alpha: 1;\nb: alpha + A;\nab: alpha;"));
    w.editor->undo();
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("a: 1;\nb: a + A;\nab: a;"));
  }

  // A report that cannot be opened, asked for as soon as another came in, leaves that one in view,
  // and every calculation of it is still found.
  void unreadableReportLeavesTheOneInView() {
    Window w;
    orvik::test::Scratch scratch;
    const QString pdf = scratch.file(QStringLiteral("report.pdf"));
    {
      // The painter is declared after the writer and so is destroyed first, which finishes the
      // document. The file is complete only once this block ends, before anything opens it.
      QPdfWriter writer(pdf);
      QPainter painter(&writer);
      painter.drawText(100, 100, QStringLiteral("Calculation 1"));
      writer.newPage();
      painter.drawText(100, 300, QStringLiteral("Calculation 2"));
    }
    orvik::test::write_text(scratch.fs() / "other.mac", "1+1;\n");
    QSignalSpy shown(w.preview, &PreviewPane::report_shown);
    // Asks for the unreadable file from inside the signal, the earliest moment after the good
    // report came in, when its calculations may still be looked for. The connection must stand
    // before show_report() and fires just once.
    QObject::connect(
        w.preview, &PreviewPane::report_shown, w.preview,
        [&] { w.preview->show_report(scratch.file(QStringLiteral("other.mac"))); },
        Qt::SingleShotConnection);
    w.preview->show_report(pdf);
    QTRY_COMPARE(shown.size(), 1);
    // Waits until the second opening has been given up and the search of the first report has
    // ended; checked earlier, the values below could pass or fail by chance.
    QTRY_VERIFY(!w.preview->opening());
    QTRY_VERIFY(!w.preview->finding_calculations());
    QCOMPARE(w.preview->page_count(), 2);
    QVERIFY(w.preview->calculation_place(1));
    // Pages count from 0 and calculations from 1, so Calculation 2 on the second page has page 1.
    QCOMPARE(w.preview->calculation_place(2)->page, 1);
    // The failed opening sends no report_shown, so the count stays at the one good report.
    QCOMPARE(shown.size(), 1);
  }

  // New and Open leave no report of another text in the preview.
  void newAndOpenClearThePreview() {
    Window w;
    auto* placeholder = w.control<QLabel>("preview_placeholder");
    QCOMPARE(placeholder->text(), QStringLiteral("Press Ctrl+Return to see the report here"));
    orvik::test::Scratch scratch;
    const QString pdf = scratch.file(QStringLiteral("report.pdf"));
    {
      QPdfWriter writer(pdf);
      QPainter painter(&writer);
      painter.drawText(100, 100, QStringLiteral("Calculation 1"));
    }
    orvik::test::write_text(scratch.fs() / "other.mac", "1+1;\n");
    // The pane says when a new report is in it, and only then.
    QSignalSpy shown(w.preview, &PreviewPane::report_shown);
    w.preview->show_report(scratch.file(QStringLiteral("other.mac")));
    QTRY_VERIFY(!w.preview->opening());
    QCOMPARE(shown.size(), 0);
    // The first round clears the preview with New and the second with Open. The spy keeps counting
    // across both, hence 1 and then 2 reports shown.
    for (const bool open : {false, true}) {
      w.preview->show_report(pdf);
      QTRY_COMPARE(shown.size(), open ? 2 : 1);
      QCOMPARE(shown.back().front().toString(), pdf);
      w.preview->set_previous_note(QStringLiteral("old"));
      QCOMPARE(w.preview->page_count(), 1);
      QVERIFY(open ? w.app.open_path(scratch.file(QStringLiteral("other.mac"))) : w.app.new_file());
      QCOMPARE(w.preview->page_count(), 0);
      QVERIFY(w.preview->previous_note().isEmpty());
      QVERIFY(w.preview->page_text().isEmpty());
    }
    // A report still being opened when the text is replaced never comes in.
    w.preview->show_report(pdf);
    // Checked before the event loop runs again, while the report is surely still on its way;
    // otherwise New would have nothing to stop.
    QVERIFY(w.preview->opening());
    QVERIFY(w.app.new_file());
    QVERIFY(!w.preview->opening());
    // A QTRY check would pass at once here, since the values are already right. The wait gives a
    // late report time to arrive and spoil them.
    QTest::qWait(300);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(w.preview->page_count(), 0);
  }

  // A worksheet that ends inside a string: the message names the line, which is marked.
  void unclosedStringNamesAndMarksItsLine() {
    Window w;
    w.app.set_reading_mode(ReadingMode::Worksheet);
    w.editor->setPlainText(QStringLiteral("a: 1;\nb: \"open;\nc: 2;\n"));
    w.editor->setFocus();
    QTest::keyClick(w.editor, Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE(w.dialogs.messages.size(), std::size_t{1});
    const auto& m = w.dialogs.messages.back();
    QCOMPARE(m.kind, Dialogs::Kind::Error);
    QCOMPARE(m.text, QStringLiteral("The text ends inside a statement.\nLine 2: the statement "
                                    "never ends: a string is not closed."));
    QCOMPARE(w.editor->marked_lines(), std::vector<int>{2});
  }

  // F1 on a name: Maxima's own description from its installed manual, in a dock.
  void f1DescribesTheNameWithMaxima() {
    // The name is put into a describe(...) command, as the echo below shows, so only a plain name
    // may pass: one with a bracket, a space or a ; could end that command and begin another.
    QVERIFY(describable_name(QStringLiteral("expand")));
    QVERIFY(describable_name(QStringLiteral("%pi")));
    for (const char* bad : {"", "1x", "a b", "x)$ system(\"ls\")", "a;b"}) {
      QVERIFY2(!describable_name(QString::fromLatin1(bad)), bad);
    }
    // The echoed command and the blank lines around the description are dropped, but the space at
    // the start of its first line is kept.
    QCOMPARE(description_text(QStringLiteral("\ndescribe(expand,exact)\n\n\n -- Function: e\n\n")),
             QStringLiteral(" -- Function: e"));

    Window w;
    w.editor->setPlainText(QStringLiteral("y: expand((a+b)^2);"));
    w.editor->setFocus();
    QTextCursor cursor = w.editor->textCursor();
    cursor.setPosition(5);  // inside "expand"
    w.editor->setTextCursor(cursor);
    QCOMPARE(w.editor->name_at_cursor(), QStringLiteral("expand"));
    QTest::keyClick(w.editor, Qt::Key_F1);
    auto* dock = w.control<QDockWidget>("help_dock");
    auto* help = w.control<QPlainTextEdit>("help_text");
    // The dock opens at once and its text follows when Maxima has answered, so the text gets up to
    // two minutes instead of the usual few seconds.
    QVERIFY(dock->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(help->toPlainText().contains(QStringLiteral("-- Function: expand")),
                             120000);
    QVERIFY(help->toPlainText().contains(QStringLiteral("Expand expression")));
    // On no name: said in the status line, no Maxima.
    cursor.setPosition(2);  // after ": "
    // Position 2 lies between the colon and the space, so the cursor touches no name.
    w.editor->setTextCursor(cursor);
    QTest::keyClick(w.editor, Qt::Key_F1);
    QVERIFY(w.status->text().contains(QStringLiteral("Maxima name")));
  }

  // Every key of the README's table reaches its action, from the editor and from a button.
  void everyListedKeyReachesItsAction() {
    // The README itself is the test's input: a key changed there or in the window, but not in
    // both, fails here.
    QFile readme(QStringLiteral(ORVIK_FAKES_DIR "/../../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype table = text.indexOf(QStringLiteral("| Key | Action |"));
    QVERIFY(table >= 0);
    // The README's words for each row, and the actions they name in order (none: the editor's
    // own keys, tested with the editor).
    const QList<std::pair<QString, QStringList>> actions = {
        {"Generate PDF", {"action_generate"}},
        {"Cancel the run", {"action_cancel"}},
        {"Next line marked", {"action_next_error"}},
        {"Show or hide the preview", {"action_preview"}},
        {"New, Open, Save, Save As, Quit",
         {"action_new", "action_open", "action_save", "action_save_as", "action_quit"}},
        {"Find, Replace", {"action_find", "action_replace"}},
        {"Find the next", {"action_find_next", "action_find_previous"}},
        {"Maxima's own description", {"action_describe"}},
        {"Indent, unindent", {}},
        {"Leave the editor", {}},
        {"Complete a Maxima name", {}},
    };
    Window w;
    int rows = 0;
    const QStringList lines = text.mid(table).split(QLatin1Char('\n'));
    // Begins at 2 to pass over the header and the rule under it, and stops at the first line that
    // is not a row of the table.
    for (qsizetype i = 2; i < lines.size() && lines[i].startsWith(QLatin1Char('|')); ++i) {
      const QStringList cells = lines[i].split(QLatin1Char('|'), Qt::SkipEmptyParts);
      QCOMPARE(cells.size(), 2);
      const QStringList keys = cells[0].trimmed().split(QStringLiteral(", "));
      const QString what = cells[1].trimmed();
      // Rows are matched by how their text begins, so the wording after that may change freely.
      const auto known = std::find_if(actions.begin(), actions.end(),
                                      [&](const auto& row) { return what.startsWith(row.first); });
      QVERIFY2(known != actions.end(), qPrintable(QStringLiteral("a row not known: ") + what));
      ++rows;
      const QStringList names = known->second;
      for (qsizetype k = 0; k < keys.size() && !names.isEmpty(); ++k) {
        const QKeySequence key = QKeySequence::fromString(keys[k], QKeySequence::PortableText);
        QVERIFY2(!key.isEmpty(), qPrintable(keys[k]));
        // The first key belongs to the first action, the second to the second, and so on; keys
        // beyond the last action belong to that one, so a row with one action may list several
        // keys.
        QAction* action = w.action(qPrintable(names[std::min(k, names.size() - 1)]));
        QVERIFY2(action->shortcuts().contains(key), qPrintable(keys[k]));
        QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
        // What the action does is tested elsewhere: here only that the key reaches it.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        QObject::disconnect(action, &QAction::toggled, nullptr, nullptr);
        // A disabled action ignores its keys, and Cancel, for one, has no run to cancel here. The
        // handlers are cut off first so that Quit or Open does not really act, and the spy is made
        // after that, or it would be cut off too.
        action->setEnabled(true);
        QSignalSpy triggered(action, &QAction::triggered);
        for (QWidget* from : {static_cast<QWidget*>(w.editor),
                              static_cast<QWidget*>(w.control<QPushButton>("btn_gen"))}) {
          from->setFocus();
          QTRY_VERIFY(from->hasFocus());
          QTest::keySequence(from, key);
        }
        // One trigger from the editor and one from the button. A focused widget that keeps the key
        // for itself, or two actions sharing it, would leave the count below 2.
        QVERIFY2(triggered.count() == 2, qPrintable(keys[k] + QStringLiteral(" from ") +
                                                    QString::number(triggered.count())));
      }
    }
    // Every row read was found in the list; equal counts also catch a row that has gone from the
    // README.
    QCOMPARE(rows, int(actions.size()));
  }

 private:
  QTemporaryDir settings_dir_;
};

QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
