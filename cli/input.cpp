/*
 * Drains one descriptor, a file's or standard input's, into `text` and returns the reason for a
 * failure; only an empty result means `text` is complete.
 */
#include "cli/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik::batch {

std::optional<std::string> read_input(const std::string& input, std::string& text,
                                      std::size_t limit) {
  const bool standard_input = input == "-";
  const std::string name = standard_input ? "standard input" : "'" + input + "'";
  const auto cannot = [&](int error_number) {
    return "cannot read " + name + ": " + std::strerror(error_number);
  };
  const int fd = standard_input ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cannot(errno);
  struct stat st {};
  // Opening a folder read-only succeeds, so it is caught here; if fstat itself fails, the reads
  // below decide.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!standard_input) ::close(fd);
    return "cannot read " + name + ": it is a folder";
  }
  text.clear();
  std::optional<std::string> why;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal came before any byte was read, so nothing is lost by trying again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = cannot(errno);
      break;
    }
    if (got == 0) break;
    // Tested before appending, so `text` never outgrows `limit`: exactly 64 MiB passes, one byte
    // more is refused.
    if (text.size() + static_cast<std::size_t>(got) > limit) {
      why = name + " is larger than " + std::to_string(limit >> 20) +
            " MB, the most orvik-batch reads";
      text.clear();
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!standard_input) ::close(fd);
  if (why) return why;
  // The mark's three bytes have already counted towards `limit`.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return std::nullopt;
}

}  // namespace orvik::batch
