#include "run/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/files.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// True when `target` exists and is neither a regular file nor a folder.
bool is_special(const fs::path& target) {
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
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
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    return Unexpected{"cannot write " + shown + ": " + std::strerror(ELOOP)};
  }
  if (fs::is_directory(target, ec)) return Unexpected{"cannot write " + shown + ": it is a folder"};
  if (is_special(target)) {
    if (::access(target.c_str(), W_OK) != 0) {
      return Unexpected{"cannot write " + shown + ": " + std::strerror(errno)};
    }
    return {};
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    return Unexpected{"cannot write " + shown + ": there is no folder " + quoted(folder)};
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Unexpected{"cannot write " + shown + ": the folder " + quoted(folder) +
                      " cannot be written (" + std::strerror(errno) + ")"};
  }
  return {};
}

Expected<> write_output_file(const fs::path& output, std::string_view contents) {
  const fs::path target = output_target(output);
  if (!is_special(target)) return write_file_replacing(target, contents);
  // A FIFO or a device: written into as it is, never truncated nor replaced.
  const auto fail = [&](int error_number) {
    return Unexpected{"cannot write " + target.string() + ": " + std::strerror(error_number)};
  };
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      const int error_number = errno;
      ::close(fd);
      return fail(error_number);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) return fail(errno);
  return {};
}

}  // namespace orvik
