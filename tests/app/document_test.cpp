/*
 * Tests how command files are read, written, compared and remembered, and what the user is asked
 * before unsaved text is lost. Qt Test runs each slot that has a partner ending in _data once per
 * row of that partner, and QFETCH takes the row's values by column name. Tests that touch files
 * work in a temporary folder of their own, so no test depends on what another left. The question
 * logic is tested with recorded answers first; the real dialogs are then driven by when_shown,
 * which has to be called before the dialog opens.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "app/command_file.h"
#include "app/dialogs.h"
#include "support/recording_dialogs.h"

using namespace orvik;

namespace {

// The placeholder keeps a file that cannot be opened apart from an empty one, so a comparison with
// empty bytes fails for a missing file.
QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A failed check here marks the test as failed but returns only from this helper; the calling test
// goes on.
void put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// Runs `act` on the next modal dialog once it is shown.
template <typename Dialog, typename Act>
void when_shown(Act act) {
  // A modal dialog blocks its caller, so the action is queued beforehand and runs in the dialog's
  // own event loop. `act` is copied into the timer's function, but what it captured by reference
  // must live until the dialog closes.
  QTimer::singleShot(0, [act] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    act(dialog);
  });
}

}  // namespace

// QTest::addColumn and QFETCH carry values as Qt metatypes, so both enums have to be declared as
// such before the test class uses them.
Q_DECLARE_METATYPE(Dialogs::SaveChoice)
Q_DECLARE_METATYPE(LineEnd)

class DocumentTest : public QObject {
  Q_OBJECT

 private slots:
  // Sends the standard settings and data locations to Qt's test folders, so that the user's own
  // are left alone.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // What is read, and what saving it back writes: the same bytes.
  void round_trip_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<LineEnd>("line_end");
    const QByteArray utf8 = "x: \"Grüße, ∑\"; /* π */\n";
    QTest::newRow("UTF-8") << utf8 << QString::fromUtf8(utf8) << LineEnd::Lf;
    QTest::newRow("CR LF kept") << QByteArray("a;\r\nb;\r\n") << "a;\nb;\n" << LineEnd::CrLf;
    // The first line ends in LF, so LF is the file's line end, though CR LF and a lone CR follow.
    // The text shows all three as "\n".
    QTest::newRow("mixed: each line its own, the first for new ones")
        << QByteArray("a;\nb;\r\nc;\rd;") << "a;\nb;\nc;\nd;" << LineEnd::Lf;
    QTest::newRow("lone CR") << QByteArray("a;\rb;") << "a;\nb;" << LineEnd::Cr;
    // The literal is split because a hex escape takes every hex digit after it: "\xBFa" would be
    // read as one escape that swallows the "a".
    QTest::newRow("byte order mark") << QByteArray(
                                            "\xEF\xBB\xBF"
                                            "a;\n")
                                     << "a;\n"
                                     << LineEnd::Lf;
    // These three must reach the text as themselves: neither turned into a plain space nor taken
    // for line ends.
    QTest::newRow("no-break space, U+2028, U+2029")
        << QByteArray("s: \"a\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\";")
        << QStringLiteral("s: \"a\u00A0\u2028\u2029\";") << LineEnd::Lf;
    // With no line end to go by, LF is expected.
    QTest::newRow("empty") << QByteArray() << "" << LineEnd::Lf;
  }
  void round_trip() {
    QFETCH(QByteArray, file);
    QFETCH(QString, text);
    QFETCH(LineEnd, line_end);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.mac"));
    put(path, file);
    QString error;
    const auto read = read_command_file(path, error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(read->text, text);
    QCOMPARE(read->line_end, line_end);
    // The text and line end alone could not give back the byte order mark or the mixed line ends,
    // so those rows pass only if the value read carries them too.
    QVERIFY2(write_command_file(path, *read, error), qPrintable(error));
    QCOMPARE(contents(path), file);
  }

  // Comparing the file on disk with the window's text.
  void line_difference_data() {
    QTest::addColumn<QString>("on_disk");
    QTest::addColumn<QString>("in_window");
    QTest::addColumn<QString>("difference");
    // Lines in both texts start with two spaces, lines only on disk with "- " and lines only in
    // the window with "+ ". Equal texts still list their lines.
    QTest::newRow("same") << "a;\nb;"
                          << "a;\nb;"
                          << "  a;\n  b;";
    QTest::newRow("a line appended on disk") << "a;\nb;\nc;"
                                             << "a;\nb;"
                                             << "  a;\n  b;\n- c;";
    // Four equal lines stand on each side of the change; the two nearest stay and the others
    // become one "…", so 1 and 2 go while 3 and 4 remain.
    QTest::newRow("changed in the middle, long runs cut")
        << "1\n2\n3\n4\nold\n5\n6\n7\n8"
        << "1\n2\n3\n4\nnew\n5\n6\n7\n8"
        << "  …\n  3\n  4\n- old\n+ new\n  5\n  6\n  …";
    QTest::newRow("lines both have between changes") << "x\nkeep\ny"
                                                     << "X\nkeep\nY"
                                                     << "- x\n+ X\n  keep\n- y\n+ Y";
  }
  void line_difference() {
    QFETCH(QString, on_disk);
    QFETCH(QString, in_window);
    QFETCH(QString, difference);
    // The qualifier is needed: inside the class, the plain name means this test slot and hides the
    // function under test. recent_files below needs it for the same reason.
    QCOMPARE(orvik::line_difference(on_disk, in_window), difference);
  }

  void unreadable_files_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("not UTF-8") << "latin1.mac"
                               << "%1 is not UTF-8 text, so it was not opened.";
    QTest::newRow("missing") << "missing.mac"
                             << "Cannot read %1: No such file or directory.";
    QTest::newRow("a folder") << "folder.mac"
                              << "Cannot read %1: it is a folder.";
  }
  void unreadable_files() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir folder;
    // In UTF-8 the byte E9 opens a sequence of three bytes, but a quote follows it, so the file is
    // invalid.
    put(folder.filePath(QStringLiteral("latin1.mac")), "x: \"caf\xE9\";\n");
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.mac")));
    // Nothing makes missing.mac, so its row meets a path that does not exist.
    const QString path = folder.filePath(name);
    QString error;
    QVERIFY(!read_command_file(path, error));
    QCOMPARE(error, message.arg(path));
  }

  // A save that fails, before or in the middle of writing, leaves the old file whole and no
  // stray file beside it.
  void failed_save_keeps_the_old_file_data() {
    QTest::addColumn<bool>("read_only_folder");
    QTest::newRow("read-only folder") << true;
    QTest::newRow("disk full while writing") << false;
  }
  void failed_save_keeps_the_old_file() {
    QFETCH(bool, read_only_folder);
    if (read_only_folder && ::geteuid() == 0) QSKIP("root writes into read-only folders");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.mac"));
    put(path, "old: 1;\n");
    // 100000 characters of one byte each are far more than the 4096 bytes allowed below, so the
    // write cannot finish.
    const CommandFile changed = command_file_of(QString(100000, u'x'));
    QString error;
    bool saved = true;
    if (read_only_folder) {
      // Without write permission no new file can be made in the folder. The permission comes back
      // before any check, since a failed check returns at once and the folder could then not be
      // cleaned up.
      QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner);
      saved = write_command_file(path, changed, error);
      QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
      // A file size limit makes the write fail part way, as a full disk would.
      rlimit before{};
      QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
      // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft
      // one again afterwards.
      rlimit small = before;
      small.rlim_cur = 4096;
      // By default SIGXFSZ ends the process. Once it is ignored, the write past the limit fails
      // with EFBIG instead, whose text is the "File too large" checked below.
      const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
      QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
      saved = write_command_file(path, changed, error);
      ::setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, old_handler);
    }
    QVERIFY(!saved);
    QVERIFY2(error.startsWith(QStringLiteral("Cannot write %1: ").arg(path)), qPrintable(error));
    QVERIFY2(error.endsWith(QStringLiteral(". The file on disk is unchanged.")), qPrintable(error));
    if (!read_only_folder)
      QVERIFY2(error.contains(QStringLiteral("File too large")), qPrintable(error));
    QCOMPARE(contents(path), QByteArray("old: 1;\n"));
    // Hidden files are listed too, so that a leftover temporary file whose name starts with a dot
    // is also caught.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("notes.mac")});
  }

  void recent_files() {
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("orvik.ini")), QSettings::IniFormat);
    QStringList made;
    for (int i = 0; i < kMaxRecentFiles + 2; ++i) {
      made << folder.filePath(QStringLiteral("f%1.mac").arg(i));
      // The files have to exist, because the list leaves out those that are gone.
      put(made.back(), "x;\n");
    }
    remember_recent_file(settings, made[0]);
    remember_recent_file(settings, made[1]);
    QCOMPARE(orvik::recent_files(settings), (QStringList{made[1], made[0]}));

    // Again, spelled another way: moved to the front, not doubled.
    remember_recent_file(settings, folder.path() + QStringLiteral("/sub/../f0.mac"));
    // The folder "sub" is never made, so the two spellings can match only if the path is tidied as
    // text.
    QCOMPARE(orvik::recent_files(settings), (QStringList{made[0], made[1]}));

    // At most kMaxRecentFiles, the oldest going first.
    for (const QString& path : made) remember_recent_file(settings, path);
    // Two files more than the limit were remembered in order, so f0 and f1 have dropped out; the
    // list runs from the newest back to f2.
    QStringList newest = made.mid(2);
    std::reverse(newest.begin(), newest.end());
    QCOMPARE(orvik::recent_files(settings), newest);

    // A file that is gone is left out; one that cannot be opened is forgotten.
    QVERIFY(QFile::remove(made[5]));
    // Nothing tells the list about the removal: it has to notice by itself that the file is gone.
    newest.removeAll(made[5]);
    QCOMPARE(orvik::recent_files(settings), newest);
    // made[9] exists only while kMaxRecentFiles is at least 8, since the loop above makes two
    // files more than that.
    forget_recent_file(settings, made[9]);
    newest.removeAll(made[9]);
    QCOMPARE(orvik::recent_files(settings), newest);

    // Kept in the settings file.
    settings.sync();
    QSettings again(settings.fileName(), QSettings::IniFormat);
    QCOMPARE(orvik::recent_files(again), newest);
  }

  void unsaved_changes_data() {
    QTest::addColumn<bool>("modified");
    QTest::addColumn<Dialogs::SaveChoice>("answer");
    QTest::addColumn<bool>("save_works");
    QTest::addColumn<bool>("asked");
    // Says whether the save function is called, not whether it succeeds: it is true in the "save
    // fails" row as well.
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("may_go");
    using C = Dialogs::SaveChoice;
    // The recorded answer is Cancel, yet the window may go, which shows that the answer plays no
    // part when nothing was modified.
    QTest::newRow("unmodified: no question")
        << false << C::Cancel << true << false << false << true;
    QTest::newRow("save") << true << C::Save << true << true << true << true;
    // A save that fails must count like a cancel, or the window would go and take the unsaved text
    // with it.
    QTest::newRow("save fails") << true << C::Save << false << true << true << false;
    QTest::newRow("discard") << true << C::Discard << true << true << false << true;
    QTest::newRow("cancel") << true << C::Cancel << true << true << false << false;
  }
  void unsaved_changes() {
    QFETCH(bool, modified);
    QFETCH(Dialogs::SaveChoice, answer);
    QFETCH(bool, save_works);
    QFETCH(bool, asked);
    QFETCH(bool, saved);
    QFETCH(bool, may_go);
    test::RecordingDialogs dialogs;
    dialogs.save_choice = answer;
    bool save_called = false;
    const bool result = settle_unsaved_changes(dialogs, modified, QStringLiteral("notes.mac"), [&] {
      save_called = true;
      return save_works;
    });
    QCOMPARE(result, may_go);
    QCOMPARE(save_called, saved);
    // The whole list is compared, so a second question or one about another file name fails too.
    QCOMPARE(dialogs.asked, asked ? std::vector<QString>{QStringLiteral("save changes|notes.mac")}
                                  : std::vector<QString>{});
  }

  // The real question box: its buttons give their answers, Escape cancels.
  void widget_question_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<Dialogs::SaveChoice>("choice");
    QTest::newRow("Save") << int(QMessageBox::Save) << Dialogs::SaveChoice::Save;
    QTest::newRow("Discard") << int(QMessageBox::Discard) << Dialogs::SaveChoice::Discard;
    // 0 stands for no button here: the test presses the Escape key instead of clicking.
    QTest::newRow("Escape") << 0 << Dialogs::SaveChoice::Cancel;
  }
  void widget_question() {
    QFETCH(int, button);
    QFETCH(Dialogs::SaveChoice, choice);
    WidgetDialogs dialogs(nullptr);
    QString text;
    // The captured locals are safe to use by reference because the box opens and closes within
    // ask_save_changes below.
    when_shown<QMessageBox>([&](QMessageBox* box) {
      text = box->text();
      if (button == 0) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        box->button(QMessageBox::StandardButton(button))->click();
      }
    });
    QCOMPARE(dialogs.ask_save_changes(QStringLiteral("notes.mac")), choice);
    QCOMPARE(text, QStringLiteral("notes.mac has changes that are not saved."));
  }

  // A name typed without a suffix gets the proposed name's suffix.
  void widget_save_chooser_adds_the_suffix() {
    QTemporaryDir folder;
    WidgetDialogs dialogs(nullptr);
    when_shown<QFileDialog>([](QFileDialog* chooser) {
      // "fileNameEdit" is the object name inside Qt's own file dialog, so this works only when the
      // chooser is that dialog and not the platform's.
      auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(name);
      name->setText(QStringLiteral("session"));
      static_cast<QDialog*>(chooser)->accept();  // QFileDialog::accept() is protected
    });
    const auto chosen = dialogs.choose_file_to_save(QStringLiteral("Save"),
                                                    folder.filePath(QStringLiteral("untitled.mac")),
                                                    command_file_filter());
    // "session" was typed and "untitled.mac" proposed, so the result is session.mac in the same
    // folder.
    QCOMPARE(chosen, std::optional<QString>(folder.filePath(QStringLiteral("session.mac"))));
  }
};

// Makes the application object that the dialog tests need, then runs the slots. The moc file is
// included because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(DocumentTest)
#include "document_test.moc"
