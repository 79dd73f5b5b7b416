// Where a report is written, as `cp` writes a file: a regular file (or none) is replaced whole
// through a new file beside it renamed over it; a symbolic link is followed to its target, which
// the same rule then applies to (a dangling link creates its target); a FIFO, a device or another
// special file is written into directly and keeps its type.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The path a write to `output` lands on: `output` with its chain of symbolic links followed.
std::filesystem::path output_target(const std::filesystem::path& output);

// Why the report cannot go to `output` ("cannot write 'x': ..."), checked before a run; nothing
// when it can: the target is no folder, and its folder exists and can be written (a regular
// file) or the target itself can be written (a special file).
std::optional<std::string> check_output_file(const std::filesystem::path& output);

// Writes `contents` to `output` by the rules above; nothing, or the reason it failed (the system's
// text, e.g. "No space left on device"), with a regular file left as it was.
std::optional<std::string> write_output_file(const std::filesystem::path& output,
                                             std::string_view contents);

}  // namespace orvik
