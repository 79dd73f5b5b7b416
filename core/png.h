// The PNG files gnuplot draws for the report, made ready for pdfTeX.
//
// pdfTeX copies a PNG's compressed pixels into the PDF as they stand only when the file has no
// background-colour chunk (bKGD); with one, it decodes every pixel and compresses them again,
// which took about 45 ms a picture here, most of pdflatex's time for a short report with two
// pictures. cairo, and so gnuplot's pngcairo terminal, writes that chunk into every PNG. The
// chunk only suggests a colour to show behind transparent pixels, and these pictures have none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// True when the file at `path` ends with a PNG's end chunk: gnuplot has finished writing it.
bool png_file_whole(const std::filesystem::path& path);

// `png` without its background-colour chunks, every other byte as it was; nothing when it has
// none, or when it is not a PNG whose chunks run whole up to its end chunk (IEND).
std::optional<std::string> png_without_background(std::string_view png);

// Rewrites the PNG at `path` without its background-colour chunk (write_file_replacing), when it
// has one; a file that cannot be read or is no whole PNG is left as it is.
void drop_png_background(const std::filesystem::path& path);

}  // namespace orvik
