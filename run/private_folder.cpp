/*
 * Makes folders that only this user can write to, and holds files locked between processes. Folder
 * checks look at the entry itself, not at what a link points to. A FileLock owns one descriptor,
 * and its lock lasts until that is closed; moving hands the descriptor over, so one object closes
 * it.
 */
#include "run/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "run/paths.h"

namespace fs = std::filesystem;

namespace orvik {

namespace {

// flock, again after a signal.
int lock_descriptor(int fd, FileLock::Wait wait) {
  int taken = 0;
  while ((taken = ::flock(fd, LOCK_EX | (wait == FileLock::Wait::Yes ? 0 : LOCK_NB))) != 0 &&
         errno == EINTR) {
  }
  return taken;
}

}  // namespace

bool ours_alone(const fs::path& path, Entry entry) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 &&
         (entry == Entry::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
         st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Expected<> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
  // The result of mkdir is not looked at, since the folder may exist already; what lstat finds
  // decides for old and new alike.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Unexpected{folder.string() + " is not a folder of ours"};
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return Unexpected{"cannot make " + folder.string() + " private: " + std::strerror(errno)};
  }
  if (!ours_alone(folder)) return Unexpected{folder.string() + " is not ours alone"};
  return {};
}

fs::path new_private_folder(const fs::path& parent, const std::string& prefix) {
  QTemporaryDir dir(to_qstring(parent / (prefix + "XXXXXX")));
  if (!dir.isValid()) return {};
  // Otherwise the folder would be deleted when `dir` goes out of scope; from here on removing it
  // is up to the caller.
  dir.setAutoRemove(false);
  return to_path(dir.path());
}

fs::path user_cache_folder(const QProcessEnvironment& environment) {
  const QString xdg = environment.value(QStringLiteral("XDG_CACHE_HOME"));
  // A relative or empty value is passed over, and HOME is tried next.
  if (xdg.startsWith(u'/')) return to_path(xdg);
  const QString home = environment.value(QStringLiteral("HOME"));
  if (home.startsWith(u'/')) return to_path(home) / ".cache";
  return {};
}

FileLock::FileLock(const fs::path& file, Wait wait)
    : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (fd_ >= 0 && lock_descriptor(fd_, wait) != 0) {
    ::close(fd_);
    fd_ = -1;
    // Set only when the file opened but the lock was not taken; a failed open leaves it false.
    busy_ = true;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), busy_(std::exchange(other.busy_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    busy_ = std::exchange(other.busy_, false);
  }
  return *this;
}

// Tests by taking the lock and dropping it at once, so the answer can be outdated on return. A
// file that cannot be opened, even a missing one, gives false.
bool FileLock::free(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool is_free = lock_descriptor(fd, Wait::No) == 0;
  ::close(fd);
  return is_free;
}

}  // namespace orvik
