// Folders and files that only this user may write: the caches this program keeps (the precompiled
// preamble's formats, Maxima's compiled drawing package) are built whole in a private folder
// beside their place and renamed into it, under a lock file, so that a reader sees either what was
// there before or the whole new thing, and nobody else can put or swap anything in them.
//
// Ownership is always the process's effective user: the one whose rights a file is created with.
#pragma once

#include <QProcessEnvironment>
#include <filesystem>
#include <string>

#include "core/expected.h"

namespace orvik {

enum class Entry { Folder, File };

// True when `path` is of the kind `entry` (never a link), belongs to this user and nobody else
// can write it.
bool ours_alone(const std::filesystem::path& path, Entry entry = Entry::Folder);

// Makes `folder` with its parents where it is missing, the last one with mode 0700, and takes the
// group's and others' write away where it is ours. An error names the folder when it is a link,
// someone else's, or cannot be made ours alone.
Expected<> make_private_folder(const std::filesystem::path& folder);

// A new private folder (mode 0700) inside `parent` named `prefix` and six random characters, left
// in place for the caller; empty when it cannot be made.
std::filesystem::path new_private_folder(const std::filesystem::path& parent,
                                         const std::string& prefix);

// This user's cache folder: $XDG_CACHE_HOME of `environment` when it is an absolute path, else
// $HOME/.cache; empty when neither can be told.
std::filesystem::path user_cache_folder(
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// An exclusive lock on a lock file (made with mode 0600 where missing, never through a link),
// held while the object lives, or until release() hands its descriptor over.
class FileLock {
 public:
  enum class Wait { No, Yes };

  FileLock() = default;
  // Takes the lock, waiting for another holder when `wait`; held() is false when another holds
  // it (and `wait` is No) or the file cannot be opened.
  FileLock(const std::filesystem::path& file, Wait wait);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Another holds it: the file opened, but the lock was not to be had without waiting.
  bool busy() const { return busy_; }
  // The descriptor that holds the lock (closed on exec); -1 when none.
  int descriptor() const { return fd_; }

  // True when nobody holds the lock on the existing file `file` (a probe: it is not kept).
  static bool free(const std::filesystem::path& file);

 private:
  int fd_ = -1;
  bool busy_ = false;
};

}  // namespace orvik
