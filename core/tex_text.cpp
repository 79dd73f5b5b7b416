#include "core/tex_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/unicode_text.h"

namespace orvik {
namespace {

// Greek letters from U+0391 to U+03C9 as math letters (the others are text in the Greek fonts);
// capitals that look like Latin ones are upright Latin letters.
constexpr std::string_view kGreekCapitals[] = {
    "\\mathrm{A}", "\\mathrm{B}", "\\Gamma",     "\\Delta",     "\\mathrm{E}", "\\mathrm{Z}",
    "\\mathrm{H}", "\\Theta",     "\\mathrm{I}", "\\mathrm{K}", "\\Lambda",    "\\mathrm{M}",
    "\\mathrm{N}", "\\Xi",        "\\mathrm{O}", "\\Pi",        "\\mathrm{P}", "",
    "\\Sigma",     "\\mathrm{T}", "\\Upsilon",   "\\Phi",       "\\mathrm{X}", "\\Psi",
    "\\Omega"};
constexpr std::string_view kGreekSmall[] = {
    "\\alpha", "\\beta", "\\gamma", "\\delta",    "\\epsilon", "\\zeta", "\\eta",
    "\\theta", "\\iota", "\\kappa", "\\lambda",   "\\mu",      "\\nu",   "\\xi",
    "o",       "\\pi",   "\\rho",   "\\varsigma", "\\sigma",   "\\tau",  "\\upsilon",
    "\\phi",   "\\chi",  "\\psi",   "\\omega"};

std::string_view greek_math(char32_t c) {
  if (c >= 0x391 && c <= 0x3A9) return kGreekCapitals[c - 0x391];
  if (c >= 0x3B1 && c <= 0x3C9) return kGreekSmall[c - 0x3B1];
  return {};
}

// Characters that inputenc and the T1 fonts print: Latin-1, Latin Extended-A and the common
// punctuation.
bool is_t1_text(char32_t c) {
  if (c >= 0xA0 && c <= 0x17F) return c != 0xAD;
  switch (c) {
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2020:
    case 0x2021:
    case 0x2022:
    case 0x2026:
    case 0x20AC:
      return true;
    default:
      return false;
  }
}

bool is_cyrillic(char32_t c) {
  return c >= 0x400 && c <= 0x45F;
}

// Greek letters that are no math letter: with accents and breathings, monotonic and polytonic,
// less the code points that Unicode leaves unassigned there.
bool is_greek_text(char32_t c) {
  constexpr char32_t kUnassigned[] = {0x38B,  0x38D,  0x3A2,  0x1F16, 0x1F17, 0x1F1E, 0x1F1F,
                                      0x1F46, 0x1F47, 0x1F4E, 0x1F4F, 0x1F58, 0x1F5A, 0x1F5C,
                                      0x1F5E, 0x1F7E, 0x1F7F, 0x1FB5, 0x1FC5, 0x1FD4, 0x1FD5,
                                      0x1FDC, 0x1FF0, 0x1FF1, 0x1FF5};
  if (!((c >= 0x386 && c <= 0x3CE) || (c >= 0x1F00 && c <= 0x1FFE))) return false;
  return std::find(std::begin(kUnassigned), std::end(kUnassigned), c) == std::end(kUnassigned);
}

// A character that TeX refuses or reads as something else, other than the line's blanks and ends.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
}

std::string code_point_name(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(c));
  return buffer;
}

// One character outside ASCII as LaTeX text; `bytes` is how it was written. A listing makes the
// bytes its own, so there the character is named by inputenc's table instead.
std::string text_character(char32_t c, std::string_view bytes, bool listing = false) {
  const std::string written =
      listing ? "\\csname u8:\\detokenize{" + std::string(bytes) + "}\\endcsname"
              : std::string(bytes);
  if (is_t1_text(c)) return written;
  const std::string_view greek = greek_math(c);
  if (!greek.empty()) return "\\ensuremath{" + std::string(greek) + "}";
  if (is_cyrillic(c)) return "\\orvikcyrillic{" + written + "}{" + code_point_name(c) + "}";
  if (is_greek_text(c)) return "\\orvikgreek{" + written + "}{" + code_point_name(c) + "}";
  return "\\orvikmissing{" + code_point_name(c) + "}";
}

std::string text_ascii(char c) {
  switch (c) {
    case '\\':
      return "\\textbackslash{}";
    case '{':
      return "\\{";
    case '}':
      return "\\}";
    case '#':
      return "\\#";
    case '$':
      return "\\$";
    case '%':
      return "\\%";
    case '&':
      return "\\&";
    case '_':
      return "\\_";
    case '~':
      return "\\textasciitilde{}";
    case '^':
      return "\\textasciicircum{}";
    case '<':
      return "\\textless{}";
    case '>':
      return "\\textgreater{}";
    case '|':
      return "\\textbar{}";
    // Quotes as typed, straight and grave, and no quote ligature ("``", "''", "!`", "?`").
    case '\'':
      return "\\textquotesingle{}";
    case '`':
      return "\\textasciigrave{}";
    default:
      // A control character (a NUL that Maxima printed, say) is shown by its code.
      if (is_control(c) || c == '\r') {
        char code[8];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
        return std::string("\\fbox{\\ttfamily\\scriptsize U+") + code + "}";
      }
      return std::string(1, c);
  }
}

// The end of `\mbox{ ... }` starting at `open` (the brace): the first " }" after which the braces
// inside balance, or else the first " }".
std::size_t mbox_end(std::string_view math, std::size_t open) {
  std::size_t first = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = open + 1; i < math.size(); ++i) {
    const char c = math[i];
    if (c == '\\' && i + 1 < math.size()) {
      ++i;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') {
      if (depth == 0) return i;
      if (first == std::string_view::npos && math[i - 1] == ' ') first = i;
      --depth;
    }
  }
  return first;
}

// One character of mathematics: ASCII as it is, a Greek letter as its math letter, any other
// character as text.
std::string math_character(Decoded d, std::string_view bytes) {
  if (d.code < 0x80 && is_control(bytes[0])) return "\\text{" + text_ascii(bytes[0]) + "}";
  if (d.code < 0x80) return std::string(bytes);
  const std::string_view greek = greek_math(d.code);
  if (!greek.empty()) return "{" + std::string(greek) + "}";
  return "\\text{" + text_character(d.code == kInvalid ? 0xFFFD : d.code, bytes) + "}";
}

}  // namespace

std::string maxima_string_text(std::string_view inside) {
  std::string text;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == '\\' && i + 1 < inside.size() &&
        std::string_view("%$&_").find(inside[i + 1]) != std::string_view::npos) {
      ++i;
    }
    text += inside[i];
  }
  return text;
}

std::string string_form_text(std::string_view form) {
  std::string text;
  for (std::size_t i = 0; i < form.size(); ++i) {
    unsigned value = 0;
    if (form[i] == '!' && i + 2 < form.size() &&
        std::from_chars(form.data() + i + 1, form.data() + i + 3, value, 16).ptr ==
            form.data() + i + 3) {
      text += static_cast<char>(value);
      i += 2;
    } else {
      text += form[i];
    }
  }
  return text;
}

namespace {

bool is_greek_letter(char32_t c) {
  return !greek_math(c).empty() || is_greek_text(c);
}

// The code point that ends just before byte `i` of `text`, or 0 at the start.
char32_t code_before(std::string_view text, std::size_t i) {
  if (i == 0) return 0;
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const Decoded d = decode_at(text, start);
  return start + d.length == i ? d.code : kInvalid;
}

}  // namespace

std::string tex_text_at(std::string_view text, std::size_t i) {
  const Decoded d = decode_at(text, i);
  const std::string_view greek = greek_math(d.code);
  if (!greek.empty()) {
    const char32_t next =
        i + d.length < text.size() ? decode_at(text, i + d.length).code : char32_t{0};
    if (is_greek_letter(code_before(text, i)) || is_greek_letter(next)) {
      // A letter of a Greek word: in the word's font, as its accented letters are.
      return "\\orvikgreekletter{" + std::string(text.substr(i, d.length)) + "}{" +
             std::string(greek) + "}";
    }
  }
  if (d.code < 0x80) return text_ascii(text[i]);
  return text_character(d.code == kInvalid ? 0xFFFD : d.code, text.substr(i, d.length));
}

std::string tex_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    out += tex_text_at(text, i);
    // Nor a dash or quote ligature: "--", "---", ",,".
    if ((text[i] == '-' || text[i] == ',') && i + 1 < text.size() && text[i + 1] == text[i]) {
      out += "{}";
    }
    i += decode_at(text, i).length;
  }
  return out;
}

std::string tex_math_characters(std::string_view math) {
  constexpr std::string_view kMbox = "\\mbox{";
  constexpr std::string_view kString = "\\orvikstring{";
  std::string out;
  for (std::size_t i = 0; i < math.size();) {
    if (math.substr(i, kString.size()) == kString) {
      const std::size_t close = math.find('}', i + kString.size());
      if (close != std::string_view::npos) {
        out += "\\mbox{" +
               tex_text(
                   string_form_text(math.substr(i + kString.size(), close - i - kString.size()))) +
               "}";
        i = close + 1;
        continue;
      }
    }
    if (math.substr(i, kMbox.size()) == kMbox) {
      const std::size_t open = i + kMbox.size() - 1;
      const std::size_t close = mbox_end(math, open);
      if (close != std::string_view::npos) {
        std::string_view inside = math.substr(open + 1, close - open - 1);
        if (inside.starts_with(' ')) inside.remove_prefix(1);
        if (inside.ends_with(' ')) inside.remove_suffix(1);
        out += "\\mbox{" + tex_text(maxima_string_text(inside)) + "}";
        i = close + 1;
        continue;
      }
    }
    if (math[i] == '\\' && i + 1 < math.size() && static_cast<unsigned char>(math[i + 1]) < 0x80) {
      out.append(math.substr(i, 2));
      i += 2;
      continue;
    }
    const Decoded d = decode_at(math, i);
    out += math_character(d, math.substr(i, d.length));
    i += d.length;
  }
  return out;
}

std::string tex_math_letters(std::string_view math) {
  std::string out;
  for (std::size_t i = 0; i < math.size();) {
    const Decoded d = decode_at(math, i);
    out += math_character(d, math.substr(i, d.length));
    i += d.length;
  }
  return out;
}

std::string listing_literate(std::string_view listing) {
  std::vector<std::string_view> seen;
  std::string option;
  for (std::size_t i = 0; i < listing.size();) {
    const Decoded d = decode_at(listing, i);
    const std::string_view bytes = listing.substr(i, d.length);
    i += d.length;
    if (d.code < 0x80 || std::find(seen.begin(), seen.end(), bytes) != seen.end()) continue;
    seen.push_back(bytes);
    option += option.empty() ? ",literate=" : " ";
    option += "{" + std::string(bytes) + "}{{" +
              text_character(d.code == kInvalid ? 0xFFFD : d.code, bytes, true) + "}}1";
  }
  return option;
}

namespace {

// The length in bytes of the Greek word (two letters or more) that starts at byte `i` of `text`;
// 0 when none does.
std::size_t greek_word_at(std::string_view text, std::size_t i) {
  std::size_t end = i;
  int letters = 0;
  while (end < text.size()) {
    const Decoded d = decode_at(text, end);
    if (!is_greek_letter(d.code)) break;
    end += d.length;
    ++letters;
  }
  return letters > 1 ? end - i : 0;
}

// A Greek word of a listing as LaTeX, every letter in the Greek font as text sets it.
std::string listing_greek_word(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size();) {
    const Decoded d = decode_at(word, i);
    const std::string_view bytes = word.substr(i, d.length);
    const std::string_view math = greek_math(d.code);
    out += math.empty() ? text_character(d.code, bytes, true)
                        : "\\orvikgreekletter{\\csname u8:\\detokenize{" + std::string(bytes) +
                              "}\\endcsname}{" + std::string(math) + "}";
    i += d.length;
  }
  return out;
}

// A control character in TeX's caret notation: "^^G" for BEL, "^^?" for DEL.
std::string caret_form(char c) {
  return std::string("^^") + static_cast<char>(static_cast<unsigned char>(c) ^ 0x40);
}

}  // namespace

ListingBody listing_body(std::string_view text) {
  constexpr std::string_view kEnd = "\\end{lstlisting}";
  constexpr char kEscape = '\x01';
  // Greek words go through the escape whole (the literate table sees one character at a time):
  // the table maps what stands outside them.
  std::string outside;
  bool words = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t word = greek_word_at(text, i)) {
      words = true;
      outside += ' ';
      i += word;
    } else {
      outside += text[i++];
    }
  }
  ListingBody body{listing_literate(outside), {}};
  if (!words && text.find(kEnd) == std::string_view::npos &&
      std::none_of(text.begin(), text.end(), is_control)) {
    body.text = text;
    return body;
  }
  body.options += ",escapechar=";
  body.options += kEscape;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t word = greek_word_at(text, i)) {
      body.text += kEscape + listing_greek_word(text.substr(i, word)) + kEscape;
      i += word - 1;
    } else if (is_control(text[i])) {
      // (the escape itself among them)
      body.text += kEscape + tex_text(caret_form(text[i])) + kEscape;
    } else if (text.substr(i).starts_with(kEnd)) {
      body.text += std::string(1, kEscape) + "\\textbackslash" + kEscape;
    } else {
      body.text += text[i];
    }
  }
  return body;
}

namespace {

constexpr std::string_view kListingStart = "\\begin{lstlisting}";
constexpr std::string_view kListingEnd = "\\end{lstlisting}";

bool is_blank_byte(char c) {
  return c == ' ' || c == '\t';
}

// The end of the token of a LaTeX line that starts at byte `i`: a control sequence, TeX's "^^"
// notation with what follows, or one character (all its bytes).
std::size_t token_end(std::string_view line, std::size_t i) {
  if (line[i] == '\\' && i + 1 < line.size()) {
    std::size_t end = i + 1;
    while (end < line.size() &&
           ((line[end] >= 'a' && line[end] <= 'z') || (line[end] >= 'A' && line[end] <= 'Z'))) {
      ++end;
    }
    return end > i + 1 ? end : i + 1 + decode_at(line, i + 1).length;
  }
  if (line.substr(i, 2) == "^^" && i + 2 < line.size()) {
    const std::size_t end = i + 2 + decode_at(line, i + 2).length;
    return end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])) != 0 ? end + 1
                                                                                          : end;
  }
  return i + decode_at(line, i).length;
}

// A LaTeX line cut into lines of at most `width` bytes where it can be; a listing that opens on it
// may be cut inside its options but not after them (the listing starts on the next line).
void cut_latex_line(std::string_view line, std::size_t width, std::string& out) {
  std::size_t start = 0;      // of the line being written
  std::size_t candidate = 0;  // the last place it may be cut, or `start`
  bool comment = false;
  std::size_t comment_at = line.size();  // where a comment starts
  bool options = false;                  // inside the options of a listing that opens here
  int brackets = 0;
  bool listing_opened = false;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t end = comment ? i + decode_at(line, i).length : token_end(line, i);
    const bool blank_counts = is_blank_byte(line[i]) && (i == 0 || !is_blank_byte(line[i - 1]));
    if (i > start && (comment || !blank_counts) && (!listing_opened || options)) candidate = i;
    if (end - start > width && candidate > start) {
      out.append(line.substr(start, candidate - start));
      out += candidate > comment_at ? "\n%" : "%\n";
      start = candidate;
    }
    if (!comment) {
      const std::string_view token = line.substr(i, end - i);
      if (token == "%") {
        comment = true;
        comment_at = i;
      }
      if (!listing_opened && line.substr(i).starts_with(kListingStart)) {
        listing_opened = true;
        options = line.substr(i + kListingStart.size()).starts_with('[');
        brackets = 0;
      } else if (options && token == "[") {
        ++brackets;
      } else if (options && token == "]" && --brackets == 0) {
        options = false;
      }
    }
    i = end;
  }
  out.append(line.substr(start));
}

// A line of a listing cut into lines of at most `width` bytes between two characters outside the
// listing's escapes.
void cut_listing_line(std::string_view line, std::size_t width, std::string& out) {
  std::size_t start = 0;
  std::size_t candidate = 0;
  bool escaped = false;
  for (std::size_t i = 0; i < line.size();) {
    if (!escaped && i > start) candidate = i;
    const std::size_t end = i + decode_at(line, i).length;
    if (end - start > width && candidate > start) {
      out.append(line.substr(start, candidate - start));
      out += '\n';
      start = candidate;
    }
    if (line[i] == '\x01') escaped = !escaped;
    i = end;
  }
  out.append(line.substr(start));
}

}  // namespace

std::string short_tex_lines(std::string_view tex, std::size_t width) {
  std::string out;
  bool listing = false;
  for (std::size_t start = 0; start <= tex.size();) {
    std::size_t end = tex.find('\n', start);
    if (end == std::string_view::npos) end = tex.size();
    const std::string_view line = tex.substr(start, end - start);
    if (listing) {
      if (contains(line, kListingEnd)) {
        listing = false;
        out.append(line);
      } else if (line.size() > std::min(width, kListingLineWidth)) {
        cut_listing_line(line, std::min(width, kListingPieceWidth), out);
      } else {
        out.append(line);
      }
    } else {
      listing = contains(line, kListingStart) && !contains(line, kListingEnd);
      if (line.size() > width) {
        cut_latex_line(line, width, out);
      } else {
        out.append(line);
      }
    }
    if (end == tex.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace orvik
