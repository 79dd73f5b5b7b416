#include "run/maxima_setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "run/child_program.h"
#include "run/generation_run.h"
#include "support/test_support.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

// A whole object as GCL makes one: a 64-bit ELF object (its empty section header table right after
// the header), then the compiled file's Lisp data from its "begin dump" to its "end of file" byte.
void write_object(const fs::path& path) {
  std::string header(64, '\0');
  header.replace(0, 6,
                 "\x7f"
                 "ELF\x02\x01");
  header[0x28] = 64;  // e_shoff
  header[0x3A] = 64;  // e_shentsize
  std::ofstream(path, std::ios::binary) << header << "\x1c\x02\x15\r\x06MAXIMA\x18";
}

// The folder of the drawing package in the compile folder `objdir`, as fill_objdir lays it out.
fs::path draw_folder(const fs::path& objdir) {
  const std::string version = maxima_version_folder(QProcessEnvironment::systemEnvironment());
  return objdir / version / "gcl" / "GCL_2_6_14" / "share" / "draw";
}

// A compile folder holding the drawing package for the installed Maxima, as Maxima lays it out.
void fill_objdir(const fs::path& objdir) {
  const fs::path draw = draw_folder(objdir);
  fs::create_directories(draw);
  for (const char* file : {"grcommon.o", "gnuplot.o", "vtk.o", "picture.o"}) {
    write_object(draw / file);
  }
}

void write_stamp(const fs::path& cache, const fs::path& maxima, const fs::path& image) {
  struct stat st {};
  ::stat(image.c_str(), &st);
  std::ofstream(cache / kCacheStampName) << "maxima=" << fs::canonical(maxima).string() << "\n"
                                         << "image=" << image.string() << "\n"
                                         << "size=" << st.st_size << "\n"
                                         << "mtime=" << st.st_mtime << "\n";
}

QProcessEnvironment environment_with(std::initializer_list<std::pair<const char*, QString>> vars) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"MAXIMA_OBJDIR", "MAXIMA_USERDIR", "XDG_CACHE_HOME"}) {
    env.remove(QString::fromLatin1(name));
  }
  for (const auto& [name, value] : vars) env.insert(QString::fromLatin1(name), value);
  return env;
}

// What is beside the compile folder `objdir`, itself included.
std::vector<fs::path> beside(const fs::path& objdir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(objdir.parent_path())) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// A compile's private folder beside `objdir`, holding a whole package, and its note that the
// compile ended when `ended`.
fs::path compile_folder(const fs::path& objdir, bool ended) {
  const fs::path folder = objdir.parent_path() / ("." + objdir.filename().string() + "-orvik-compile-AbC123");
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  fill_objdir(folder);
  if (ended) std::ofstream(folder / "compiled") << "true\n";
  return folder;
}

// Holds the compile lock of `objdir`, as a compile under way does, for the life of the object.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& objdir) {
    fs::create_directories(objdir);
    fd_ = ::open(DrawCompile::lock_file(objdir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(fd_, LOCK_EX);
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_ = -1;
};

// True while some process holds the compile lock of `objdir`.
bool lock_held(const fs::path& objdir) {
  const int fd = ::open(DrawCompile::lock_file(objdir).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

class MaximaSetupTest : public QObject {
  Q_OBJECT

 private slots:
  void objdirSetByTheUserIsLeftAlone() {
    test::Scratch scratch;
    fill_objdir(scratch.fs() / "mine");
    const auto env = environment_with({{"MAXIMA_OBJDIR", to_qstring(scratch.fs() / "mine")}});
    const MaximaSetup setup = prepare_maxima(env, scratch.fs() / "no-cache");
    QCOMPARE(setup.environment, env);
    QCOMPARE(setup.objdir, scratch.fs() / "mine");
    QVERIFY(!setup.draw_from_sources);
  }

  // Without the compiled package, the run's Maxima is told to load the sources; with it, never,
  // whatever our own environment says.
  void writableHomeKeepsMaximasFolder() {
    test::Scratch scratch;
    const auto env = environment_with({{"HOME", scratch.path()}});
    const MaximaSetup setup = prepare_maxima(env, scratch.fs() / "no-cache");
    QCOMPARE(setup.objdir, scratch.fs() / ".maxima" / "binary");
    QVERIFY(setup.draw_from_sources);
    QCOMPARE(setup.environment.value(QString::fromLatin1(kDrawSourcesVariable)), QStringLiteral("1"));
    QVERIFY(!setup.environment.contains(QStringLiteral("MAXIMA_OBJDIR")));

    fill_objdir(scratch.fs() / "elsewhere" / "binary");
    auto with_userdir = environment_with(
        {{"HOME", scratch.path()}, {"MAXIMA_USERDIR", to_qstring(scratch.fs() / "elsewhere")}});
    with_userdir.insert(QString::fromLatin1(kDrawSourcesVariable), QStringLiteral("1"));
    const MaximaSetup compiled = prepare_maxima(with_userdir, scratch.fs() / "no-cache");
    QVERIFY(!compiled.draw_from_sources);
    QVERIFY(!compiled.environment.contains(QString::fromLatin1(kDrawSourcesVariable)));
  }

  void versionIsReadFromMaximasScript() {
    const std::string version = maxima_version_folder(QProcessEnvironment::systemEnvironment());
    QVERIFY(!version.empty());
    QVERIFY(version.find('.') == std::string::npos);
    test::Scratch scratch;
    fill_objdir(scratch.fs());
    QVERIFY(holds_compiled_draw(scratch.fs(), version));
    QVERIFY(holds_compiled_draw(scratch.fs(), {}));
    QVERIFY(!holds_compiled_draw(scratch.fs(), "4_0_0"));
  }

  // A compile that ended after its program had gone leaves its package in its private folder: the
  // next run puts it in place, over a package cut short (a truncated object, an ELF object without
  // its Lisp data, as gcc leaves it before GCL appends the data, or none), and its folder goes.
  void finishedCompileIsPutInPlaceByTheNextRun_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("size");  // cut to this size; -1: one byte less; 0: removed; -2: none there
    QTest::newRow("no package yet") << "" << -2;
    QTest::newRow("object truncated") << "gnuplot.o" << 63;
    QTest::newRow("ELF object without its data") << "gnuplot.o" << 64;
    QTest::newRow("data cut short") << "picture.o" << -1;
    QTest::newRow("object missing") << "vtk.o" << 0;
  }
  void finishedCompileIsPutInPlaceByTheNextRun() {
    QFETCH(QString, object);
    QFETCH(int, size);
    test::Scratch scratch;
    const auto env = environment_with({{"HOME", scratch.path()}});
    const fs::path objdir = scratch.fs() / ".maxima" / "binary";
    fs::create_directories(objdir);
    std::uintmax_t whole_size = 0;
    if (size != -2) {
      fill_objdir(objdir);
      const fs::path cut = draw_folder(objdir) / object.toStdString();
      whole_size = fs::file_size(cut);
      if (size == 0) {
        fs::remove(cut);
      } else {
        fs::resize_file(cut, size > 0 ? std::uintmax_t(size) : whole_size - 1);
      }
      QVERIFY(!holds_compiled_draw(objdir, {}));
    }
    compile_folder(objdir, true);

    const MaximaSetup setup = prepare_maxima(env, scratch.fs() / "no-cache");
    QCOMPARE(setup.objdir, objdir);
    QVERIFY(!setup.draw_from_sources);
    QVERIFY(holds_compiled_draw(objdir, {}));
    if (size != -2) QCOMPARE(fs::file_size(draw_folder(objdir) / object.toStdString()), whole_size);
    QCOMPARE(beside(objdir), std::vector<fs::path>{objdir});
  }

  // A compile cut short (killed, or past its time limit) is not kept, however whole it looks, and
  // its folder goes; while a compile holds the lock, its folder is left alone.
  void compileCutShortIsRemovedAndOneUnderWayLeftAlone() {
    test::Scratch scratch;
    const auto env = environment_with({{"HOME", scratch.path()}});
    const fs::path objdir = scratch.fs() / ".maxima" / "binary";
    const fs::path folder = compile_folder(objdir, false);
    {
      const HeldLock under_way(objdir);
      QVERIFY(prepare_maxima(env, scratch.fs() / "no-cache").draw_from_sources);
      QVERIFY(fs::exists(folder));
      ChildProgram programs;
      DrawCompile compile(prepare_maxima(env, scratch.fs() / "no-cache"), programs);
      QVERIFY(!compile.start());
    }
    QVERIFY(prepare_maxima(env, scratch.fs() / "no-cache").draw_from_sources);
    QVERIFY(!holds_compiled_draw(objdir, {}));
    QCOMPARE(beside(objdir), std::vector<fs::path>{objdir});
  }

  // The compile in the background and the runs that need it agree: a run while it compiles loads
  // the sources and starts no compile of its own; the compile holds the lock until it ends, then
  // its package is in place, its folder gone, and the next run uses it.
  void compileInTheBackgroundAndTheRunsThatNeedIt() {
    test::Scratch scratch;
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("compiles_draw")));
    const test::EnvGuard home("HOME", QFile::encodeName(scratch.file("home")));
    const test::EnvGuard tmp("TMPDIR", QFile::encodeName(scratch.path()));
    const test::EnvGuard then("ORVIK_FAKE_AFTER_COMPILE", "wait");
    const test::EnvGuard go("ORVIK_FAKE_GO", QFile::encodeName(scratch.file("go")));
    const test::EnvGuard compiles("ORVIK_FAKE_COMPILES", QFile::encodeName(scratch.file("compiles")));
    const test::EnvGuard sources("ORVIK_FAKE_SOURCES", QFile::encodeName(scratch.file("sources")));
    const fs::path objdir = scratch.fs() / "home" / ".maxima" / "binary";
    allow_background_draw_compile();
    const auto run_and_say_how_draw_loaded = [&] {
      GenerationRun run(RunRequest{"1+1;\n2+2;\n3+3;", "10pt", 0.5});
      run.set_typesetting(false);
      run_to_end(run);
      return test::read_all(scratch.file("sources")).trimmed();
    };

    QCOMPARE(run_and_say_how_draw_loaded(), QByteArray("1"));
    QTRY_VERIFY_WITH_TIMEOUT(lock_held(objdir), 10000);
    QCOMPARE(run_and_say_how_draw_loaded(), QByteArray("1"));
    QVERIFY(lock_held(objdir));
    {
      ChildProgram programs;
      DrawCompile another(prepare_maxima(QProcessEnvironment::systemEnvironment()), programs);
      QVERIFY(!another.start());
    }

    std::ofstream(scratch.fs() / "go") << "go";
    QTRY_VERIFY_WITH_TIMEOUT(holds_compiled_draw(objdir, "5_46_0"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!lock_held(objdir), 10000);
    QCOMPARE(beside(objdir), std::vector<fs::path>{objdir});
    QCOMPARE(run_and_say_how_draw_loaded(), QByteArray("unset"));
    QCOMPARE(test::read_all(scratch.file("compiles")), QByteArray("compile\n"));
    allow_background_draw_compile(false);
  }

  // A compile that fails, or that is stopped, leaves no package and no folder, and frees the lock
  // for a later run to try again.
  void compileThatFailsOrIsStoppedLeavesNothing_data() {
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("fails") << QByteArray("exit");
    QTest::newRow("stopped") << QByteArray("hang");
  }
  void compileThatFailsOrIsStoppedLeavesNothing() {
    QFETCH(QByteArray, after);
    test::Scratch scratch;
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("compiles_draw")));
    const test::EnvGuard then("ORVIK_FAKE_AFTER_COMPILE", after);
    const auto env = environment_with({{"HOME", scratch.path()}});
    const fs::path objdir = scratch.fs() / ".maxima" / "binary";
    ChildProgram programs;
    DrawCompile compile(prepare_maxima(env, scratch.fs() / "no-cache"), programs);
    QSignalSpy finished(&compile, &DrawCompile::finished);
    QVERIFY(compile.start());
    if (after == "hang") {
      QTRY_VERIFY_WITH_TIMEOUT(holds_compiled_draw(beside(objdir).front(), {}), 10000);
      programs.kill_all();
      compile.abandon();
    } else {
      QVERIFY(finished.wait(20000));
      QCOMPARE(finished.at(0).at(0).toBool(), false);
    }
    QVERIFY(!compile.running());
    QVERIFY(!lock_held(objdir));
    QVERIFY(!holds_compiled_draw(objdir, {}));
    QCOMPARE(beside(objdir), std::vector<fs::path>{objdir});
    QVERIFY(prepare_maxima(env, scratch.fs() / "no-cache").draw_from_sources);
  }

  // The program ending normally leaves the compile to finish, and the next run puts its package in
  // place.
  void compileGoesOnAfterItsProgramEnds() {
    test::Scratch scratch;
    const test::EnvGuard path("PATH", test::path_with_first(test::fakes("compiles_draw")));
    const test::EnvGuard then("ORVIK_FAKE_AFTER_COMPILE", "wait");
    const test::EnvGuard go("ORVIK_FAKE_GO", QFile::encodeName(scratch.file("go")));
    const auto env = environment_with({{"HOME", scratch.path()}});
    const fs::path objdir = scratch.fs() / ".maxima" / "binary";
    {
      ChildProgram programs;
      DrawCompile compile(prepare_maxima(env, scratch.fs() / "no-cache"), programs);
      QVERIFY(compile.start());
      QTRY_VERIFY_WITH_TIMEOUT(lock_held(objdir), 10000);
    }
    QVERIFY(lock_held(objdir));
    std::ofstream(scratch.fs() / "go") << "go";
    QTRY_VERIFY_WITH_TIMEOUT(!lock_held(objdir), 20000);
    QVERIFY(!holds_compiled_draw(objdir, {}));
    QVERIFY(!prepare_maxima(env, scratch.fs() / "no-cache").draw_from_sources);
    QCOMPARE(beside(objdir), std::vector<fs::path>{objdir});
  }

  void sharedCacheSeedsTheCompileFolderWhileItMatches() {
    test::Scratch scratch;
    const QString maxima = QStandardPaths::findExecutable(QStringLiteral("maxima"));
    QVERIFY(!maxima.isEmpty());
    const fs::path cache = scratch.fs() / "cache";
    fill_objdir(cache);
    const fs::path image = scratch.fs() / "image";
    std::ofstream(image) << "lisp image";
    write_stamp(cache, maxima.toStdString(), image);
    const auto home = [&](const char* name) {
      fs::create_directories(scratch.fs() / name);
      return environment_with({{"HOME", to_qstring(scratch.fs() / name)}});
    };

    // Copied into Maxima's own folder, which stays writable for the packages it compiles later.
    MaximaSetup setup = prepare_maxima(home("one"), cache);
    QVERIFY(!setup.environment.contains(QStringLiteral("MAXIMA_OBJDIR")));
    QCOMPARE(setup.objdir, scratch.fs() / "one" / ".maxima" / "binary");
    QVERIFY(!setup.draw_from_sources);
    QVERIFY(holds_compiled_draw(setup.objdir, {}));
    QVERIFY(!fs::exists(setup.objdir / kCacheStampName));

    // After an upgrade the image is another file: the cache is stale and left aside.
    std::ofstream(image, std::ios::app) << " upgraded";
    setup = prepare_maxima(home("two"), cache);
    QVERIFY(setup.draw_from_sources);
    QVERIFY(!holds_compiled_draw(setup.objdir, {}));

    // A stamp for another Maxima does not match either.
    write_stamp(cache, "/bin/sh", image);
    QVERIFY(prepare_maxima(home("three"), cache).draw_from_sources);
  }

  void unwritableHomeGetsAPrivateFolder() {
    test::Scratch scratch;
    // A home under a plain file can be neither made nor written, even by root.
    std::ofstream(scratch.fs() / "file") << "x";
    const QString home = to_qstring(scratch.fs() / "file" / "home");

    const auto with_cache =
        environment_with({{"HOME", home}, {"XDG_CACHE_HOME", to_qstring(scratch.fs() / "cache")}});
    const MaximaSetup setup = prepare_maxima(with_cache, scratch.fs() / "no-cache");
    const fs::path ours = scratch.fs() / "cache" / "orvik" / "maxima";
    QCOMPARE(setup.objdir, ours);
    QCOMPARE(fs::status(ours).permissions() & fs::perms::all, fs::perms::owner_all);
    QVERIFY(setup.draw_from_sources);

    // With no usable cache folder either, one folder per user in the temporary area.
    const test::EnvGuard tmpdir("TMPDIR", QFile::encodeName(scratch.path()));
    const auto bare = environment_with({{"HOME", home}});
    const fs::path temp = scratch.fs() / ("orvik-maxima-" + std::to_string(::getuid()));
    QCOMPARE(prepare_maxima(bare, scratch.fs() / "no-cache").objdir, temp);
    QCOMPARE(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_all);
    QCOMPARE(prepare_maxima(bare, scratch.fs() / "no-cache").objdir, temp);  // reused

    // A folder of that name that others can write is never used.
    fs::permissions(temp, fs::perms::all);
    const fs::path other = prepare_maxima(bare, scratch.fs() / "no-cache").objdir;
    QVERIFY(other != temp);
    QCOMPARE(fs::status(other).permissions() & fs::perms::all, fs::perms::owner_all);
  }
};

QTEST_GUILESS_MAIN(MaximaSetupTest)
#include "maxima_setup_test.moc"
