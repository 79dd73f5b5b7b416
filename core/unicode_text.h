// Small helpers on UTF-8 text shared by the command reader and the document assembler:
// decoding, the Unicode line boundaries and the Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// One decoded code point and the number of bytes it took; an invalid byte decodes on its own
// to `kInvalid` with length 1.
struct Decoded {
  char32_t code;
  std::size_t length;
};

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point that starts at byte `i` of `text` (i < text.size()).
Decoded decode_at(std::string_view text, std::size_t i);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Splits `text` (a program's output) at every line boundary: LF, CR, CR LF, VT, FF, FS, GS, RS,
// NEL, LS and PS. A boundary at the very end makes no extra empty line. Bytes that are not valid
// UTF-8 are kept as they are and never end a line. The editor's text has fewer: see line_end_at.
std::vector<std::string_view> split_lines(std::string_view text);

// The length of the line boundary at byte `i` of `text` (i < text.size()) where split_lines
// splits: 2 for CR LF, the code point's length for the others, 0 for anything else.
std::size_t line_boundary_at(std::string_view text, std::size_t i);

// The length of the line end at byte `i` of `text` (i < text.size()) as the editor counts line
// ends: 2 for CR LF, 1 for LF or a CR alone, 0 for anything else (NEL, LS, PS, VT and FF too).
std::size_t line_end_at(std::string_view text, std::size_t i);

// The number of line ends in `text`, as line_end_at counts them.
std::size_t count_line_ends(std::string_view text);

// `text` with its line ends (CR LF, CR) as LF.
std::string with_lf(std::string_view text);

// True for the Unicode white space characters (and the information separators, which also count
// as line boundaries).
bool is_white_space(char32_t c);

// `text` without the white space at both ends, or at one end.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when `part` occurs anywhere in `text`.
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// True when `text` holds nothing but white space (or nothing at all).
bool is_blank(std::string_view text);

// The number of code points in `text`; a byte that is not valid UTF-8 counts as one.
std::size_t count_code_points(std::string_view text);

}  // namespace orvik
