#include "run/maxima_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "run/paths.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// The last file of the drawing package that Maxima compiles into
// <objdir>/<version>/<lisp>/<lisp version>.
constexpr const char* kCompiledMarker = "share/draw/picture.o";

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

// Copies the compiled files of the shared cache into `objdir`, keeping what is there already. A
// copy that fails part way only means Maxima compiles the rest itself.
void copy_compiled_files(const fs::path& shared_cache, const fs::path& objdir) {
  std::error_code ec;
  fs::create_directories(objdir, ec);
  for (const auto& entry : fs::directory_iterator(shared_cache, ec)) {
    if (!entry.is_directory(ec)) continue;
    fs::copy(entry.path(), objdir / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
  }
}

}  // namespace

bool holds_compiled_draw(const fs::path& objdir, const std::string& version) {
  std::error_code ec;
  for (const auto& version_dir : fs::directory_iterator(objdir, ec)) {
    if (!version.empty() && version_dir.path().filename() != version) continue;
    for (const auto& lisp : fs::directory_iterator(version_dir.path(), ec)) {
      for (const auto& build : fs::directory_iterator(lisp.path(), ec)) {
        if (fs::exists(build.path() / kCompiledMarker, ec)) return true;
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
  return setup;
}

}  // namespace orvik
