#include "run/maxima_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "run/child_program.h"
#include "run/maxima_launch.h"
#include "run/paths.h"
#include "run/private_folder.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Where Maxima compiles the drawing package, in <objdir>/<version>/<lisp>/<lisp version>, and the
// files it makes there.
constexpr const char* kCompiledDraw = "share/draw";
constexpr const char* kCompiledFiles[] = {"grcommon.o", "gnuplot.o", "vtk.o", "picture.o"};

// The compile lock, in the compile folder; the compiles' private folders, beside it, are named
// ".<compile folder's name><kCompileFolder>XXXXXX"; the file a compile writes in its folder once
// Maxima has loaded (and so compiled) the whole package.
constexpr const char* kLockName = ".orvik-draw-compile.lock";
constexpr const char* kCompileFolder = "-orvik-compile-";
constexpr const char* kCompiledMarker = "compiled";
// What the compile's Maxima does, and how long it may take before `timeout` ends it: about 30 s
// of one CPU, which a busy machine can stretch several times over. It runs at the lowest priority
// (`nice`), so that the report it was started beside does not wait for the processor.
constexpr const char* kCompileBatch =
    "--batch-string=load(draw)$ with_stdout(\"compiled\", print(true))$";
constexpr const char* kCompileLimit = "1200";
constexpr const char* kCompileKillAfter = "--kill-after=10";
constexpr const char* kCompileNiceness = "19";

// True when `object` is a whole object as GCL makes one: gcc writes an ELF object, and GCL then
// appends the Lisp data of the compiled file to it, a dump that opens with its "begin dump" byte
// and closes with its "end of file" byte. A compile cut short leaves a truncated object, or a
// whole ELF object without its data (Maxima then loads it and fails at the first drawing).
bool is_whole_object(const fs::path& object) {
  constexpr char kBeginDump = 0x1c;
  constexpr char kEndOfDump = 0x18;
  std::ifstream in(object, std::ios::binary);
  unsigned char header[64] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return false;
  const bool little = header[5] == 1;
  const auto number = [&](std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint64_t byte = header[at + (little ? i : size - 1 - i)];
      value |= byte << (8 * i);
    }
    return value;
  };
  const bool wide = header[4] == 2;
  const std::uint64_t table = wide ? number(0x28, 8) : number(0x20, 4);
  const std::uint64_t entry = wide ? number(0x3A, 2) : number(0x2E, 2);
  const std::uint64_t entries = wide ? number(0x3C, 2) : number(0x30, 2);
  // The ELF part ends with its section header table; the data follows it.
  const std::uint64_t elf_end = table + entry * entries;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(object, ec);
  if (ec || elf_end >= size) return false;
  char first = 0;
  char last = 0;
  in.seekg(static_cast<std::streamoff>(elf_end));
  in.get(first);
  in.seekg(-1, std::ios::end);
  in.get(last);
  return in && first == kBeginDump && last == kEndOfDump;
}

// True when `build` (<objdir>/<version>/<lisp>/<lisp version>) holds the whole drawing package.
bool holds_whole_draw(const fs::path& build) {
  for (const char* file : kCompiledFiles) {
    if (!is_whole_object(build / kCompiledDraw / file)) return false;
  }
  return true;
}

// Puts each whole drawing package of the private folder `made` into `objdir` where `objdir` lacks
// a whole one, each by one rename (a broken one there is set aside and removed), then removes
// `made`.
void adopt_draw(const fs::path& made, const fs::path& objdir) {
  std::error_code ec;
  int set_aside = 0;
  for (const auto& version_dir : fs::directory_iterator(made, ec)) {
    if (!version_dir.is_directory(ec)) continue;
    for (const auto& lisp : fs::directory_iterator(version_dir.path(), ec)) {
      for (const auto& build : fs::directory_iterator(lisp.path(), ec)) {
        if (!holds_whole_draw(build.path())) continue;
        const fs::path target = objdir / fs::relative(build.path(), made, ec);
        if (ec || holds_whole_draw(target)) continue;
        const fs::path draw = target / kCompiledDraw;
        fs::create_directories(draw.parent_path(), ec);
        const fs::path aside = made / ("broken-draw-" + std::to_string(++set_aside));
        std::error_code moved;
        fs::rename(draw, aside, moved);
        fs::rename(build.path() / kCompiledDraw, draw, ec);
      }
    }
  }
  fs::remove_all(made, ec);
}

// A new private folder beside `objdir` (same file system, so that its contents can be renamed
// into `objdir`), named after it and `kind`; empty when it cannot be made.
fs::path private_beside(const fs::path& objdir, const std::string& kind = "-orvik-") {
  std::error_code ec;
  fs::create_directories(objdir, ec);
  return new_private_folder(objdir.parent_path(), "." + objdir.filename().string() + kind);
}

QString env_value(const QProcessEnvironment& env, const char* name) {
  return env.value(QString::fromLatin1(name));
}

// True when `dir` is a folder we may create files in, or can be created with its parents.
bool can_write_or_create(fs::path dir) {
  std::error_code ec;
  while (!dir.empty()) {
    if (fs::exists(dir, ec)) {
      return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
    }
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return false;
}

// Makes `dir` (mode 0700) if needed and checks it is a folder of ours that nobody else can write
// and we can. One that others could write is never made private and used: they may have put
// something in it.
bool private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
  return ours_alone(dir) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

std::map<std::string, std::string> read_stamp(const fs::path& file) {
  std::map<std::string, std::string> fields;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Copies the compiled files of the shared cache into a private folder beside `objdir`, and puts
// what is whole there into `objdir`. A copy that fails part way only means Maxima compiles the
// package itself.
void copy_compiled_files(const fs::path& shared_cache, const fs::path& objdir) {
  const fs::path copy = private_beside(objdir);
  if (copy.empty()) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(shared_cache, ec)) {
    if (!entry.is_directory(ec)) continue;
    fs::copy(entry.path(), copy / entry.path().filename(), fs::copy_options::recursive, ec);
  }
  adopt_draw(copy, objdir);
}

// The compile lock of `objdir`: taken at once, or after waiting when `wait`; not held when another
// holds it or there is no lock file.
FileLock take_lock(const fs::path& objdir, FileLock::Wait wait) {
  if (objdir.empty()) return {};
  std::error_code ec;
  fs::create_directories(objdir, ec);
  return FileLock(DrawCompile::lock_file(objdir), wait);
}

// With the lock held, so that no compile runs: puts the package of each finished compile beside
// `objdir` in place, where none is yet, and removes every compile's folder (one cut short, or
// one whose program ended before it could put its package in place).
void settle_compiles(const fs::path& objdir) {
  const std::string prefix = "." + objdir.filename().string() + kCompileFolder;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(objdir.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix) && ours_alone(entry.path())) {
      folders.push_back(entry.path());
    }
  }
  for (const fs::path& folder : folders) {
    if (fs::exists(folder / kCompiledMarker, ec)) {
      adopt_draw(folder, objdir);
    } else {
      fs::remove_all(folder, ec);
    }
  }
}

}  // namespace

fs::path DrawCompile::lock_file(const fs::path& objdir) {
  return objdir / kLockName;
}

DrawCompile::DrawCompile(MaximaSetup setup, ProgramRunner& programs, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), programs_(programs) {
  connect(&programs_, &ProgramRunner::done, this, &DrawCompile::on_done);
  connect(&programs_, &ProgramRunner::failedToStart, this, &DrawCompile::on_failed);
}

// A compile under way is left to finish: a later run puts its package in place.
DrawCompile::~DrawCompile() = default;

bool DrawCompile::start() {
  if (running()) return false;
  const FileLock lock = take_lock(setup_.objdir, FileLock::Wait::No);
  if (!lock.held()) return false;
  settle_compiles(setup_.objdir);
  if (holds_compiled_draw(setup_.objdir, setup_.version) ||
      (folder_ = private_beside(setup_.objdir, kCompileFolder)).empty()) {
    return false;
  }
  QProcessEnvironment environment = setup_.environment;
  environment.remove(QString::fromLatin1(kDrawSourcesVariable));
  environment.insert(QStringLiteral("MAXIMA_OBJDIR"), to_qstring(folder_));
  environment.insert(QStringLiteral("TMPDIR"), to_qstring(folder_));
  const MaximaStart maxima = maxima_start(
      {QStringLiteral("--very-quiet"), QString::fromLatin1(kCompileBatch)}, environment,
      to_qstring(folder_));
  const QStringList arguments =
      QStringList{QStringLiteral("-n"), QString::fromLatin1(kCompileNiceness),
                  QStringLiteral("timeout"), QString::fromLatin1(kCompileKillAfter),
                  QString::fromLatin1(kCompileLimit), maxima.program} +
      maxima.arguments;
  ProgramCall call{QStringLiteral("nice"), arguments, to_qstring(folder_), maxima.environment,
                   {}, {}, {}, true};
  // The compile's processes inherit the lock and hold it until the last of them has ended.
  ::fcntl(lock.descriptor(), F_SETFD, 0);
  program_ = programs_.new_id();
  programs_.start(*program_, call);
  return true;
}

void DrawCompile::abandon() {
  program_.reset();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

void DrawCompile::on_done(int id, int status) {
  if (!program_ || id != *program_) return;
  program_.reset();
  std::error_code ec;
  if (const FileLock lock = take_lock(setup_.objdir, FileLock::Wait::No); lock.held()) {
    if (status == 0 && fs::exists(folder_ / kCompiledMarker, ec)) {
      adopt_draw(folder_, setup_.objdir);
    } else {
      fs::remove_all(folder_, ec);
    }
  }
  // Else another program holds the lock now, and settles the folder.
  emit finished(holds_compiled_draw(setup_.objdir, setup_.version));
}

void DrawCompile::on_failed(int id) {
  if (!program_ || id != *program_) return;
  abandon();
  emit finished(false);
}

bool holds_compiled_draw(const fs::path& objdir, const std::string& version) {
  std::error_code ec;
  for (const auto& version_dir : fs::directory_iterator(objdir, ec)) {
    if (!version.empty() && version_dir.path().filename() != version) continue;
    for (const auto& lisp : fs::directory_iterator(version_dir.path(), ec)) {
      for (const auto& build : fs::directory_iterator(lisp.path(), ec)) {
        if (holds_whole_draw(build.path())) return true;
      }
    }
  }
  return false;
}

std::string maxima_version_folder(const QProcessEnvironment& base) {
  const QString maxima =
      QStandardPaths::findExecutable(QStringLiteral("maxima"), env_value(base, "PATH").split(':'));
  QFile script(maxima);
  if (maxima.isEmpty() || !script.open(QIODevice::ReadOnly)) return {};
  const QString head = QString::fromLatin1(script.read(16384));
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("MAXIMA_VERSION=\"([0-9][0-9A-Za-z.+-]*)\"")).match(head);
  if (!match.hasMatch()) return {};
  return match.captured(1).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
}

bool shared_cache_matches(const fs::path& shared_cache, const QProcessEnvironment& base) {
  const auto stamp = read_stamp(shared_cache / kCacheStampName);
  const auto field = [&](const char* name) {
    const auto it = stamp.find(name);
    return it == stamp.end() ? std::string() : it->second;
  };
  const QString maxima =
      QStandardPaths::findExecutable(QStringLiteral("maxima"), env_value(base, "PATH").split(':'));
  if (maxima.isEmpty()) return false;
  std::error_code ec;
  if (fs::canonical(to_path(maxima), ec).string() != field("maxima")) return false;

  struct stat image {};
  if (field("image").empty() || ::stat(field("image").c_str(), &image) != 0) return false;
  if (std::to_string(image.st_size) != field("size") ||
      std::to_string(image.st_mtime) != field("mtime")) {
    return false;
  }
  return holds_compiled_draw(shared_cache, {});
}

namespace {

// The compile folder for `setup`, whose environment is the base one.
void choose_objdir(MaximaSetup& setup, const fs::path& shared_cache) {
  const QProcessEnvironment base = setup.environment;
  const std::string& version = setup.version;
  if (base.contains(QStringLiteral("MAXIMA_OBJDIR"))) {
    setup.objdir = to_path(env_value(base, "MAXIMA_OBJDIR"));
    return;
  }

  const auto use = [&](const fs::path& objdir) {
    setup.environment.insert(QStringLiteral("MAXIMA_OBJDIR"), to_qstring(objdir));
    setup.objdir = objdir;
  };
  const QString home = env_value(base, "HOME");
  const QString userdir = base.contains(QStringLiteral("MAXIMA_USERDIR"))
                              ? env_value(base, "MAXIMA_USERDIR")
                              : home + QStringLiteral("/.maxima");
  const fs::path default_objdir = to_path(userdir) / "binary";
  if (!userdir.isEmpty() && can_write_or_create(default_objdir)) {
    setup.objdir = default_objdir;
  } else {
    const fs::path user_cache = user_cache_folder(base);
    const fs::path ours = user_cache.empty() ? fs::path() : user_cache / "orvik" / "maxima";
    const fs::path temp =
        fs::temp_directory_path() / ("orvik-maxima-" + std::to_string(::getuid()));
    if (!ours.empty() && can_write_or_create(ours) && private_folder(ours)) {
      use(ours);
    } else if (private_folder(temp)) {
      use(temp);
    } else {
      // Someone else holds that name: a folder of our own for this run alone.
      QTemporaryDir own(to_qstring(fs::temp_directory_path() / "orvik-maxima-XXXXXX"));
      own.setAutoRemove(false);
      if (own.isValid()) use(to_path(own.path()));
    }
  }

  if (!holds_compiled_draw(setup.objdir, version) && shared_cache_matches(shared_cache, base)) {
    copy_compiled_files(shared_cache, setup.objdir);
  }
}

}  // namespace

MaximaSetup prepare_maxima(const QProcessEnvironment& base, const fs::path& shared_cache) {
  MaximaSetup setup;
  setup.environment = base;
  setup.version = maxima_version_folder(base);
  choose_objdir(setup, shared_cache);
  if (!setup.objdir.empty() && !holds_compiled_draw(setup.objdir, setup.version)) {
    // A compile that finished after its program had ended, or was cut short, is settled now;
    // while one runs, its lock is held and this waits for nothing.
    if (const FileLock lock = take_lock(setup.objdir, FileLock::Wait::No); lock.held()) {
      settle_compiles(setup.objdir);
    }
  }
  setup.draw_from_sources = !holds_compiled_draw(setup.objdir, setup.version);
  const QString sources = QString::fromLatin1(kDrawSourcesVariable);
  if (setup.draw_from_sources) {
    setup.environment.insert(sources, QStringLiteral("1"));
  } else {
    setup.environment.remove(sources);
  }
  return setup;
}

namespace {

// The compile in the background of this program, one at a time; its programs may outlive ours.
class BackgroundDrawCompile : public QObject {
 public:
  using QObject::QObject;

  void start(const MaximaSetup& setup) {
    if ((compile_ && compile_->running()) || failed_.contains(setup.objdir)) return;
    compile_ = std::make_unique<DrawCompile>(setup, programs_);
    connect(compile_.get(), &DrawCompile::finished, this, [this, objdir = setup.objdir](bool made) {
      // One that fails here is not tried again by this program.
      if (!made) failed_.insert(objdir);
    });
    compile_->start();
  }

  void stop() {
    if (!compile_ || !compile_->running()) return;
    programs_.kill_all();
    compile_->abandon();
  }

 private:
  ChildProgram programs_;  // destroyed last: a compile under way goes on by itself
  std::unique_ptr<DrawCompile> compile_;
  std::set<fs::path> failed_;
};

bool background_allowed = false;
QPointer<BackgroundDrawCompile> background_compile;

}  // namespace

void allow_background_draw_compile(bool allowed) {
  background_allowed = allowed;
}

void compile_draw_in_background(const MaximaSetup& setup) {
  if (!background_allowed || !setup.draw_from_sources || QCoreApplication::instance() == nullptr) {
    return;
  }
  if (!background_compile) {
    background_compile = new BackgroundDrawCompile(QCoreApplication::instance());
  }
  background_compile->start(setup);
}

void stop_draw_compile() {
  if (background_compile) background_compile->stop();
}

bool compile_draw_and_wait(const MaximaSetup& setup) {
  if (holds_compiled_draw(setup.objdir, setup.version)) return true;
  // A compile under way holds the lock until it ends.
  if (const FileLock lock = take_lock(setup.objdir, FileLock::Wait::Yes); lock.held()) {
    settle_compiles(setup.objdir);
  }
  if (holds_compiled_draw(setup.objdir, setup.version)) return true;
  ChildProgram programs;
  DrawCompile compile(setup, programs);
  QEventLoop loop;
  bool ended = false;
  QObject::connect(&compile, &DrawCompile::finished, &loop, [&] {
    ended = true;
    loop.quit();
  });
  if (compile.start() && !ended) loop.exec();
  return holds_compiled_draw(setup.objdir, setup.version);
}

}  // namespace orvik
