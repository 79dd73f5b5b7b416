/*
 * Turns command files into editable text and back. Reading goes through read_file_bytes and
 * decode_command_file, which gives LF-only text but records the byte order mark, the encoding and
 * the line ends; command_file_bytes uses these again when write_command_file saves. The digest
 * taken on decoding is what changed_on_disk compares later, and line_difference shows how two
 * texts differ. The recent-files functions keep their list in the QSettings passed in, so nothing
 * is held here between calls.
 */
#include "app/command_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <vector>

namespace orvik {
namespace {

const QString kRecentFilesKey = QStringLiteral("recentFiles");

QString shown(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// Entries in the recent list are compared as text, so "./a.mac" and "a.mac" must become the same
// path. The file need not exist.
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

std::optional<QByteArray> read_file_bytes(const QString& path, QString& error, qint64 limit) {
  const auto fail = [&](const QString& why) {
    error = QStringLiteral("Cannot read %1: %2.").arg(shown(path), why);
    return std::nullopt;
  };
  // Without O_NONBLOCK, opening a FIFO waits for a writer: the window would hang before it draws.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(qt_error_string(errno));
  // Closes the descriptor on every way out below, including the early failures.
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // Asks about the open descriptor, not the path, so the file examined is the one that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) return fail(qt_error_string(errno));
  if (S_ISDIR(status.st_mode)) return fail(QStringLiteral("it is a folder"));
  if (!S_ISREG(status.st_mode)) return fail(QStringLiteral("it is not a regular file"));
  // Shifting by 20 divides by 1048576, so a limit of 16777216 bytes is shown as 16 MB. A file of
  // exactly the limit is still accepted.
  const QString too_large = QStringLiteral("it is larger than %1 MB").arg(limit >> 20);
  if (status.st_size > limit) return fail(too_large);
  QByteArray bytes;
  // The size is just a first estimate; the loop reads until the file ends, whatever fstat
  // reported.
  bytes.reserve(static_cast<qsizetype>(status.st_size));
  char piece[65536];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(qt_error_string(errno));
    if (got == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + got > limit) return fail(too_large);
    bytes.append(piece, got);
  }
  return bytes;
}

std::optional<CommandFile> decode_command_file(const QByteArray& bytes, bool as_latin1) {
  CommandFile result;
  QByteArrayView body = bytes;
  if (body.startsWith("\xEF\xBB\xBF")) {
    body = body.sliced(3);
    result.bom = true;
  }
  // Stateless makes a character cut off at the end of the file an error; otherwise the decoder
  // would hold it back and wait for more bytes.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoding takes place on conversion to QString, so hasError has to be asked after this
  // line.
  QString text = decoder.decode(body);
  if (decoder.hasError()) {
    if (!as_latin1) return std::nullopt;
    // Every byte is a valid Latin-1 character, so this second attempt cannot fail.
    text = QString::fromLatin1(body);
    result.latin1 = true;
  }
  // Each line end is noted and made LF.
  QString lf;
  lf.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r') {
      // "a\r\nb\rc\n" becomes "a\nb\nc\n" with the ends CrLf, Cr, Lf: one entry for each LF in the
      // result, in order. command_file_bytes depends on that order.
      const bool pair = i + 1 < text.size() && text[i + 1] == u'\n';
      result.line_ends.push_back(pair ? LineEnd::CrLf : LineEnd::Cr);
      if (pair) ++i;
      lf.append(u'\n');
    } else {
      if (c == u'\n') result.line_ends.push_back(LineEnd::Lf);
      lf.append(c);
    }
  }
  // The first line end becomes the style for lines added later; a text without line ends keeps the
  // default.
  if (!result.line_ends.empty()) result.line_end = result.line_ends.front();
  result.text = std::move(lf);
  // Taken from the raw bytes, before the mark is cut and the line ends are changed, since
  // changed_on_disk hashes raw bytes too.
  result.digest = file_digest(bytes);
  return result;
}

// `not_utf8` sets a wrong encoding apart from a failed read, so the caller can tell when another
// call with `as_latin1` would help.
std::optional<CommandFile> read_command_file(const QString& path, QString& error, bool as_latin1,
                                             bool* not_utf8) {
  if (not_utf8 != nullptr) *not_utf8 = false;
  const std::optional<QByteArray> bytes = read_file_bytes(path, error);
  if (!bytes) return std::nullopt;
  std::optional<CommandFile> file = decode_command_file(*bytes, as_latin1);
  if (!file) {
    error = QStringLiteral("%1 is not UTF-8 text, so it was not opened.").arg(shown(path));
    if (not_utf8 != nullptr) *not_utf8 = true;
  }
  return file;
}

QByteArray file_digest(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Latin-1 ends at U+00FF: "é" (U+00E9) fits, "€" (U+20AC) does not. A UTF-8 file can hold any
// text.
bool keeps_encoding(const CommandFile& file) {
  return !file.latin1 || std::all_of(file.text.begin(), file.text.end(),
                                     [](QChar c) { return c.unicode() <= 0xFF; });
}

QByteArray command_file_bytes(const CommandFile& file) {
  QString text;
  text.reserve(file.text.size() + static_cast<qsizetype>(file.line_ends.size()));
  std::size_t line = 0;
  for (const QChar c : file.text) {
    if (c != u'\n') {
      text.append(c);
      continue;
    }
    // The n-th LF gets the n-th recorded end. With two recorded ends and three lines ended, the
    // third uses line_end.
    const LineEnd end = line < file.line_ends.size() ? file.line_ends[line] : file.line_end;
    ++line;
    text.append(end == LineEnd::CrLf ? QStringView(u"\r\n")
                : end == LineEnd::Cr ? QStringView(u"\r")
                                     : QStringView(u"\n"));
  }
  QByteArray bytes = file.bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
  // If one character does not fit Latin-1, the whole file is written as UTF-8, so that no
  // character is lost.
  bytes += file.latin1 && keeps_encoding(file) ? text.toLatin1() : text.toUtf8();
  return bytes;
}

bool write_command_file(const QString& path, const CommandFile& file, QString& error) {
  const QByteArray bytes = command_file_bytes(file);
  // QSaveFile writes to a temporary file and replaces the target in commit, so a failure before
  // that leaves the old content in place. The chain below reaches commit after a complete write
  // and not otherwise.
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

bool changed_on_disk(const QString& path, const QByteArray& digest) {
  // A missing file does not count as changed. A link whose target is gone does: it passes this
  // test, and the read below then fails.
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return false;
  QString error;
  const std::optional<QByteArray> bytes = read_file_bytes(path, error);
  // A file that can no longer be read counts as changed. One rewritten with the same bytes does
  // not, as contents and not times are compared.
  return !bytes || file_digest(*bytes) != digest;
}

QString line_difference(const QString& on_disk, const QString& in_window) {
  const QStringList a = on_disk.split(u'\n');
  const QStringList b = in_window.split(u'\n');
  qsizetype head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // The tail stops where the head ended, so no line is counted twice. For "x\nx" against "x" the
  // head is 1 and the tail 0, which leaves one removed line.
  qsizetype tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  constexpr qsizetype kContext = 2;
  QStringList out;
  if (head > kContext) out << QStringLiteral("  …");
  for (qsizetype i = std::max<qsizetype>(0, head - kContext); i < head; ++i) out << "  " + a[i];

  // The lines between, by their longest common subsequence while the table stays small.
  const qsizetype n = a.size() - head - tail;
  const qsizetype m = b.size() - head - tail;
  // Two stretches of 2000 lines just fit; their table of ints takes about 16 MB.
  if (n > 0 && m > 0 && n * m <= 4'000'000) {
    std::vector<int> common(static_cast<std::size_t>((n + 1) * (m + 1)), 0);
    const auto at = [&](qsizetype i, qsizetype j) -> int& {
      return common[static_cast<std::size_t>(i * (m + 1) + j)];
    };
    // at(i, j) is the length of the longest common subsequence of what remains from i and from j.
    // It is filled from the end, with the extra row and column of zeros as its base.
    for (qsizetype i = n - 1; i >= 0; --i) {
      for (qsizetype j = m - 1; j >= 0; --j) {
        at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                              : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        out << "  " + a[head + i++];
        ++j;
      } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
        out << "- " + a[head + i++];
      } else {
        out << "+ " + b[head + j++];
      }
    }
  } else {
    // Reached when one side is empty or the table would be too big: all removals, then all
    // additions.
    for (qsizetype i = 0; i < n; ++i) out << "- " + a[head + i];
    for (qsizetype j = 0; j < m; ++j) out << "+ " + b[head + j];
  }

  const qsizetype after = a.size() - tail;
  for (qsizetype i = after; i < std::min(a.size(), after + kContext); ++i) out << "  " + a[i];
  if (tail > kContext) out << QStringLiteral("  …");
  return out.join(u'\n');
}

QStringList recent_files(const QSettings& settings) {
  QStringList files = settings.value(kRecentFilesKey).toStringList();
  // Leaves missing files out of the result, while the stored list stays as it is.
  files.removeIf([](const QString& path) { return !QFileInfo::exists(path); });
  return files;
}

void remember_recent_file(QSettings& settings, const QString& path) {
  const QString added = absolute(path);
  QStringList files = recent_files(settings);
  // Removing before prepending moves a known file to the front instead of listing it twice. As the
  // list comes from recent_files, entries for missing files are dropped from the settings here.
  files.removeAll(added);
  files.prepend(added);
  store_recent_files(settings, files.mid(0, kMaxRecentFiles));
}

void forget_recent_file(QSettings& settings, const QString& path) {
  // Reads the stored list itself, so other entries whose files are missing at the moment are kept.
  QStringList files = settings.value(kRecentFilesKey).toStringList();
  files.removeAll(absolute(path));
  store_recent_files(settings, files);
}

}  // namespace orvik
