// What differs between systems, in one place. The program is built and tested on Linux (Debian
// 12) only; a port changes this file (Maxima is "maxima.bat" on Windows, the desktop opener is
// "open" on macOS) and child_program.cpp, which uses process groups and /proc.
#pragma once

#include <QString>
#include <cstdint>

namespace orvik {

// The name under which Maxima is found on the search path.
QString maxima_program();

// The message when gnuplot, which draws Maxima's pictures, is not on the search path of `path`
// (a PATH value); empty when it is there.
QString gnuplot_missing_text(const QString& path);

// The machine's memory in bytes, 0 when it cannot be told.
std::uint64_t physical_memory();

// The program that hands a file to the desktop's viewer for its type.
QString desktop_opener();

}  // namespace orvik
