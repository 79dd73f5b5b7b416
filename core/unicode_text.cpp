/*
 * Reads UTF-8 one code point at a time, keeping no state between calls. Forward walks step by the
 * length decode_at returns, which is at least 1 even for a bad byte, so they always advance;
 * trim_end walks backwards through decode_before. Line ends for the editor are instead found
 * bytewise by line_end_at, which works because CR and LF bytes never occur inside a multi-byte
 * sequence. Returned views point into the caller's text, which must outlive them.
 */
#include "core/unicode_text.h"

namespace orvik {

Decoded decode_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};

  std::size_t length = 0;
  char32_t code = 0;
  // The smallest code point that needs this length; anything below it is an overlong form. C0 80
  // would give 0, below 0x80, and is refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  if (i + length > text.size()) return {kInvalid, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return {kInvalid, 1};
    // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {kInvalid, 1};
  return {code, length};
}

namespace {

// Decodes the code point that ends just before byte `end`.
Decoded decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // A code point has at most four bytes, so the search back for its lead byte stops there.
  const std::size_t lowest = end >= 4 ? end - 4 : 0;
  while (start > lowest && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const Decoded d = decode_at(text, start);
  // The sequence must end exactly at `end`. In C3 A9 A9 the lead byte is found at 0 but takes only
  // two bytes, so the last A9 counts as invalid on its own.
  if (d.code != kInvalid && start + d.length == end) return d;
  return {kInvalid, 1};
}

bool is_line_boundary(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (d.code == kInvalid) return false;
    i += d.length;
  }
  return true;
}

std::size_t line_boundary_at(std::string_view text, std::size_t i) {
  const Decoded d = decode_at(text, i);
  if (!is_line_boundary(d.code)) return 0;
  return d.code == U'\r' ? line_end_at(text, i) : d.length;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_at(text, i);
    if (!is_line_boundary(d.code)) {
      i += d.length;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += d.length;
    // The LF of a CR LF belongs to the same boundary; left in place, it would add an empty line.
    if (d.code == U'\r' && i < text.size() && text[i] == '\n') ++i;
    start = i;
  }
  // "a\r\nb" needs this for its "b"; after "a\n" nothing remains, and empty text gives no lines.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::size_t line_end_at(std::string_view text, std::size_t i) {
  if (text[i] == '\n') return 1;
  if (text[i] != '\r') return 0;
  return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
}

std::size_t count_line_ends(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t length = line_end_at(text, i);
    if (length == 0) continue;
    ++count;
    // The loop's own ++i takes the last byte of the line end.
    i += length - 1;
  }
  return count;
}

std::string with_lf(std::string_view text) {
  std::string out;
  // Line ends only shrink or keep their length, so the text's size is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t length = line_end_at(text, i);
    out += length == 0 ? text[i] : '\n';
    if (length == 2) ++i;
  }
  return out;
}

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x1C && c <= 0x20) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const Decoded d = decode_before(text, end);
    // An invalid byte stops the trimming and is kept.
    if (d.code == kInvalid || !is_white_space(d.code)) break;
    end -= d.length;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Decoded d = decode_at(text, start);
    if (d.code == kInvalid || !is_white_space(d.code)) break;
    start += d.length;
  }
  return trim_end(text.substr(start));
}

bool is_blank(std::string_view text) {
  return trim(text).empty();
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += decode_at(text, i).length;
  return count;
}

}  // namespace orvik
