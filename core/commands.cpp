#include "core/commands.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace orvik {
namespace {

// Makes any question Maxima would ask (asksign, "Is n equal to -1?") an error with the question's
// text, so errcatch catches it instead of Maxima waiting for an answer on its input.
constexpr std::string_view kQuestionsAreErrors =
    ":lisp (defun retrieve (msg flag) (declare (ignore flag)) (merror \"Maxima asked: ~M\" "
    "(if (consp msg) (cons '(mtext) (cdr msg)) msg)))";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The command as it is evaluated, with its picture directed to the working directory.
std::string rewrite_graphics(std::string_view command, const std::string& base,
                             const std::string& path) {
  std::string out(command);
  if (contains(command, "draw2d")) {
    replace_all(out, "draw2d(", "draw2d(terminal=png, file_name=\"" + base + "\", ");
  } else if (contains(command, "draw3d")) {
    replace_all(out, "draw3d(", "draw3d(terminal=png, file_name=\"" + base + "\", ");
  } else if (!out.empty() && out.back() == ')') {
    // plot2d and plot3d take the picture file as a last option.
    out.pop_back();
    out += ", [png_file, \"" + path + "\"] )";
  }
  return out;
}

}  // namespace

std::vector<std::string> lire_commandes_depuis_texte(std::string_view texte) {
  std::vector<std::string> commands;
  for (std::string_view line : split_lines(texte)) {
    if (is_blank(line) || line.front() == '*' || line.front() == '%') continue;
    std::string_view command = trim(line);
    while (!command.empty() && command.back() == ';') command.remove_suffix(1);
    commands.emplace_back(command);
  }
  return commands;
}

bool is_graphics_command(std::string_view command) {
  return contains(command, "draw2d") || contains(command, "draw3d") ||
         contains(command, "plot2d") || contains(command, "plot3d");
}

std::string escape_maxima_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string forward_slash_path(const std::filesystem::path& path) {
  std::string text = path.string();
  // Only where it separates folders is a backslash turned into "/"; on POSIX it is part of a name.
  if constexpr (std::filesystem::path::preferred_separator == '\\') {
    std::replace(text.begin(), text.end(), '\\', '/');
  }
  return text;
}

std::string_view evaluated_text(std::string_view command) {
  for (;;) {
    const std::string_view trimmed = trim_end(command);
    if (trimmed.size() != command.size()) {
      command = trimmed;
    } else if (!command.empty() && (command.back() == ';' || command.back() == '$')) {
      command.remove_suffix(1);
    } else {
      return command;
    }
  }
}

std::string evaluated_command(const std::string& command, std::size_t number,
                              const std::filesystem::path& tmpdir) {
  const std::string_view evaluated = evaluated_text(command);
  if (!is_graphics_command(command)) return std::string(evaluated);
  const std::string path = forward_slash_path(tmpdir / ("plot_" + std::to_string(number) + ".png"));
  const std::string base = path.substr(0, path.size() - 4);
  return rewrite_graphics(evaluated, escape_maxima_string(base), escape_maxima_string(path));
}

std::string generer_script_maxima(const std::vector<std::string>& cmds,
                                  const std::filesystem::path& tex_path,
                                  const std::filesystem::path& tmpdir) {
  const std::string tex = forward_slash_path(std::filesystem::absolute(tex_path));

  std::vector<std::string> lines = {
      std::string(kQuestionsAreErrors),
      "texput(matrix, [\"pmatrix\"]);",
      "display2d: false;",
      "load(draw);",
      "with_stdout(\"" + escape_maxima_string(tex) + "\",",
  };

  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string& command = cmds[i];
    lines.push_back("  print(\"---BLOCK---\"), print(\"ID: " + n +
                    "\"), print(\"CMD: " + escape_maxima_string(command) + "\"),");
    const std::string evaluated = evaluated_command(command, i + 1, tmpdir);
    if (is_graphics_command(command)) {
      lines.push_back("  errcatch(" + evaluated + "), print(\"GFX: plot_" + n + ".png\"),");
    } else {
      lines.push_back("  val : errcatch(" + evaluated + "),");
      lines.push_back(
          "  if val = [] then print(\"RES: MATH_ERR\") else (print(\"RES:\"), tex(val[1], true)),");
    }
  }

  std::string& last = lines.back();
  while (!last.empty() && last.back() == ',') last.pop_back();
  lines.emplace_back("); quit();");

  std::string script;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += '\n';
    script += lines[i];
  }
  return script;
}

}  // namespace orvik
