#include "run/maxima_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "run/paths.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Where Maxima compiles the drawing package, in <objdir>/<version>/<lisp>/<lisp version>, and the
// files it makes there.
constexpr const char* kCompiledDraw = "share/draw";
constexpr const char* kCompiledFiles[] = {"grcommon.o", "gnuplot.o", "vtk.o", "picture.o"};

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
// into `objdir`); empty when it cannot be made.
fs::path private_beside(const fs::path& objdir) {
  std::error_code ec;
  fs::create_directories(objdir, ec);
  QTemporaryDir dir(
      to_qstring(objdir.parent_path() / ("." + objdir.filename().string() + "-orvik-XXXXXX")));
  if (!dir.isValid()) return {};
  dir.setAutoRemove(false);
  return to_path(dir.path());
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

// Makes `dir` (mode 0700) if needed and checks it is a folder of ours that nobody else can write.
bool private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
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

void use_compile_dir(MaximaSetup& setup) {
  setup.environment.insert(QStringLiteral("MAXIMA_OBJDIR"), to_qstring(setup.compile_dir));
}

}  // namespace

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

MaximaSetup prepare_maxima(const QProcessEnvironment& base, const fs::path& shared_cache) {
  MaximaSetup setup;
  setup.environment = base;
  const std::string version = maxima_version_folder(base);
  if (base.contains(QStringLiteral("MAXIMA_OBJDIR"))) {
    setup.objdir = to_path(env_value(base, "MAXIMA_OBJDIR"));
    setup.will_compile = !holds_compiled_draw(setup.objdir, version);
    return setup;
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
    const QString xdg_cache = env_value(base, "XDG_CACHE_HOME");
    const fs::path user_cache =
        !xdg_cache.isEmpty() ? to_path(xdg_cache) : to_path(home) / ".cache";
    const fs::path ours = user_cache / "orvik" / "maxima";
    const fs::path temp =
        fs::temp_directory_path() / ("orvik-maxima-" + std::to_string(::getuid()));
    if (!home.isEmpty() && can_write_or_create(ours) && private_folder(ours)) {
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
  setup.will_compile = !holds_compiled_draw(setup.objdir, version);
  if (setup.will_compile) {
    // Runs that start together each compile in a folder of their own; the first whole package
    // is renamed into place when its run ends (adopt_compiled_draw).
    setup.compile_dir = private_beside(setup.objdir);
    if (!setup.compile_dir.empty()) use_compile_dir(setup);
  }
  return setup;
}

void adopt_compiled_draw(const MaximaSetup& setup, bool compile_ended) {
  if (setup.compile_dir.empty()) return;
  if (compile_ended) {
    adopt_draw(setup.compile_dir, setup.objdir);
    return;
  }
  std::error_code ec;
  fs::remove_all(setup.compile_dir, ec);
}

}  // namespace orvik
