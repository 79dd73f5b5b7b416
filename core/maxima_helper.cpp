#include "core/maxima_helper.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/commands.h"
#include "core/files.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

// `file` as built in, or from ORVIK_LISP_DIR when that is set.
std::string lisp_text(const LispFile& file) {
  const char* dir = std::getenv("ORVIK_LISP_DIR");
  if (dir == nullptr || *dir == '\0') return std::string(file.text);
  std::string error;
  if (std::optional<std::string> text =
          read_whole_file(std::filesystem::path(dir) / file.name, error)) {
    return *text;
  }
  return ";; ORVIK_LISP_DIR: " + error + "; the built-in " + std::string(file.name) +
         " follows.\n" + std::string(file.text);
}

}  // namespace

std::string maxima_helper() {
  std::string text;
  for (const LispFile& file : kHelperFiles) {
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text += lisp_text(file);
  }
  return text;
}

std::string read_script_form(std::string_view name) {
  // Comment lines go; the other lines are joined, each trimmed.
  const std::string text = lisp_text(kReadScript);
  std::string form;
  for (std::string_view line : split_lines(text)) {
    line = trim(line);
    if (line.empty() || line.starts_with(';')) continue;
    if (!form.empty()) form += ' ';
    form += line;
  }
  constexpr std::string_view kName = "@script@";
  if (const std::size_t at = form.find(kName); at != std::string::npos) {
    form.replace(at, kName.size(), escape_maxima_string(name));
  }
  return form;
}

}  // namespace orvik
