#include "run/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/files.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;
// How often a wait for a FIFO's reader looks whether a stop was asked for.
constexpr int kWaitStepMs = 50;

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

bool is_stopped(const std::function<bool()>& stopped) {
  return stopped && stopped();
}

// Writes all of `contents` to `fd`, which may be non-blocking (a FIFO): a full pipe is waited for
// while `stopped` says no. 0 when all went, else the error (ECANCELED when stopped).
int write_all(int fd, std::string_view contents, const std::function<bool()>& stopped) {
  std::size_t done = 0;
  while (done < contents.size()) {
    if (is_stopped(stopped)) return ECANCELED;
    const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
    if (wrote >= 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, kWaitStepMs);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

Unexpected failure(const fs::path& target, int error_number) {
  if (error_number == ECANCELED) return Unexpected{std::string(kOutputStopped)};
  return Unexpected{"cannot write " + target.string() + ": " + std::strerror(error_number)};
}

// A FIFO, a device or another special file: opened without blocking (a FIFO with no reader would
// hold open() past any stop signal, which restarts it), waited for, and written into.
Expected<> write_special(const fs::path& target, std::string_view contents,
                         const std::function<bool()>& stopped) {
  int fd = -1;
  while ((fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) < 0) {
    if (errno != ENXIO && errno != EINTR) return failure(target, errno);
    if (is_stopped(stopped)) return failure(target, ECANCELED);
    ::usleep(kWaitStepMs * 1000);  // a FIFO with no reader yet
  }
  int error_number = write_all(fd, contents, stopped);
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) return failure(target, error_number);
  return {};
}

// An existing regular file written in place, as cp writes it: truncated, then written.
Expected<> write_in_place(const fs::path& target, std::string_view contents,
                          const std::function<bool()>& stopped) {
  if (is_stopped(stopped)) return failure(target, ECANCELED);
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failure(target, errno);
  int error_number = write_all(fd, contents, {});
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) return failure(target, error_number);
  return {};
}

// Replaces the regular file `target`, whose status is `old`, by a new one beside it with its
// permission bits, owner and group; false in `kept_owner` when the owner or group cannot be kept
// (then nothing is written).
Expected<> replace_keeping_mode(const fs::path& target, const struct stat& old,
                                std::string_view contents, const std::function<bool()>& stopped,
                                bool& kept_owner) {
  kept_owner = true;
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failure(target, errno);
  const fs::path temporary = name;
  const auto give_up = [&](int error_number) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure(target, error_number);
  };
  if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    kept_owner = false;
    ::close(fd);
    ::unlink(temporary.c_str());
    return {};
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up(errno);
  if (const int error_number = write_all(fd, contents, {}); error_number != 0) {
    return give_up(error_number);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int error_number = errno;
    ::unlink(temporary.c_str());
    return failure(target, error_number);
  }
  if (is_stopped(stopped) || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error_number = is_stopped(stopped) ? ECANCELED : errno;
    ::unlink(temporary.c_str());
    return failure(target, error_number);
  }
  return {};
}

}  // namespace

fs::path output_target(const fs::path& output) {
  fs::path target = output;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) return target;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

Expected<> check_output_file(const fs::path& output) {
  const fs::path target = output_target(output);
  const std::string shown =
      target == output ? quoted(output) : quoted(output) + " (a link to " + quoted(target) + ")";
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return Unexpected{"cannot write " + shown + ": " + std::strerror(ELOOP)};
    if (S_ISDIR(st.st_mode)) return Unexpected{"cannot write " + shown + ": it is a folder"};
    // An existing file is written in place when its folder cannot be written, so the file itself
    // decides, as for cp.
    if (::access(target.c_str(), W_OK) != 0) {
      return Unexpected{"cannot write " + shown + ": " + std::strerror(errno)};
    }
    return {};
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return Unexpected{"cannot write " + shown + ": there is no folder " + quoted(folder)};
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Unexpected{"cannot write " + shown + ": the folder " + quoted(folder) +
                      " cannot be written (" + std::strerror(errno) + ")"};
  }
  return {};
}

Expected<> write_output_file(const fs::path& output, std::string_view contents,
                             const std::function<bool()>& stopped) {
  const fs::path target = output_target(output);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (is_stopped(stopped)) return failure(target, ECANCELED);
    return write_file_replacing(target, contents);  // a new file
  }
  if (S_ISDIR(st.st_mode)) return failure(target, EISDIR);
  if (!S_ISREG(st.st_mode)) return write_special(target, contents, stopped);
  if (::access(target.c_str(), W_OK) != 0) return failure(target, errno);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (st.st_nlink > 1 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return write_in_place(target, contents, stopped);
  }
  bool kept_owner = true;
  Expected<> replaced = replace_keeping_mode(target, st, contents, stopped, kept_owner);
  if (!kept_owner) return write_in_place(target, contents, stopped);
  return replaced;
}

}  // namespace orvik
