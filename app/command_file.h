// The commands file on disk: reading and writing it, and the list of recently used files.
//
// A file is UTF-8 text (or Latin-1, when the user says so). Opening a file and saving it without
// a change writes the bytes it had: a byte order mark is kept, and so is each line's own end (LF,
// CR LF or CR), also in a file that mixes them; a line added while editing ends as the file's
// first line does. Line ends come into the editor as LF. Only regular files up to
// kMaxCommandFileBytes are read, without waiting on a FIFO or reading a device. Saving writes a
// new file and renames it over the old one (QSaveFile): a failed save leaves the old file whole.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvik {

enum class LineEnd : std::uint8_t { Lf, CrLf, Cr };

// The most a commands file may hold: 64 MiB, as for the batch command's input.
inline constexpr qint64 kMaxCommandFileBytes = qint64{64} << 20;

struct CommandFile {
  QString text;                    // with LF line ends
  LineEnd line_end = LineEnd::Lf;  // the end of lines that the file did not have
  bool latin1 = false;             // written in Latin-1 (ISO 8859-1), as it was read
  bool bom = false;                // the file began with a UTF-8 byte order mark
  // The file's own end of each LF of `text`, in order; an LF past them ends with `line_end`.
  std::vector<LineEnd> line_ends;
  QByteArray digest;  // SHA-256 of the bytes read, empty for text that came from no file
};

// `text` as a file of its own, not read from disk.
inline CommandFile command_file_of(QString text) {
  CommandFile file;
  file.text = std::move(text);
  return file;
}

// The chooser's file types: Maxima's batch, demo and worksheet files (.mac, the default, .dem,
// .max) and text files.
QString command_file_filter();

// The bytes of the regular file at `path`, or nothing with `error` set to a message naming the
// file ("Cannot read ...: it is a folder.", "...: it is not a regular file.", "...: it is larger
// than 64 MB."). A FIFO or a device is refused without reading it; `limit` is for tests.
std::optional<QByteArray> read_file_bytes(const QString& path, QString& error,
                                          qint64 limit = kMaxCommandFileBytes);

// `bytes` as the text of a commands file, or nothing when they are not UTF-8 and `as_latin1` is
// not set (with it, they are read as Latin-1).
std::optional<CommandFile> decode_command_file(const QByteArray& bytes, bool as_latin1 = false);

// The file at `path`, or nothing with `error` set to a message naming the file ("Cannot read
// ...", or "... is not UTF-8 text ...", when `not_utf8` is set too). With `as_latin1`, a file that
// is not UTF-8 is read as Latin-1 instead, and keeps that encoding.
std::optional<CommandFile> read_command_file(const QString& path, QString& error,
                                             bool as_latin1 = false, bool* not_utf8 = nullptr);

// The SHA-256 of `bytes`, as CommandFile::digest holds it.
QByteArray file_digest(const QByteArray& bytes);

// Whether `file` can be saved in the encoding it was read in (a Latin-1 file may have been given
// characters Latin-1 lacks).
bool keeps_encoding(const CommandFile& file);
// The bytes `file` is saved as: UTF-8, or Latin-1 when it was read so and can be, with its line
// ends and its byte order mark.
QByteArray command_file_bytes(const CommandFile& file);

// Writes `file` to `path` through a new file renamed over the old one. False, with `error` set
// and the old file untouched, on failure.
bool write_command_file(const QString& path, const CommandFile& file, QString& error);

// Whether the file at `path` now holds other bytes than those of `digest` (another program wrote
// it). A file that is gone has not changed: saving puts it back. One that cannot be read has.
bool changed_on_disk(const QString& path, const QByteArray& digest);

// The lines of `on_disk` and of `in_window` compared, one line each: "- " before a line only the
// file on disk has, "+ " before one only the window has, "  " before one both have. Long runs of
// lines both have, before and after the first and last difference, are cut to "  …".
QString line_difference(const QString& on_disk, const QString& in_window);

// Recently used files, most recent first, kept in `settings` under "recentFiles".
constexpr int kMaxRecentFiles = 8;
// The list without files that no longer exist.
QStringList recent_files(const QSettings& settings);
// Puts `path` (made absolute) first, without duplicates or missing files, at most kMaxRecentFiles.
void remember_recent_file(QSettings& settings, const QString& path);
// Takes `path` off the list (when it could not be opened).
void forget_recent_file(QSettings& settings, const QString& path);

}  // namespace orvik
