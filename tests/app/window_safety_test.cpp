// The window never loses nor silently changes a person's work: a file opened and saved keeps its
// bytes, a change another program made is not written over unasked, the unsaved text outlives the
// window, and files that are not commands (a device, a FIFO, a huge file) are refused at once.
// No outside program runs.
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <csignal>
#include <memory>

#include "app/code_editor.h"
#include "app/command_file.h"
#include "app/dialogs.h"
#include "app/orvik_app.h"
#include "app/recovery.h"
#include "run/stop_signals.h"
#include "support/recording_dialogs.h"
#include "support/test_support.h"

using namespace orvik;
using orvik::test::RecordingDialogs;

namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// One window with its recording dialogs, keeping its unsaved text in `recovery` when one is
// given.
struct Window {
  explicit Window(const QString& recovery = {}) {
    if (!recovery.isEmpty()) app.set_recovery_folder(recovery);
    app.show();
  }
  RecordingDialogs dialogs;
  OrvikApp app{dialogs};
  CodeEditor* editor = app.findChild<CodeEditor*>(QStringLiteral("txt_input"));

  // Types `text` at the end of line `line` (from 1; 0 for the end of the text).
  void type_at(int line, const QString& text) {
    QTextCursor cursor(editor->document());
    if (line == 0) {
      cursor.movePosition(QTextCursor::End);
    } else {
      cursor = QTextCursor(editor->document()->findBlockByNumber(line - 1));
      cursor.movePosition(QTextCursor::EndOfBlock);
    }
    editor->setTextCursor(cursor);
    editor->insertPlainText(text);
  }
};

constexpr QFile::Permissions kOthers(QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);

// The records in `folder`.
QStringList records(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("*.recovery")}, QDir::Files);
}

}  // namespace

Q_DECLARE_METATYPE(Dialogs::DiskChoice)

class WindowSafetyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("OrvikTest"));
    QCoreApplication::setApplicationName(QStringLiteral("window_safety_tests"));
    QVERIFY(settings_dir_.isValid());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_.path());
  }
  void init() { QSettings().clear(); }

  // Opened and saved through the editor: unchanged, the same bytes; edited, each line keeps its
  // end and the characters the editor's plain text would change stay.
  void open_and_save_keep_the_bytes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");  // where `typed` goes (0: at the end), -1 for no edit
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("saved");
    const QByteArray nbsp =
        "s: \"a\xC2\xA0"
        "b\";\n";
    const QByteArray ls =
        "s: \"a\xE2\x80\xA8"
        "b\";\nt;\n";
    const QByteArray ps =
        "s: \"a\xE2\x80\xA9"
        "b\";\nt;\n";
    const QByteArray mixed = "a;\nb;\r\nc;\r\n";
    // Saved without a change.
    QTest::newRow("no-break space") << nbsp << -1 << "" << nbsp;
    QTest::newRow("line separator") << ls << -1 << "" << ls;
    QTest::newRow("paragraph separator") << ps << -1 << "" << ps;
    QTest::newRow("CR LF after LF") << mixed << -1 << "" << mixed;
    QTest::newRow("CR") << QByteArray("a;\rb;\r") << -1 << "" << QByteArray("a;\rb;\r");
    QTest::newRow("byte order mark") << QByteArray(
                                            "\xEF\xBB\xBF"
                                            "a;\r\n")
                                     << -1 << ""
                                     << QByteArray(
                                            "\xEF\xBB\xBF"
                                            "a;\r\n");
    QTest::newRow("Qt's frame marks") << QByteArray(
                                             "a\xEF\xB7\x90"
                                             "b\xEF\xB7\x91;\n")
                                      << -1 << ""
                                      << QByteArray(
                                             "a\xEF\xB7\x90"
                                             "b\xEF\xB7\x91;\n");
    // Edited.
    QTest::newRow("no-break space, edited") << nbsp << 0 << "x;" << nbsp + "x;";
    QTest::newRow("line separator, edited") << ls << 0 << "x;" << ls + "x;";
    QTest::newRow("paragraph separator, edited") << ps << 0 << "x;" << ps + "x;";
    QTest::newRow("paragraph separator, line added before") << QByteArray(
                                                                   "t;\ns: \"a\xE2\x80\xA9"
                                                                   "b\";")
                                                            << 1 << "\nu;"
                                                            << QByteArray(
                                                                   "t;\nu;\ns: \"a\xE2\x80\xA9"
                                                                   "b\";");
    QTest::newRow("CR LF after LF, edited") << mixed << 0 << "d;" << mixed + "d;";
    QTest::newRow("CR LF after LF, a line added ends as the first")
        << mixed << 2 << "\nx;" << QByteArray("a;\nb;\nx;\r\nc;\r\n");
    QTest::newRow("CR LF, line added")
        << QByteArray("a;\r\nb;\r\n") << 1 << "\nx;" << QByteArray("a;\r\nx;\r\nb;\r\n");
    QTest::newRow("CR, line added") << QByteArray("a;\rb;\r") << 0 << "c;\n"
                                    << QByteArray("a;\rb;\rc;\r");
  }
  void open_and_save_keep_the_bytes() {
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, typed);
    QFETCH(QByteArray, saved);
    test::Scratch scratch;
    const QString path = scratch.file(QStringLiteral("notes.mac"));
    put(path, file);
    Window w;
    QVERIFY(w.app.open_path(path));
    if (line >= 0) w.type_at(line, typed);
    QCOMPARE(w.app.isWindowModified(), line >= 0);
    QVERIFY(w.app.save());
    QCOMPARE(contents(path), saved);
    // Saved again after more typing, and that taken back: the text as saved.
    w.type_at(0, QStringLiteral("y"));
    w.editor->textCursor().deletePreviousChar();
    QVERIFY(w.app.save());
    QCOMPARE(contents(path), saved);
  }

  // A file another program changed since it was opened is not written over unasked.
  void change_on_disk_is_asked_about_data() {
    QTest::addColumn<bool>("changed");
    QTest::addColumn<std::vector<Dialogs::DiskChoice>>("answers");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QByteArray>("on_disk");
    QTest::addColumn<QString>("in_window");
    QTest::addColumn<bool>("compared");
    using D = Dialogs::DiskChoice;
    const QByteArray theirs = "a: 1;\nb: 2;\n";
    const QByteArray mine = "a: 1;\nc: 3;";
    QTest::newRow("unchanged: no question")
        << false << std::vector<D>{} << true << mine << QString::fromUtf8(mine) << false;
    QTest::newRow("cancel") << true << std::vector<D>{D::Cancel} << false << theirs
                            << QString::fromUtf8(mine) << false;
    QTest::newRow("keep mine") << true << std::vector<D>{D::KeepMine} << true << mine
                               << QString::fromUtf8(mine) << false;
    QTest::newRow("reload") << true << std::vector<D>{D::Reload} << false << theirs
                            << QString::fromUtf8(theirs) << false;
    QTest::newRow("compare, then keep mine") << true << std::vector<D>{D::Compare, D::KeepMine}
                                             << true << mine << QString::fromUtf8(mine) << true;
  }
  void change_on_disk_is_asked_about() {
    QFETCH(bool, changed);
    QFETCH(std::vector<Dialogs::DiskChoice>, answers);
    QFETCH(bool, saved);
    QFETCH(QByteArray, on_disk);
    QFETCH(QString, in_window);
    QFETCH(bool, compared);
    test::Scratch scratch;
    const QString path = scratch.file(QStringLiteral("notes.mac"));
    put(path, "a: 1;\n");
    Window w;
    QVERIFY(w.app.open_path(path));
    w.type_at(0, QStringLiteral("c: 3;"));
    if (changed) {  // another program appends a line
      QFile file(path);
      QVERIFY(file.open(QIODevice::Append));
      file.write("b: 2;\n");
      file.close();
      // Said as soon as it changed.
      QTRY_COMPARE(w.app.findChild<QLabel*>(QStringLiteral("status"))->text(),
                   QStringLiteral("notes.mac was changed on disk by another program: saving asks "
                                  "what to do first."));
    }
    w.dialogs.disk_choices = answers;
    QCOMPARE(w.app.save(), saved);
    QCOMPARE(contents(path), on_disk);
    QCOMPARE(w.editor->toPlainText(), in_window);
    QCOMPARE(w.app.isWindowModified(), !saved && in_window != QString::fromUtf8(on_disk));
    QCOMPARE(w.dialogs.asked.size(), answers.size());
    for (const QString& asked : w.dialogs.asked)
      QCOMPARE(asked, QStringLiteral("changed on disk|notes.mac"));
    QCOMPARE(!w.dialogs.messages.empty(), compared);
    if (compared) {
      const auto& m = w.dialogs.messages.front();
      QCOMPARE(m.title, QStringLiteral("Compare"));
      QCOMPARE(m.detail, QStringLiteral("  a: 1;\n- b: 2;\n- \n+ c: 3;"));
    }
    // Once saved, the file on disk is the window's: the next save asks nothing.
    if (saved) {
      w.type_at(0, QStringLiteral(" d: 4;"));
      QVERIFY(w.app.save());
      QCOMPARE(w.dialogs.asked.size(), answers.size());
    }
  }

  // Files that are not commands are refused with a message, without reading them.
  void special_files_are_refused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("device") << "device"
                            << "it is not a regular file";
    QTest::newRow("FIFO") << "fifo"
                          << "it is not a regular file";
    QTest::newRow("65 MB") << "large"
                           << "it is larger than 64 MB";
  }
  void special_files_are_refused() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    test::Scratch scratch;
    QString path = QStringLiteral("/dev/zero");
    if (kind == QLatin1String("fifo")) {
      path = scratch.file(QStringLiteral("pipe.mac"));
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("large")) {
      path = scratch.file(QStringLiteral("large.mac"));
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QVERIFY(file.resize(qint64{65} << 20));  // sparse: no room taken
    }
    Window w;
    const QString before = w.editor->toPlainText();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!w.app.open_path(path));
    QVERIFY2(clock.elapsed() < 2000, "the window was blocked");
    QCOMPARE(w.dialogs.messages.size(), std::size_t{1});
    QCOMPARE(w.dialogs.messages.front().kind, Dialogs::Kind::Error);
    QCOMPARE(w.dialogs.messages.front().text, QStringLiteral("Cannot read %1: %2.").arg(path, why));
    QCOMPARE(w.editor->toPlainText(), before);
  }

  // The unsaved text is on disk a moment after typing pauses, is gone once saved, outlives a
  // window that dies, and is offered back to the next.
  void unsaved_text_outlives_the_window() {
    test::Scratch scratch;
    const QString folder = scratch.file(QStringLiteral("state/orvik/recovery"));
    const QString path = scratch.file(QStringLiteral("notes.mac"));
    put(path, "a: 1;\r\n");
    {
      Window w(folder);
      QVERIFY(w.app.open_path(path));
      QVERIFY(records(folder).isEmpty());
      w.type_at(0, QStringLiteral("b: 2;\n"));
      QTRY_COMPARE_WITH_TIMEOUT(records(folder).size(), 1, OrvikApp::kRecoveryPauseMs + 3000);
      // Private to the user.
      QCOMPARE(QFileInfo(folder).permissions() & kOthers, QFile::Permissions(0));
      const QString record = QDir(folder).filePath(records(folder).front());
      QCOMPARE(QFileInfo(record).permissions() & kOthers, QFile::Permissions(0));
      const auto kept = Recovery::read(record);
      QVERIFY(kept);
      QCOMPARE(kept->path, path);
      QCOMPARE(command_file_bytes(kept->file), QByteArray("a: 1;\r\nb: 2;\r\n"));
      QVERIFY(w.app.save());
      QVERIFY(records(folder).isEmpty());
      w.type_at(0, QStringLiteral("c: 3;"));
      QTRY_COMPARE_WITH_TIMEOUT(records(folder).size(), 1, OrvikApp::kRecoveryPauseMs + 3000);
      // Another program appends a line meanwhile.
      QFile file(path);
      QVERIFY(file.open(QIODevice::Append));
      file.write("z: 9;\r\n");
    }  // the window dies without a word

    Window next(folder);
    next.dialogs.recover_choice = Dialogs::RecoverChoice::Recover;
    next.app.offer_recovery();
    QCOMPARE(next.dialogs.asked, std::vector<QString>{QStringLiteral("recover|notes.mac")});
    QCOMPARE(next.editor->toPlainText(), QStringLiteral("a: 1;\nb: 2;\nc: 3;"));
    QCOMPARE(next.app.file_path(), path);
    QVERIFY(next.app.isWindowModified());
    // The change made on disk before the window died is still noticed.
    next.dialogs.disk_choices = {Dialogs::DiskChoice::KeepMine};
    QVERIFY(next.app.save());
    QCOMPARE(next.dialogs.asked.back(), QStringLiteral("changed on disk|notes.mac"));
    QCOMPARE(contents(path), QByteArray("a: 1;\r\nb: 2;\r\nc: 3;"));
    QVERIFY(records(folder).isEmpty());
  }

  // What becomes of a record at the next start, by the answer; a running window's is not offered.
  void recovered_text_is_offered_once() {
    test::Scratch scratch;
    const QString folder = scratch.file(QStringLiteral("recovery"));
    {
      Window w(folder);
      w.type_at(0, QStringLiteral("\nx: 1;"));
      QTRY_COMPARE_WITH_TIMEOUT(records(folder).size(), 1, OrvikApp::kRecoveryPauseMs + 3000);
      // Still running: another window leaves it alone.
      Window other(folder);
      other.app.offer_recovery();
      QVERIFY(other.dialogs.asked.empty());
    }
    {
      Window later(folder);
      later.app.offer_recovery();  // Later: kept for the next start
      QCOMPARE(later.dialogs.asked, std::vector<QString>{QStringLiteral("recover|untitled.mac")});
      QCOMPARE(later.editor->toPlainText(), QString::fromUtf8(test::kDefaultCommands));
      QCOMPARE(records(folder).size(), 1);
    }
    {
      Window taken(folder);
      taken.dialogs.recover_choice = Dialogs::RecoverChoice::Recover;
      taken.app.offer_recovery();
      QCOMPARE(taken.editor->toPlainText(),
               QString::fromUtf8(test::kDefaultCommands) + QStringLiteral("\nx: 1;"));
      QVERIFY(taken.app.isWindowModified());
      QCOMPARE(records(folder).size(), 1);  // now this window's own
      // Given up at the close: gone.
      taken.dialogs.save_choice = Dialogs::SaveChoice::Discard;
      QVERIFY(taken.app.close());
      QVERIFY(records(folder).isEmpty());
    }
    {
      Window w(folder);
      w.type_at(0, QStringLiteral("\ny: 2;"));
      w.editor->undo();  // back to the text as it was: nothing to keep
      QTest::qWait(OrvikApp::kRecoveryPauseMs + 500);
      QVERIFY(records(folder).isEmpty());
      w.type_at(0, QStringLiteral("\ny: 2;"));
      QTRY_COMPARE_WITH_TIMEOUT(records(folder).size(), 1, OrvikApp::kRecoveryPauseMs + 3000);
    }
    Window discarding(folder);
    discarding.dialogs.recover_choice = Dialogs::RecoverChoice::Discard;
    discarding.app.offer_recovery();
    QCOMPARE(discarding.dialogs.asked.size(), std::size_t{1});
    QVERIFY(records(folder).isEmpty());
  }

  // A stop signal ends the window without a question, the text kept on disk (Qt closes the
  // window for it); one that comes while the save question is shown keeps the text too, whatever
  // the closed question answers.
  void stop_signal_keeps_the_text_data() {
    QTest::addColumn<bool>("during_question");
    QTest::newRow("no question") << false;
    QTest::newRow("during the save question") << true;
  }
  void stop_signal_keeps_the_text() {
    QFETCH(bool, during_question);
    test::Scratch scratch;
    const QString folder = scratch.file(QStringLiteral("recovery"));
    {
      const StopSignals stop_signals;
      Window w(folder);
      QObject::connect(&stop_signals, &StopSignals::received, &w.app, &OrvikApp::quit);
      w.type_at(0, QStringLiteral("\nz: 26;"));  // a moment before: not yet written
      QVERIFY(records(folder).isEmpty());
      w.dialogs.save_choice = Dialogs::SaveChoice::Discard;
      const auto stop = [&stop_signals] {
        QSignalSpy received(&stop_signals, &StopSignals::received);
        std::raise(SIGTERM);
        QTRY_COMPARE(received.count(), 1);
      };
      if (during_question) {
        w.dialogs.on_save_question = stop;
        QVERIFY(!w.app.close());
      } else {
        stop();
        QVERIFY(w.app.close());
        QVERIFY(w.dialogs.asked.empty());
      }
    }
    QCOMPARE(records(folder).size(), 1);
    const auto kept = Recovery::read(QDir(folder).filePath(records(folder).front()));
    QVERIFY(kept);
    QCOMPARE(kept->file.text,
             QString::fromUtf8(test::kDefaultCommands) + QStringLiteral("\nz: 26;"));
  }

  // A clean close without changes leaves nothing.
  void clean_close_leaves_nothing() {
    test::Scratch scratch;
    const QString folder = scratch.file(QStringLiteral("recovery"));
    Window w(folder);
    w.type_at(0, QStringLiteral("\nq;"));
    QTRY_COMPARE_WITH_TIMEOUT(records(folder).size(), 1, OrvikApp::kRecoveryPauseMs + 3000);
    w.dialogs.save_answer = scratch.file(QStringLiteral("saved.mac"));
    w.dialogs.save_choice = Dialogs::SaveChoice::Save;
    QVERIFY(w.app.close());
    QVERIFY(records(folder).isEmpty());
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }

  void recovery_folder_data() {
    QTest::addColumn<QByteArray>("state_home");
    QTest::addColumn<QString>("folder");
    QTest::newRow("XDG_STATE_HOME")
        << QByteArray("/somewhere/state") << "/somewhere/state/orvik/recovery";
    QTest::newRow("unset") << QByteArray() << QDir::homePath() + "/.local/state/orvik/recovery";
    QTest::newRow("relative: ignored")
        << QByteArray("state") << QDir::homePath() + "/.local/state/orvik/recovery";
  }
  void recovery_folder() {
    QFETCH(QByteArray, state_home);
    QFETCH(QString, folder);
    const test::EnvGuard guard("XDG_STATE_HOME", state_home);
    QCOMPARE(orvik::recovery_folder(), folder);
  }

 private:
  QTemporaryDir settings_dir_;
};

QTEST_MAIN(WindowSafetyTest)
#include "window_safety_test.moc"
