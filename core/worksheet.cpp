#include "core/worksheet.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace orvik {
namespace {

bool is_indent(char c) {
  return c == ' ' || c == '\t';
}

std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && is_indent(line[n])) ++n;
  return n;
}

// `text` with its ASCII capitals made small, and nothing else changed: unlike std::tolower, the
// same in every locale ("TITLE" is "title" in a Turkish one too).
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// `text`'s lines, split at LF.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// The Markdown of a comment (what stands between its "/*" and "*/", with LF line ends) whose
// "/*" stands at `column` of its line, one line for each of the comment's. The "*" column of
// Maxima's demo files (a "*" under the one of "/*", and a blank after it) goes, and so do the
// stars of "/**" and "**/"; the other lines lose the indent they share with the first (so that it
// makes no code block), and every line the blanks at its end (which would make line breaks).
// Empty for a banner: nothing but "*", "-" and "=".
std::string comment_markdown(std::string_view comment, std::size_t column) {
  if (std::all_of(comment.begin(), comment.end(), [](char c) {
        return is_indent(c) || c == '\n' || c == '*' || c == '-' || c == '=';
      })) {
    return {};
  }
  std::vector<std::string> lines = lines_of(comment);
  std::vector<bool> starred(lines.size(), false);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string& line = lines[i];
    if (indent_of(line) == column + 1 && line.size() > column + 1 && line[column + 1] == '*' &&
        (line.size() == column + 2 || is_indent(line[column + 2]))) {
      line.erase(0, std::min(line.size(), column + 3));
      starred[i] = true;
    }
  }
  std::string& first = lines.front();
  const std::size_t stars = std::min(first.find_first_not_of('*'), first.size());
  if (stars > 0 && (stars == first.size() || is_indent(first[stars]))) first.erase(0, stars);
  std::string& last = lines.back();
  const std::size_t kept = last.find_last_not_of('*');
  if (kept == std::string::npos || (kept + 1 < last.size() && is_indent(last[kept]))) {
    last.erase(kept == std::string::npos ? 0 : kept + 1);
  }

  // The first line's text stands two places after the "/*".
  std::size_t shared = is_blank(first) ? std::string::npos : column + 2 + indent_of(first);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!starred[i] && !is_blank(lines[i])) shared = std::min(shared, indent_of(lines[i]));
  }
  std::string markdown;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i == 0 || !starred[i]) {
      line.remove_prefix(i == 0 ? indent_of(line) : std::min(shared, indent_of(line)));
    }
    while (!line.empty() && is_indent(line.back())) line.remove_suffix(1);
    if (i > 0) markdown += '\n';
    markdown += line;
  }
  return markdown;
}

// The front matter that `markdown` is: lines of "title: ...", "author: ..." and "date: ..." (in
// any case), perhaps between lines of "---"; nothing when any other line holds text.
std::optional<FrontMatter> front_matter_of(std::string_view markdown) {
  FrontMatter front;
  bool any = false;
  for (const std::string& raw : lines_of(markdown)) {
    const std::string_view line = trim(raw);
    if (line.empty() || (line.size() >= 3 && line.find_first_not_of('-') == std::string::npos)) {
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string key = ascii_lower(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (key == "title") {
      front.title = std::move(value);
    } else if (key == "author") {
      front.author = std::move(value);
    } else if (key == "date") {
      front.date = std::move(value);
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return front;
}

// What is left open at the end of `statement`: strings, comments and brackets, the way Maxima
// reads them. A bracket closed that was never opened is Maxima's to name.
struct OpenParts {
  bool string = false;
  int comments = 0;
  int brackets = 0;
};

OpenParts open_parts(std::string_view statement) {
  OpenParts open;
  for (std::size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    const char next = i + 1 < statement.size() ? statement[i + 1] : '\0';
    if (open.string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        open.string = false;
      }
    } else if (c == '/' && next == '*') {
      ++open.comments;
      ++i;
    } else if (open.comments > 0) {
      if (c == '*' && next == '/') {
        --open.comments;
        ++i;
      }
    } else if (c == '"') {
      open.string = true;
    } else if (c == '\\') {
      ++i;
    } else if (c == '(' || c == '[' || c == '{') {
      ++open.brackets;
    } else if (c == ')' || c == ']' || c == '}') {
      open.brackets = std::max(open.brackets - 1, 0);
    }
  }
  return open;
}

// What is left open at the end of the last statement, or nothing.
std::optional<std::string> left_open(const Statement& last) {
  if (last.terminator != '\0') return std::nullopt;
  const OpenParts open = open_parts(last.text);
  if (open.string) return "a string is not closed";
  if (open.comments > 0) return "a comment is not closed";
  if (open.brackets > 0) return "a bracket is not closed";
  return std::nullopt;
}

}  // namespace

Worksheet read_worksheet(std::string_view text) {
  std::vector<StandaloneComment> comments;
  const std::vector<Statement> statements = split_statements(text, 1, &comments);
  Worksheet sheet;
  std::size_t next_comment = 0;
  bool any_text = false;
  const auto text_up_to = [&](std::size_t statement, std::vector<ReportText>& into) {
    for (; next_comment < comments.size() && comments[next_comment].statements_before <= statement;
         ++next_comment) {
      const StandaloneComment& comment = comments[next_comment];
      std::string markdown = comment_markdown(with_lf(comment.text), comment.column);
      if (is_blank(markdown)) continue;
      if (!any_text && comment.statements_before == 0) {
        if (std::optional<FrontMatter> front = front_matter_of(markdown)) {
          sheet.front_matter = std::move(*front);
          any_text = true;
          continue;
        }
      }
      any_text = true;
      into.push_back(ReportText{std::move(markdown), comment.line});
    }
  };
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Statement& statement = statements[i];
    if (i + 1 == statements.size()) {
      if (const std::optional<std::string> what = left_open(statement)) {
        sheet.never_ends =
            "Line " + std::to_string(statement.line) + ": the statement never ends: " + *what + ".";
        sheet.never_ends_line = statement.line;
        break;
      }
    }
    Command command{with_lf(statement.text), statement.line, statement.terminator == '$', {}};
    text_up_to(i, command.text_before);
    sheet.commands.push_back(std::move(command));
  }
  text_up_to(statements.size(), sheet.closing_text);
  return sheet;
}

std::optional<std::size_t> text_before_calculation(const Worksheet& sheet, std::size_t line) {
  const auto holds = [line](const std::vector<ReportText>& pieces) {
    return std::any_of(pieces.begin(), pieces.end(), [line](const ReportText& piece) {
      const auto lines = std::count(piece.markdown.begin(), piece.markdown.end(), '\n');
      return line >= piece.line && line <= piece.line + static_cast<std::size_t>(lines);
    });
  };
  for (std::size_t i = 0; i < sheet.commands.size(); ++i) {
    if (holds(sheet.commands[i].text_before)) return i + 1;
  }
  if (holds(sheet.closing_text)) return sheet.commands.size() + 1;
  return std::nullopt;
}

std::optional<ReadingMode> reading_mode_for(const std::filesystem::path& path) {
  const std::string extension = ascii_lower(path.extension().string());
  if (extension == ".mac" || extension == ".max" || extension == ".dem") {
    return ReadingMode::Worksheet;
  }
  return std::nullopt;
}

}  // namespace orvik
