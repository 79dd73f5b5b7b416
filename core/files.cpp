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
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
  return path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
}

}  // namespace

std::optional<std::string> read_whole_file(const fs::path& path, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    error = "cannot read " + path.string() + ": it is a folder";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return text;
}

bool write_file_replacing(const fs::path& path, std::string_view contents, std::string& error) {
  const auto fail = [&](int error_number) {
    error = "cannot write " + path.string() + ": " + std::strerror(error_number);
    return false;
  };
  fs::path temporary;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
    temporary = temporary_beside(path);
    file = std::fopen(temporary.c_str(), "wbx");  // "x": never an existing file or link
    if (file == nullptr && errno != EEXIST) return fail(errno);
  }
  if (file == nullptr) return fail(EEXIST);

  const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size() &&
                       std::fflush(file) == 0;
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
    error = "cannot write " + path.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace orvik
