#include "core/commands.h"

#include <algorithm>
#include <cmath>

#include "core/maxima_helper.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

// The dynamics package is loaded ahead when a command names julia or mandelbrot, so that they are
// there to be wrapped. Otherwise it is left to Maxima's own autoloading, as at its prompt: loading
// it defines functions that `functions` lists.
bool names_complex_dynamics(const std::vector<Command>& cmds) {
  return std::any_of(cmds.begin(), cmds.end(), [](const Command& command) {
    return command.text.find("julia") != std::string::npos ||
           command.text.find("mandelbrot") != std::string::npos;
  });
}

// `text` as a Lisp list of string literals, one per line, so that no line end stands inside a
// literal of the script.
std::string lisp_lines(std::string_view text) {
  std::string out = "(";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (start > 0) out += ' ';
    out += '"' + escape_maxima_string(line) + '"';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out + ")";
}

// True when nothing but white space stands between `line_start` (where the line begins) and
// `from`. Only the blanks before `from` are looked at, so that many comments on one line cost
// no more than the line.
bool alone_before(std::string_view text, std::size_t line_start, std::size_t from) {
  return trim_end(text.substr(line_start, from - line_start)).empty();
}

// True when nothing but white space stands between `from` and the next line end.
bool alone_after(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size();) {
    if (line_end_at(text, i) > 0) return true;
    const Decoded d = decode_at(text, i);
    if (d.code == kInvalid || !is_white_space(d.code)) return false;
    i += d.length;
  }
  return true;
}

// Where a piece of the editor's text that begins at `from` ends, and the length of what ends it
// (0 at the end of the text): a line end outside a string, or another Unicode line boundary
// outside strings and comments (the editor types a line separator for Shift+Enter). With
// `across_lines`, a string open at a line end goes on to the line where it closes; one that never
// closes leaves the line alone (Maxima then refuses it), so that a stray quote does not take the
// rest of the text with it.
struct PieceEnd {
  std::size_t at = 0;
  std::size_t length = 0;
};

PieceEnd piece_end(std::string_view text, std::size_t from, bool across_lines) {
  bool in_string = false;
  int comments = 0;
  const auto opens = [&](std::size_t k, char a, char b) {
    return text[k] == a && k + 1 < text.size() && text[k + 1] == b;
  };
  const auto line_end_after = [&](std::size_t k) {
    return k + 1 < text.size() && line_end_at(text, k + 1) > 0;
  };
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    const std::size_t line_end = line_end_at(text, i);
    if (in_string) {
      if (line_end > 0 && !across_lines) return {i, line_end};
      if (c == '\\' && (across_lines || !line_end_after(i))) {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (line_end > 0) {
      return {i, line_end};
    } else if (opens(i, '/', '*')) {
      ++comments;
      ++i;
    } else if (comments > 0) {
      if (opens(i, '*', '/')) {
        --comments;
        ++i;
      }
    } else if (const std::size_t boundary = line_boundary_at(text, i); boundary > 0) {
      return {i, boundary};
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\\' && i + 1 < text.size() && line_boundary_at(text, i + 1) == 0) {
      ++i;  // an escaped character belongs to a name
    }
  }
  if (in_string && across_lines) return piece_end(text, from, false);
  return {text.size(), 0};
}

}  // namespace

std::vector<Statement> split_statements(std::string_view text, std::size_t first_line,
                                        std::vector<StandaloneComment>* comments) {
  std::vector<Statement> statements;
  std::size_t line = first_line;
  std::size_t line_start = 0;  // where that line begins
  std::size_t start = 0;       // where the statement's code begins
  std::size_t start_line = 0;  // and its line
  bool has_code = false;
  bool in_string = false;
  int comment_depth = 0;
  std::size_t comment_start = 0;  // where the outermost open comment began
  std::size_t comment_line = 0;
  std::size_t comment_line_start = 0;

  // Counts the line that ends at `k` (the LF of a CR LF ends it; a CR alone does).
  const auto count_line_end = [&](std::size_t k) {
    if (text[k] == '\n' || (text[k] == '\r' && line_end_at(text, k) == 1)) {
      ++line;
      line_start = k + 1;
    }
  };
  const auto opens = [&](std::size_t k, char a, char b) {
    return text[k] == a && k + 1 < text.size() && text[k + 1] == b;
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    count_line_end(i);
    const char c = text[i];
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) {
        ++i;
        count_line_end(i);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (comment_depth > 0) {
      if (opens(i, '*', '/')) {
        --comment_depth;
        ++i;
        if (comment_depth == 0 && !has_code && comments != nullptr &&
            alone_before(text, comment_line_start, comment_start) && alone_after(text, i + 1)) {
          comments->push_back(StandaloneComment{
              std::string(text.substr(comment_start + 2, i - 1 - (comment_start + 2))),
              comment_line, statements.size(), comment_start - comment_line_start});
        }
      } else if (opens(i, '/', '*')) {
        ++comment_depth;
        ++i;
      }
    } else if (opens(i, '/', '*')) {
      comment_start = i;
      comment_line = line;
      comment_line_start = line_start;
      comment_depth = 1;
      ++i;
    } else if (c == ':' && !has_code && alone_before(text, line_start, i)) {
      // A line that begins with ":" is a command of Maxima's reader (":lisp FORM"), which takes
      // the line to its end, whatever it holds.
      const std::size_t end = std::min(text.find_first_of("\r\n", i), text.size());
      statements.push_back(Statement{std::string(trim_end(text.substr(i, end - i))), '\n', line});
      i = end - 1;
    } else if (c == ';' || c == '$') {
      if (has_code) {
        statements.push_back(
            Statement{std::string(trim_end(text.substr(start, i - start))), c, start_line});
      }
      has_code = false;
    } else if (static_cast<unsigned char>(c) > 0x20 && !is_blank(text.substr(i, 1))) {
      if (!has_code) {
        has_code = true;
        start = i;
        start_line = line;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '\\' && i + 1 < text.size()) {
        ++i;  // an escaped character belongs to a name
        count_line_end(i);
      }
    }
  }
  const bool unclosed = in_string || comment_depth > 0;
  if (has_code || unclosed) {
    const std::size_t from = has_code ? start : comment_start;
    statements.push_back(Statement{std::string(trim_end(text.substr(from))), '\0',
                                   has_code ? start_line : comment_line, unclosed});
  }
  return statements;
}

bool is_comment_line(std::string_view line) {
  if (line.starts_with('*')) return true;
  if (!line.starts_with('%')) return false;
  const std::string_view next = line.substr(1);
  // White space after the "%", whatever its kind, is what trimming takes off the front.
  return next.empty() || next.front() == '%' || is_blank(next) || trim(next).data() != next.data();
}

std::vector<Command> lire_commandes_depuis_texte(std::string_view texte,
                                                 std::vector<ReportText>* closing_text) {
  std::vector<Command> commands;
  std::vector<ReportText> text;  // the report text that waits for the next command
  std::size_t number = 1;        // the editor line that `start` stands on
  for (std::size_t start = 0; start < texte.size();) {
    PieceEnd end = piece_end(texte, start, false);
    const std::string_view line = texte.substr(start, end.at - start);
    std::vector<StandaloneComment> comments;
    if (is_blank(line) || is_comment_line(line)) {
      // Neither command nor text.
    } else if (split_statements(line, number, &comments).empty() && !comments.empty()) {
      // Only comments: their text, if they hold any, is the report's.
      std::string said;
      for (const StandaloneComment& comment : comments) {
        const std::string_view piece = trim(comment.text);
        if (piece.empty()) continue;
        if (!said.empty()) said += ' ';
        said += piece;
      }
      if (!said.empty()) text.push_back(ReportText{std::move(said), number});
    } else {
      end = piece_end(texte, start, true);
      std::string_view command = trim(texte.substr(start, end.at - start));
      while (!command.empty() && command.back() == ';') command.remove_suffix(1);
      commands.push_back(Command{with_lf(command), number, false, std::move(text)});
      text.clear();
    }
    const std::size_t next = end.at + end.length;
    number += count_line_ends(texte.substr(start, next - start));
    start = next;
  }
  if (closing_text != nullptr) *closing_text = std::move(text);
  return commands;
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

PictureSize picture_size(double img_scale) {
  constexpr double kTextWidthInches = 18.6 / 2.54;
  constexpr double kDotsPerInch = 200;
  const double wanted =
      std::ceil(std::clamp(img_scale, 0.0, 1.0) * kTextWidthInches * kDotsPerInch);
  const int width = std::max(640, static_cast<int>(wanted));
  return {width, (width * 3 + 3) / 4, static_cast<int>(std::lround(12.0 * width / 640))};
}

namespace {

// The batch script; without `helper`, for a Maxima that has evaluated the helper already.
std::string script_text(const std::vector<Command>& cmds, const std::filesystem::path& tex_path,
                        const std::filesystem::path& tmpdir, std::string_view token,
                        double img_scale, bool helper) {
  const std::string tex = forward_slash_path(std::filesystem::absolute(tex_path));
  const PictureSize size = picture_size(img_scale);
  std::string folder = forward_slash_path(tmpdir);
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();

  // The helper (core/maxima/blocks.lisp) does the work; the script gives it the data. A number
  // is written "7.", which is seven in any reading base.
  std::string script;
  if (helper) {
    script = "(defvar *orvik-token* \"" + escape_maxima_string(token) + "\")\n";
    script += maxima_helper();
    if (!script.ends_with('\n')) script += '\n';
  } else {
    script = "(setq *orvik-token* \"" + escape_maxima_string(token) + "\")\n";
  }
  script += "(orvik-begin \"" + escape_maxima_string(tex) + "\" \"" + escape_maxima_string(folder) +
            "\" '(" + std::to_string(size.width) + ". " + std::to_string(size.height) + ". " +
            std::to_string(size.font) + ".)" + (names_complex_dynamics(cmds) ? " t" : "") + ")\n";
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    // Each statement shows its result, unless it ends in "$" or its command is quiet.
    std::string statements = "(";
    std::string shows = "(";
    for (const Statement& statement : split_statements(cmds[i].text)) {
      if (statements.size() > 1) statements += ' ';
      // A line of Maxima's reader is marked as such, for the helper to run it as Maxima would.
      if (statement.terminator == '\n') statements += "(:reader . ";
      statements += lisp_lines(statement.text);
      if (statement.terminator == '\n') statements += ')';
      if (shows.size() > 1) shows += ' ';
      shows += cmds[i].quiet || statement.terminator == '$' ? "nil" : "t";
    }
    script +=
        "(orvik-command " + std::to_string(i + 1) + ". '" + statements + ") '" + shows + "))\n";
  }
  return script + "(orvik-finish)";
}

}  // namespace

std::string generer_script_maxima(const std::vector<Command>& cmds,
                                  const std::filesystem::path& tex_path,
                                  const std::filesystem::path& tmpdir, std::string_view token,
                                  double img_scale) {
  return script_text(cmds, tex_path, tmpdir, token, img_scale, true);
}

std::string script_for_ready_maxima(const std::vector<Command>& cmds,
                                    const std::filesystem::path& tex_path,
                                    const std::filesystem::path& tmpdir, std::string_view token,
                                    double img_scale) {
  return script_text(cmds, tex_path, tmpdir, token, img_scale, false);
}

std::string maxima_ready_script(std::string_view pipe, std::string_view script) {
  std::string text = "(defvar *orvik-token* nil)\n" + maxima_helper();
  if (!text.ends_with('\n')) text += '\n';
  return text + "(orvik-prepare)\n(when (equal (orvik-await-script \"" +
         escape_maxima_string(pipe) + "\") \"" + escape_maxima_string(script) + "\") " +
         read_script_form(script) + ")\n";
}

std::vector<std::string> script_options(std::string_view name) {
  return {"--batch-string=:lisp " + read_script_form(name)};
}

}  // namespace orvik
