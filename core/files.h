// Whole-file reading and writing for the core and the run. Failures come back as a message
// ("cannot read <path>: <the system's reason>"), never as an exception.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The whole of `path` as bytes, or nothing with `error` set.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string& error);

// Writes `contents` to a new file beside `path` and renames it over `path`, so that `path` is
// either its old self or whole. False, with `error` set and `path` untouched, on failure.
bool write_file_replacing(const std::filesystem::path& path, std::string_view contents,
                          std::string& error);

}  // namespace orvik
