/*
 * Reads and writes whole files, turning system errors into messages. A write goes to a new file in
 * the target's folder, which is renamed over the target only once it is written and closed, so an
 * earlier failure leaves the target as it was.
 */
#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace orvik {
namespace {

namespace fs = std::filesystem;

// A fresh name beside `path` for the file that will replace it.
fs::path temporary_beside(const fs::path& path) {
  static std::mt19937_64 generator{std::random_device{}()};
  // Sixteen hexadecimal digits, zero-padded, and the terminating null.
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
  return path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
}

}  // namespace

Expected<std::string> read_whole_file(const fs::path& path) {
  std::error_code ec;
  // A missing path gives false here without throwing, and the open below then reports why.
  if (fs::is_directory(path, ec))
    return Unexpected{"cannot read " + path.string() + ": it is a folder"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Unexpected{"cannot read " + path.string() + ": " + std::strerror(errno)};
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Unexpected{"cannot read " + path.string() + ": " + std::strerror(errno)};
  return text;
}

Expected<> write_file_replacing(const fs::path& path, std::string_view contents) {
  const auto fail = [&](int error_number) {
    return Unexpected{"cannot write " + path.string() + ": " + std::strerror(error_number)};
  };
  fs::path temporary;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
    temporary = temporary_beside(path);
    file = std::fopen(temporary.c_str(), "wbx");  // "x": never an existing file or link
    // Only a name already taken is worth another draw; any other error would meet the next name
    // too.
    if (file == nullptr && errno != EEXIST) return fail(errno);
  }
  if (file == nullptr) return fail(EEXIST);

  // The flush brings out errors that buffering would hold back until the close.
  const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size() &&
                       std::fflush(file) == 0;
  // Kept now, as fclose may overwrite errno.
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  std::error_code ec;
  if (!written || !closed) {
    fs::remove(temporary, ec);
    return fail(!written ? write_error : close_error);
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    // Taken before the removal, which reuses ec.
    const std::string why = ec.message();
    fs::remove(temporary, ec);
    return Unexpected{"cannot write " + path.string() + ": " + why};
  }
  return {};
}

}  // namespace orvik
