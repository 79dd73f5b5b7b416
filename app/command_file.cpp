#include "app/command_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>

namespace orvik {
namespace {

const QString kRecentFilesKey = QStringLiteral("recentFiles");

QString shown(const QString& path) {
  return QDir::toNativeSeparators(path);
}

QString absolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void store_recent_files(QSettings& settings, const QStringList& files) {
  settings.setValue(kRecentFilesKey, files);
}

}  // namespace

QString command_file_filter() {
  return QStringLiteral("Maxima commands (*.mac *.dem *.max);;Text files (*.txt);;All files (*)");
}

std::optional<CommandFile> read_command_file(const QString& path, QString& error, bool as_latin1,
                                             bool* not_utf8) {
  if (not_utf8 != nullptr) *not_utf8 = false;
  QFile file(path);
  if (QFileInfo(path).isDir()) {
    error = QStringLiteral("Cannot read %1: it is a folder.").arg(shown(path));
    return std::nullopt;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("Cannot read %1: %2.").arg(shown(path), file.errorString());
    return std::nullopt;
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = QStringLiteral("Cannot read %1: %2.").arg(shown(path), file.errorString());
    return std::nullopt;
  }
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);

  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  CommandFile result;
  if (decoder.hasError()) {
    if (!as_latin1) {
      error = QStringLiteral("%1 is not UTF-8 text, so it was not opened.").arg(shown(path));
      if (not_utf8 != nullptr) *not_utf8 = true;
      return std::nullopt;
    }
    text = QString::fromLatin1(bytes);
    result.latin1 = true;
  }
  const qsizetype first_end = text.indexOf(u'\n');
  result.crlf = first_end > 0 && text[first_end - 1] == u'\r';
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  result.text = std::move(text);
  return result;
}

bool keeps_encoding(const CommandFile& file) {
  return !file.latin1 || std::all_of(file.text.begin(), file.text.end(),
                                     [](QChar c) { return c.unicode() <= 0xFF; });
}

QByteArray command_file_bytes(const CommandFile& file) {
  QString text = file.text;
  if (file.crlf) text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return file.latin1 && keeps_encoding(file) ? text.toLatin1() : text.toUtf8();
}

bool write_command_file(const QString& path, const CommandFile& file, QString& error) {
  const QByteArray bytes = command_file_bytes(file);
  QSaveFile out(path);
  QString reason;
  if (!out.open(QIODevice::WriteOnly)) {
    reason = out.errorString();
  } else if (out.write(bytes) != bytes.size()) {
    // A short write (a full disk) sets no error, and QSaveFile would commit the part written.
    const int write_error = errno;
    reason = out.error() != QFileDevice::NoError ? out.errorString() : qt_error_string(write_error);
  } else if (!out.commit()) {
    reason = out.errorString();
  }
  if (reason.isEmpty()) return true;
  error = QStringLiteral("Cannot write %1: %2. The file on disk is unchanged.")
              .arg(shown(path), reason);
  return false;  // the new file is removed with `out`
}

QStringList recent_files(const QSettings& settings) {
  QStringList files = settings.value(kRecentFilesKey).toStringList();
  files.removeIf([](const QString& path) { return !QFileInfo::exists(path); });
  return files;
}

void remember_recent_file(QSettings& settings, const QString& path) {
  const QString added = absolute(path);
  QStringList files = recent_files(settings);
  files.removeAll(added);
  files.prepend(added);
  store_recent_files(settings, files.mid(0, kMaxRecentFiles));
}

void forget_recent_file(QSettings& settings, const QString& path) {
  QStringList files = settings.value(kRecentFilesKey).toStringList();
  files.removeAll(absolute(path));
  store_recent_files(settings, files);
}

}  // namespace orvik
