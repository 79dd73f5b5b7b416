// Where a report is written, as `cp` writes a file. A symbolic link is followed to its target,
// which the rules below then apply to (a dangling link creates its target).
// - No file there: a new file beside it is renamed into place when whole, so a failed or
//   interrupted write leaves nothing.
// - A regular file: replaced the same way, the new one taking the old one's permission bits and
//   (where the system allows it) owner and group; where the owner cannot be kept, or the file has
//   several hard links, or its folder cannot be written, the file is written in place (truncated
//   and written) as cp does, so that its owner and links stay. A file the user cannot write is
//   refused, as cp refuses it.
// - A FIFO, a device or another special file: written into and keeps its type. A FIFO with no
//   reader is waited for, and so is a reader that is slow to take the report; a stop asked for
//   meanwhile ends the wait.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/expected.h"

namespace orvik {

// The text of the failure that write_output_file gives when `stopped` ended it.
inline constexpr std::string_view kOutputStopped = "stopped";

// The path a write to `output` lands on: `output` with its chain of symbolic links followed.
std::filesystem::path output_target(const std::filesystem::path& output);

// Whether the report can go to `output`, checked before a run: the target is no folder, and either
// its folder exists and can be written (a new or regular file) or the target itself can be
// written (an existing file). If not, why ("cannot write 'x': ...").
Expected<> check_output_file(const std::filesystem::path& output);

// Writes `contents` to `output` by the rules above; on failure, why (with the system's text, e.g.
// "No space left on device"), with a replaced file left as it was. `stopped`, when given, is asked
// while the write waits (for a FIFO's reader) and before a file is put in place; when it says yes,
// nothing more is written and the failure is kOutputStopped.
Expected<> write_output_file(const std::filesystem::path& output, std::string_view contents,
                             const std::function<bool()>& stopped = {});

}  // namespace orvik
