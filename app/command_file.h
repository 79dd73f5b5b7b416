// The commands file on disk: reading and writing it, and the list of recently used files.
//
// A file is UTF-8 text. A leading byte order mark is dropped. Line ends come into the editor as
// LF; a file whose first line ends in CR LF is written back with CR LF, so a file keeps the line
// ends it was typed with. Saving writes a new file and renames it over the old one (QSaveFile):
// a failed save leaves the old file whole.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvik {

struct CommandFile {
  QString text;       // with LF line ends
  bool crlf = false;  // written with CR LF line ends
};

// The chooser's file types: Maxima commands (.mac, the default) and text files.
QString command_file_filter();

// The file at `path`, or nothing with `error` set to a message naming the file ("Cannot read
// ...", or "... is not UTF-8 text ...").
std::optional<CommandFile> read_command_file(const QString& path, QString& error);

// The bytes `file` is saved as: UTF-8, with CR LF line ends when it has them.
QByteArray command_file_bytes(const CommandFile& file);

// Writes `file` to `path` through a new file renamed over the old one. False, with `error` set
// and the old file untouched, on failure.
bool write_command_file(const QString& path, const CommandFile& file, QString& error);

// Recently used files, most recent first, kept in `settings` under "recentFiles".
constexpr int kMaxRecentFiles = 8;
// The list without files that no longer exist.
QStringList recent_files(const QSettings& settings);
// Puts `path` (made absolute) first, without duplicates or missing files, at most kMaxRecentFiles.
void remember_recent_file(QSettings& settings, const QString& path);
// Takes `path` off the list (when it could not be opened).
void forget_recent_file(QSettings& settings, const QString& path);

}  // namespace orvik
