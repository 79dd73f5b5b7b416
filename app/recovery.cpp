/*
 * Keeps one document's unsaved text as a record on disk and finds records that other processes
 * left. set_document() settles the record's name, keep() writes a header and the text to a
 * temporary file and renames it over the record, and drop() deletes it. read() takes the same
 * layout apart again, so the two must change together. A lock file beside each record, taken by
 * the first keep(), is what left_behind() probes to tell a living window's record from an
 * abandoned one.
 */
#include "app/recovery.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <cstdio>

namespace orvik {
namespace {

// The first line of each record: read() turns away a file that starts with anything else, so a new
// value here makes existing records unreadable.
const QByteArray kMagic = "orvik recovery 1";
const QString kSuffix = QStringLiteral(".recovery");

QByteArray line_end_name(LineEnd end) {
  switch (end) {
    case LineEnd::CrLf:
      return "crlf";
    case LineEnd::Cr:
      return "cr";
    case LineEnd::Lf:
      break;
  }
  return "lf";
}

// A name that is not known reads as Lf.
LineEnd line_end_named(const QByteArray& name) {
  return name == "crlf" ? LineEnd::CrLf : name == "cr" ? LineEnd::Cr : LineEnd::Lf;
}

// A window's own: a text left behind and offered "Later" is not written over by the next window
// that opens the same file.
QString record_name(const QString& path) {
  const QString pid = QString::number(::getpid());
  if (path.isEmpty()) return QStringLiteral("untitled-") + pid + kSuffix;
  // The hash gives a name of fixed length without slashes, whatever the path: "file-", 32 of the
  // 64 hex digits, "-4242.recovery" for process 4242.
  const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("file-") + QString::fromLatin1(hash.toHex().left(32)) + u'-' + pid +
         kSuffix;
}

}  // namespace

QString recovery_folder() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is not used: the folder it names would depend on where we started.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + "/.local/state";
  return QDir(base).filePath(QStringLiteral("orvik/recovery"));
}

Recovery::Recovery(QString folder) : folder_(std::move(folder)) {
  set_document({});
}

// The record stays on disk; only the lock goes with the object.
Recovery::~Recovery() = default;

void Recovery::set_document(const QString& path) {
  const QString record = QDir(folder_).filePath(record_name(path));
  if (record == record_) return;
  // This must come before record_ changes, since drop() works on the old name.
  if (!record_.isEmpty()) drop();
  path_ = path;
  record_ = record;
  // The lock is taken when the first record is written: a window that keeps nothing makes no
  // folder.
}

bool Recovery::keep(const CommandFile& file, QString& error) {
  const auto fail = [&](const QString& why) {
    error = QStringLiteral("Cannot keep the unsaved text in %1: %2.")
                .arg(QDir::toNativeSeparators(folder_), why);
    return false;
  };
  if (!QDir().mkpath(folder_)) return fail(QStringLiteral("the folder cannot be made"));
  QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  if (!lock_) {
    lock_ = std::make_unique<QLockFile>(record_ + QStringLiteral(".lock"));
    // With 0 a lock never goes stale by age, however long the window runs; one whose process has
    // died can still be taken over.
    lock_->setStaleLockTime(0);
    lock_->tryLock(0);
  }
  // The copy is written with the Latin-1 flag off; the document's own flag goes into the header,
  // from which read() restores it.
  CommandFile utf8 = file;
  utf8.latin1 = false;
  QByteArray bytes = kMagic + '\n';
  // Percent-encoding keeps a line break in the path from ending the header early.
  bytes += "path " + QUrl::toPercentEncoding(path_) + '\n';
  bytes += "latin1 " + QByteArray(file.latin1 ? "1" : "0") + '\n';
  bytes += "line-end " + line_end_name(file.line_end) + '\n';
  bytes += "digest " + file.digest.toHex() + "\n\n";
  bytes += command_file_bytes(utf8);

  // QTemporaryFile makes its file readable by the owner only.
  QTemporaryFile out(record_ + QStringLiteral(".XXXXXX"));
  out.setAutoRemove(true);
  if (!out.open()) return fail(out.errorString());
  if (out.write(bytes) != bytes.size() || !out.flush()) return fail(out.errorString());
  // The bytes must be on the disk before the rename, or a power cut could leave the record's name
  // on an incomplete file.
  if (::fsync(out.handle()) != 0) return fail(qt_error_string(errno));
  if (std::rename(QFile::encodeName(out.fileName()).constData(),
                  QFile::encodeName(record_).constData()) != 0) {
    return fail(qt_error_string(errno));
  }
  out.setAutoRemove(false);
  return true;
}

void Recovery::drop() {
  // The record goes before its lock, so no other window finds it unlocked in between.
  QFile::remove(record_);
  lock_.reset();
}

std::vector<RecoveredText> Recovery::left_behind() const {
  std::vector<RecoveredText> found;
  // The pattern must match the end of the name, so lock files and temporary files are passed over.
  const QFileInfoList records = QDir(folder_).entryInfoList({QStringLiteral("*") + kSuffix},
                                                            QDir::Files | QDir::Hidden, QDir::Time);
  for (const QFileInfo& info : records) {
    const QString record = info.absoluteFilePath();
    if (record == record_ && lock_ && lock_->isLocked()) continue;
    QLockFile probe(record + QStringLiteral(".lock"));
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0)) continue;  // a running window keeps it
    probe.unlock();
    if (std::optional<RecoveredText> text = read(record)) found.push_back(std::move(*text));
  }
  return found;
}

std::optional<RecoveredText> Recovery::read(const QString& record) {
  QFile in(record);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = in.readAll();
  // The header has no blank line of its own, so the first one ends it, even when the text holds
  // others.
  const qsizetype end = bytes.indexOf("\n\n");
  if (end < 0) return std::nullopt;
  const QList<QByteArray> lines = bytes.left(end).split('\n');
  if (lines.value(0) != kMagic) return std::nullopt;
  std::optional<CommandFile> file = decode_command_file(bytes.mid(end + 2));
  if (!file) return std::nullopt;
  RecoveredText text;
  text.record = record;
  text.when = QFileInfo(record).lastModified();
  for (const QByteArray& line : lines.mid(1)) {
    // Without a space the whole line is the key and the value is empty; unknown keys are ignored.
    const qsizetype space = line.indexOf(' ');
    const QByteArray key = line.left(space);
    const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
    if (key == "path") text.path = QUrl::fromPercentEncoding(value);
    if (key == "latin1") file->latin1 = value == "1";
    if (key == "line-end") file->line_end = line_end_named(value);
    if (key == "digest") file->digest = QByteArray::fromHex(value);
  }
  text.file = std::move(*file);
  return text;
}

}  // namespace orvik
