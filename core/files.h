// Whole-file reading and writing for the core and the run. Failures come back as a message
// ("cannot read <path>: <the system's reason>"), never as an exception.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace orvik {

// The whole of `path` as bytes, or why it cannot be read.
Expected<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `contents` to a new file beside `path` and renames it over `path`, so that `path` is
// either its old self or whole. On failure, why, with `path` untouched.
Expected<> write_file_replacing(const std::filesystem::path& path, std::string_view contents);

}  // namespace orvik
