// Where a report is written, as `cp` writes a file: a regular file (or none) is replaced whole
// through a new file beside it renamed over it; a symbolic link is followed to its target, which
// the same rule then applies to (a dangling link creates its target); a FIFO, a device or another
// special file is written into directly and keeps its type.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/expected.h"

namespace orvik {

// The path a write to `output` lands on: `output` with its chain of symbolic links followed.
std::filesystem::path output_target(const std::filesystem::path& output);

// Whether the report can go to `output`, checked before a run: the target is no folder, and its
// folder exists and can be written (a regular file) or the target itself can be written (a
// special file). If not, why ("cannot write 'x': ...").
Expected<> check_output_file(const std::filesystem::path& output);

// Writes `contents` to `output` by the rules above; on failure, why (with the system's text, e.g.
// "No space left on device"), with a regular file left as it was.
Expected<> write_output_file(const std::filesystem::path& output, std::string_view contents);

}  // namespace orvik
