// Helpers shared by the tests: scratch folders kept when a test fails, the search path pointed at
// fake programs, and small file readers and writers.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <string>

#include "run/paths.h"

namespace orvik::test {

// The window's default commands: a polynomial, an equation and a picture.
inline constexpr const char* kDefaultCommands =
    "expand((a+b)^4);\n"
    "solve(x^2 - 5*x + 6 = 0, x);\n"
    "draw2d(color=blue, explicit(sin(x), x, 0, 10));";

// A fresh folder for one test, removed when the test passes and kept (its path printed) when it
// fails, so the failure can be read. Qt tests are seen failing by themselves; a GoogleTest test
// calls keep() when it has failed.
class Scratch {
 public:
  Scratch() : dir_(QDir::tempPath() + QStringLiteral("/orvik-test-XXXXXX")) {}
  ~Scratch() {
    if (kept_ || QTest::currentTestFailed()) {
      dir_.setAutoRemove(false);
      qWarning("kept the test's folder: %s", qPrintable(dir_.path()));
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool valid() const { return dir_.isValid(); }
  void keep() { kept_ = true; }
  QString path() const { return dir_.path(); }
  std::filesystem::path fs() const { return to_path(dir_.path()); }
  QString file(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  bool kept_ = false;
};

// Sets an environment variable for the life of the object, then puts back what was there.
class EnvGuard {
 public:
  EnvGuard(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~EnvGuard() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// The search path with `dir` first.
inline QByteArray path_with_first(const QString& dir) {
  return QFile::encodeName(dir) + ':' + qgetenv("PATH");
}

// The folder of the fake programs named `name` (tests/fakes/<name>).
inline QString fakes(const char* name) {
  return QStringLiteral(ORVIK_FAKES_DIR "/") + QString::fromLatin1(name);
}

inline QByteArray read_all(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline QByteArray read_all(const std::filesystem::path& path) {
  return read_all(to_qstring(path));
}

// The whole of `path` as bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  return read_all(path).toStdString();
}

// Writes `text` into `path`, replacing what was there.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  QFile file(to_qstring(path));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    file.write(text.data(), qint64(text.size()));
}

// True when `path` holds a whole PNG: its signature first and its IEND chunk last.
inline bool is_complete_png(const std::filesystem::path& path) {
  const QByteArray data = read_all(path);
  return data.startsWith("\x89PNG\r\n\x1a\n") &&
         data.endsWith(QByteArray("IEND\xae\x42\x60\x82", 8));
}

}  // namespace orvik::test
