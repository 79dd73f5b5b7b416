#include "core/maxima_helper.h"

#include <cstdlib>
#include <filesystem>

#include "core/commands.h"
#include "core/files.h"

namespace orvik {
namespace {

// `file` as built in, or from ORVIK_LISP_DIR when that is set, one form a line; a file that
// cannot be read there is the built-in one, after a comment line that says why.
std::string lisp_text(const LispFile& file) {
  const char* dir = std::getenv("ORVIK_LISP_DIR");
  if (dir == nullptr || *dir == '\0') return lisp_one_form_a_line(file.text);
  const Expected<std::string> text = read_whole_file(std::filesystem::path(dir) / file.name);
  if (text) return lisp_one_form_a_line(*text);
  return ";; ORVIK_LISP_DIR: " + text.error() + "; the built-in " + std::string(file.name) +
         " follows.\n" + lisp_one_form_a_line(file.text);
}

bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string lisp_one_form_a_line(std::string_view lisp) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  bool in_bars = false;  // a |symbol|
  bool blank = false;    // blanks stood before this character
  for (std::size_t i = 0; i < lisp.size(); ++i) {
    const char c = lisp[i];
    if (in_string || in_bars) {
      out += c;
      if (c == '\\' && i + 1 < lisp.size()) {
        out += lisp[++i];
      } else if (c == (in_string ? '"' : '|')) {
        in_string = in_bars = false;
      }
      continue;
    }
    if (c == ';') {  // a comment, to the line's end
      const std::size_t end = lisp.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end - 1;
      continue;
    }
    if (is_blank_char(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty() && out.back() != '\n') out += ' ';
    blank = false;
    out += c;
    if (c == '#' && i + 2 < lisp.size() && lisp[i + 1] == '\\') {
      out += lisp.substr(i + 1, 2);  // a character, whatever it is
      i += 2;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '|') {
      in_bars = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      out += '\n';
    }
  }
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  return out;
}

std::string maxima_helper() {
  std::string text;
  for (const LispFile& file : kHelperFiles) text += lisp_text(file);
  return text;
}

std::string read_script_form(std::string_view name) {
  std::string form = lisp_text(kReadScript);
  while (form.ends_with('\n')) form.pop_back();
  constexpr std::string_view kName = "@script@";
  if (const std::size_t at = form.find(kName); at != std::string::npos) {
    form.replace(at, kName.size(), escape_maxima_string(name));
  }
  return form;
}

}  // namespace orvik
