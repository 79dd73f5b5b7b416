// Helpers shared by the Qt tests: scratch folders kept when a test fails, the search path pointed
// at fake programs, and small file readers.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

namespace orvik::test {

// A fresh folder for one test, removed when the test passes and kept (its path printed) when it
// fails, so the failure can be read.
class Scratch {
 public:
  Scratch() : dir_(QDir::tempPath() + QStringLiteral("/orvik-test-XXXXXX")) {}
  ~Scratch() {
    if (QTest::currentTestFailed()) {
      dir_.setAutoRemove(false);
      qWarning("kept the test's folder: %s", qPrintable(dir_.path()));
    }
  }
  QString path() const { return dir_.path(); }
  std::filesystem::path fs() const { return std::filesystem::path(dir_.path().toStdString()); }
  QString file(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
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
  return read_all(QString::fromStdString(path.string()));
}

// True when `path` holds a whole PNG: its signature first and its IEND chunk last.
inline bool is_complete_png(const std::filesystem::path& path) {
  const QByteArray data = read_all(path);
  return data.startsWith("\x89PNG\r\n\x1a\n") &&
         data.endsWith(QByteArray("IEND\xae\x42\x60\x82", 8));
}

}  // namespace orvik::test
