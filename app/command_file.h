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
  QString text;         // with LF line ends
  bool crlf = false;    // written with CR LF line ends
  bool latin1 = false;  // written in Latin-1 (ISO 8859-1), as it was read
};

// The chooser's file types: Maxima's batch, demo and worksheet files (.mac, the default, .dem,
// .max) and text files.
QString command_file_filter();

// The file at `path`, or nothing with `error` set to a message naming the file ("Cannot read
// ...", or "... is not UTF-8 text ...", when `not_utf8` is set too). With `as_latin1`, a file that
// is not UTF-8 is read as Latin-1 instead, and keeps that encoding.
std::optional<CommandFile> read_command_file(const QString& path, QString& error,
                                             bool as_latin1 = false, bool* not_utf8 = nullptr);

// Whether `file` can be saved in the encoding it was read in (a Latin-1 file may have been given
// characters Latin-1 lacks).
bool keeps_encoding(const CommandFile& file);
// The bytes `file` is saved as: UTF-8, or Latin-1 when it was read so and can be, with CR LF
// line ends when it has them.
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
