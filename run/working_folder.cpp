/*
 * Makes, marks and clears away the folders that runs work in. make_working_folder first sweeps the
 * base folder of leftovers, then creates the new folder with Maxima's folder inside it, and notes
 * the path while a WorkingFoldersOfThisProcess is alive. The sweep judges a folder by the lock
 * that mark_run_under_way takes on its mark file and, failing that, by its age. The list of noted
 * paths is shared by the whole process, so each use of it holds made_mutex.
 */
#include "run/working_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cctype>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "run/paths.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// The file a run holds locked in its working folder while it runs.
constexpr const char* kRunningMark = ".running";

// Where the working folder goes when TMPDIR's path is not safe.
constexpr const char* kSafeBase = "/tmp";

// "orvik-" and the six characters that QTemporaryDir puts for "XXXXXX".
bool is_working_folder_name(const std::string& name) {
  // Twelve is the six characters of the prefix and six more: "orvik-a1B2c3" passes, "orvik-a1B2c"
  // is too short and "orvik-a1B2_3" fails on the underscore.
  if (name.size() != 12 || !name.starts_with("orvik-")) return false;
  for (const char c : name.substr(6)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The folders made while a WorkingFoldersOfThisProcess lives; nothing when none does.
std::mutex made_mutex;
std::optional<std::vector<fs::path>> made_folders;

}  // namespace

bool is_safe_folder_path(const QString& path) {
  if (path.isEmpty()) return false;
  for (const QChar c : path) {
    const char16_t u = c.unicode();
    const bool safe = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '/' || u == '.' || u == '_' || u == '-';
    if (!safe) return false;
  }
  return true;
}

void remove_old_working_folders(const fs::path& base, std::chrono::hours age) {
  const auto cutoff = fs::file_time_type::clock::now() - age;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (!is_working_folder_name(path.filename().string())) continue;
    struct stat st {};
    // lstat looks at a link itself, not at its target, so a link with a fitting name is no
    // directory here and is passed over.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      continue;
    }
    // A run that died while it ran left its mark unlocked.
    const int mark = ::open((path / kRunningMark).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // The lock can be had only when no run holds it; LOCK_NB gives up at once instead of waiting
    // for a live run to end. Without a mark file, `died` stays false and the age decides.
    const bool died = mark >= 0 && ::flock(mark, LOCK_EX | LOCK_NB) == 0;
    if (mark >= 0) ::close(mark);
    std::error_code time_error;
    const fs::file_time_type changed = fs::last_write_time(path, time_error);
    // With the default age of 168 hours, a folder changed 100 hours ago stays unless its run died,
    // and one changed 200 hours ago goes. A time that cannot be read counts as recent.
    if (!died && (time_error || changed > cutoff)) continue;
    std::error_code remove_error;
    fs::remove_all(path, remove_error);  // what cannot be removed stays for the next time
  }
}

Expected<WorkingFolder> make_working_folder() {
  QString base = QDir::tempPath();
  QString note;
  if (!is_safe_folder_path(base)) {
    note = QStringLiteral(
               "dravelin: the temporary folder's path \"%1\" holds characters that Maxima and "
               "gnuplot cannot take safely; the working directory is made in %2 instead.")
               .arg(base, QString::fromLatin1(kSafeBase));
    base = QString::fromLatin1(kSafeBase);
  }
  remove_old_working_folders(to_path(base));
  QTemporaryDir dir(base + QStringLiteral("/orvik-XXXXXX"));
  if (!dir.isValid()) {
    return Unexpected{QStringLiteral("Cannot create a working directory in %1: %2")
                          .arg(base, dir.errorString())
                          .toStdString()};
  }
  // Otherwise the destructor of `dir` would delete the folder on return.
  dir.setAutoRemove(false);
  const fs::path path = fs::absolute(to_path(dir.path()));
  std::error_code ec;
  fs::create_directory(maxima_folder(path), ec);
  if (ec) {
    return Unexpected{QStringLiteral("Cannot create Maxima's folder in %1: %2")
                          .arg(to_qstring(path), QString::fromStdString(ec.message()))
                          .toStdString()};
  }
  {
    const std::lock_guard lock(made_mutex);
    if (made_folders) made_folders->push_back(path);
  }
  return WorkingFolder{path, note};
}

WorkingFoldersOfThisProcess::WorkingFoldersOfThisProcess() {
  const std::lock_guard lock(made_mutex);
  made_folders.emplace();
}

WorkingFoldersOfThisProcess::~WorkingFoldersOfThisProcess() {
  std::vector<fs::path> made;
  {
    const std::lock_guard lock(made_mutex);
    // Moving the vector out leaves the optional engaged, so the reset is what stops further
    // noting. The folders are deleted after the lock is released, so a slow removal holds up no
    // other thread.
    made = std::move(made_folders).value_or(std::vector<fs::path>{});
    made_folders.reset();
  }
  for (const fs::path& folder : made) {
    std::error_code ec;
    fs::remove_all(folder, ec);  // what cannot be removed ages out
  }
}

fs::path maxima_folder(const fs::path& working_folder) {
  return working_folder / "maxima";
}

}  // namespace orvik

namespace orvik {

int mark_run_under_way(const fs::path& folder) {
  // O_EXCL makes a second mark in the same folder fail with -1. O_CLOEXEC keeps the descriptor out
  // of the programs started later, which could otherwise hold the lock after this process has
  // died.
  const int mark =
      ::open((folder / kRunningMark).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (mark >= 0) ::flock(mark, LOCK_EX);
  return mark;
}

void end_of_run(const fs::path& folder, int& mark) {
  // The name goes before the descriptor is closed, so a sweep never finds the mark of a run that
  // ended normally lying there unlocked. The -1 set at the end makes a second call do nothing.
  if (mark < 0) return;
  ::unlink((folder / kRunningMark).c_str());
  ::close(mark);
  mark = -1;
}

}  // namespace orvik
