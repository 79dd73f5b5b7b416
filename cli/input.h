// Reading orvik-batch's INPUT: a file or standard input, at most kMaxInputBytes, read in bounded
// pieces so that endless input (/dev/zero, `yes |`) is refused instead of filling the memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orvik::batch {

// The most INPUT may hold: 64 MiB, far beyond any list of commands.
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

// Reads INPUT ("-": standard input) into `text`, without a leading UTF-8 byte order mark. A failure
// gives the reason, naming INPUT as it was given; `limit` is for tests.
std::optional<std::string> read_input(const std::string& input, std::string& text,
                                      std::size_t limit = kMaxInputBytes);

}  // namespace orvik::batch
