// The private folders and lock files of the program's caches.
#include "run/private_folder.h"

#include <sys/stat.h>

#include <QtTest>
#include <filesystem>
#include <fstream>

#include "support/test_support.h"

using namespace orvik;
namespace fs = std::filesystem;

// Checks on a real file system which folders, files and lock files count as ours alone, and which
// cache folder the environment gives. Each test that touches the disk builds its entries in its
// own Scratch, so no test depends on what another left behind. The cache folder test takes its
// rows from the slot of the same name ending in _data, which Qt Test calls first.
class PrivateFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void onlyOurFoldersAndFilesAreOursAlone() {
    test::Scratch scratch;
    const fs::path folder = scratch.fs() / "folder";
    const fs::path file = scratch.fs() / "file";
    fs::create_directory(folder);
    // Set outright, because the mode a new folder gets depends on the umask of whoever runs the
    // tests.
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(file) << "x";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory_symlink(folder, scratch.fs() / "link");

    QVERIFY(ours_alone(folder));
    QVERIFY(ours_alone(file, Entry::File));
    QVERIFY(!ours_alone(file));                   // not a folder
    QVERIFY(!ours_alone(scratch.fs() / "link"));  // a link, even to ours
    QVERIFY(!ours_alone(scratch.fs() / "missing"));
    // Adding keeps the owner's bits: 700 becomes 720, so the group's write bit alone turns the
    // answer.
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
    QVERIFY(!ours_alone(folder));  // others can write it
  }

  void aPrivateFolderIsMadeOrMadePrivate() {
    test::Scratch scratch;
    const fs::path made = scratch.fs() / "a" / "b";
    QVERIFY(make_private_folder(made));
    // The mask keeps the nine rwx bits, so a set-group-ID bit inherited from the parent folder
    // cannot fail the comparison.
    QCOMPARE(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::permissions(made, fs::perms::all);
    QVERIFY(make_private_folder(made));  // ours: made private again
    QCOMPARE(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::create_directory_symlink(made, scratch.fs() / "link");
    // The link's target has just passed, so it is the link itself that is refused.
    const Expected<> refused = make_private_folder(scratch.fs() / "link");
    QVERIFY(!refused);
    QCOMPARE(refused.error(), (scratch.fs() / "link").string() + " is not a folder of ours");
  }

  void theCacheFolderFollowsXdgThenHome() {
    QFETCH(QString, xdg);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    QProcessEnvironment environment;
    // A null QString in a row leaves the variable unset, which differs from setting it to an empty
    // value.
    if (!xdg.isNull()) environment.insert(QStringLiteral("XDG_CACHE_HOME"), xdg);
    if (!home.isNull()) environment.insert(QStringLiteral("HOME"), home);
    QCOMPARE(QString::fromStdString(user_cache_folder(environment).string()), expected);
  }
  void theCacheFolderFollowsXdgThenHome_data() {
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");
    QTest::newRow("xdg") << "/x/cache"
                         << "/home/a"
                         << "/x/cache";
    QTest::newRow("relative xdg is ignored") << "cache"
                                             << "/home/a"
                                             << "/home/a/.cache";
    QTest::newRow("home") << QString() << "/home/a"
                          << "/home/a/.cache";
    QTest::newRow("neither") << QString() << QString() << "";
    QTest::newRow("relative home") << QString() << "home"
                                   << "";
  }

  void aLockIsHeldByOneAtATime() {
    test::Scratch scratch;
    const fs::path file = scratch.fs() / ".lock";
    {
      const FileLock first(file, FileLock::Wait::No);
      QVERIFY(first.held());
      QVERIFY(!FileLock::free(file));
      // Taken in the same process as the first, so a lock owned by the whole process, like a POSIX
      // record lock, would not pass here.
      const FileLock second(file, FileLock::Wait::No);
      QVERIFY(!second.held());
      QVERIFY(second.busy());
    }
    QVERIFY(FileLock::free(file));  // the first's end let it go
    QCOMPARE(fs::status(file).permissions() & fs::perms::all,
             fs::perms::owner_read | fs::perms::owner_write);

    // A lock file that is a link is never opened.
    fs::create_symlink(file, scratch.fs() / "link");
    // The target's lock is free by now, so this failure is not contention, and busy() must stay
    // false.
    const FileLock through_link(scratch.fs() / "link", FileLock::Wait::No);
    QVERIFY(!through_link.held());
    QVERIFY(!through_link.busy());
  }
};

QTEST_GUILESS_MAIN(PrivateFolderTest)
#include "private_folder_test.moc"
