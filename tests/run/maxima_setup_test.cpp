#include "run/maxima_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <fstream>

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
    QVERIFY(!setup.will_compile);
  }

  void writableHomeKeepsMaximasFolder() {
    test::Scratch scratch;
    const auto env = environment_with({{"HOME", scratch.path()}});
    const MaximaSetup setup = prepare_maxima(env, scratch.fs() / "no-cache");
    QCOMPARE(setup.objdir, scratch.fs() / ".maxima" / "binary");
    QVERIFY(setup.will_compile);
    // This run compiles into a private folder beside it, so that runs started together do not
    // write the same files; what it made is renamed into place once it has ended.
    QCOMPARE(setup.compile_dir.parent_path(), scratch.fs() / ".maxima");
    QCOMPARE(setup.environment.value(QStringLiteral("MAXIMA_OBJDIR")),
             to_qstring(setup.compile_dir));
    QCOMPARE(fs::status(setup.compile_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    fill_objdir(setup.compile_dir);
    adopt_compiled_draw(setup, true);
    QVERIFY(holds_compiled_draw(setup.objdir, {}));
    QVERIFY(!fs::exists(setup.compile_dir));
    QVERIFY(!prepare_maxima(env, scratch.fs() / "no-cache").will_compile);

    fill_objdir(scratch.fs() / "elsewhere" / "binary");
    const auto with_userdir = environment_with(
        {{"HOME", scratch.path()}, {"MAXIMA_USERDIR", to_qstring(scratch.fs() / "elsewhere")}});
    QVERIFY(!prepare_maxima(with_userdir, scratch.fs() / "no-cache").will_compile);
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

  // A compile cut short leaves a truncated object, an ELF object without its Lisp data (gcc had
  // written it, GCL had not appended the data yet), or none: that package is compiled again, and
  // the new one takes its place.
  void packageCutShortIsCompiledAgain_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("size");  // cut to this size; -1: one byte less; 0: removed
    QTest::newRow("object truncated") << "gnuplot.o" << 63;
    QTest::newRow("ELF object without its data") << "gnuplot.o" << 64;
    QTest::newRow("data cut short") << "picture.o" << -1;
    QTest::newRow("object missing") << "vtk.o" << 0;
  }
  void packageCutShortIsCompiledAgain() {
    QFETCH(QString, object);
    QFETCH(int, size);
    test::Scratch scratch;
    const auto env = environment_with({{"HOME", scratch.path()}});
    const fs::path objdir = scratch.fs() / ".maxima" / "binary";
    fill_objdir(objdir);
    const fs::path cut = draw_folder(objdir) / object.toStdString();
    const auto whole_size = fs::file_size(cut);
    if (size == 0) {
      fs::remove(cut);
    } else {
      fs::resize_file(cut, size > 0 ? std::uintmax_t(size) : whole_size - 1);
    }
    QVERIFY(!holds_compiled_draw(objdir, {}));

    const MaximaSetup setup = prepare_maxima(env, scratch.fs() / "no-cache");
    QCOMPARE(setup.objdir, objdir);
    QVERIFY(setup.will_compile);
    QVERIFY(!setup.compile_dir.empty());
    fill_objdir(setup.compile_dir);
    adopt_compiled_draw(setup, true);
    QVERIFY(holds_compiled_draw(objdir, {}));
    QCOMPARE(fs::file_size(cut), whole_size);
    QVERIFY(!fs::exists(setup.compile_dir));
  }

  // A run whose Maxima was stopped, or never got past its load(draw), keeps nothing of its
  // compile, however whole it looks.
  void compileNotEndedIsNotAdopted() {
    test::Scratch scratch;
    const auto env = environment_with({{"HOME", scratch.path()}});
    const MaximaSetup setup = prepare_maxima(env, scratch.fs() / "no-cache");
    QVERIFY(setup.will_compile);
    fill_objdir(setup.compile_dir);
    adopt_compiled_draw(setup, false);
    QVERIFY(!holds_compiled_draw(setup.objdir, {}));
    QVERIFY(!fs::exists(setup.compile_dir));
    QVERIFY(prepare_maxima(env, scratch.fs() / "no-cache").will_compile);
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
    QVERIFY(!setup.will_compile);
    QVERIFY(holds_compiled_draw(setup.objdir, {}));
    QVERIFY(!fs::exists(setup.objdir / kCacheStampName));

    // After an upgrade the image is another file: the cache is stale and left aside.
    std::ofstream(image, std::ios::app) << " upgraded";
    setup = prepare_maxima(home("two"), cache);
    QVERIFY(setup.will_compile);
    QVERIFY(!holds_compiled_draw(setup.objdir, {}));

    // A stamp for another Maxima does not match either.
    write_stamp(cache, "/bin/sh", image);
    QVERIFY(prepare_maxima(home("three"), cache).will_compile);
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
    QVERIFY(setup.will_compile);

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
