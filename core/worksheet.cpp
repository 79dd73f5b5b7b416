#include "core/worksheet.h"

#include <algorithm>
#include <cctype>

#include "core/unicode_text.h"

namespace orvik {
namespace {

// The paragraphs of a comment's text: runs of lines that are not blank, each line trimmed.
std::vector<std::string> paragraphs_of(std::string_view comment) {
  std::vector<std::string> paragraphs;
  std::string paragraph;
  const auto close = [&] {
    if (!paragraph.empty()) paragraphs.push_back(std::move(paragraph));
    paragraph.clear();
  };
  for (std::string_view line : split_lines(comment)) {
    if (is_blank(line)) {
      close();
      continue;
    }
    if (!paragraph.empty()) paragraph += '\n';
    paragraph += trim(line);
  }
  close();
  return paragraphs;
}

// `text` with its line ends (CR LF, CR) as LF.
std::string with_lf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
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
  const auto text_up_to = [&](std::size_t statement, std::vector<std::string>& into) {
    for (; next_comment < comments.size() && comments[next_comment].statements_before <= statement;
         ++next_comment) {
      for (std::string& paragraph : paragraphs_of(comments[next_comment].text)) {
        into.push_back(std::move(paragraph));
      }
    }
  };
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Statement& statement = statements[i];
    if (i + 1 == statements.size()) {
      if (const std::optional<std::string> what = left_open(statement)) {
        sheet.never_ends =
            "Line " + std::to_string(statement.line) + ": the statement never ends: " + *what + ".";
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

std::optional<ReadingMode> reading_mode_for(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mac" || extension == ".max" || extension == ".dem") {
    return ReadingMode::Worksheet;
  }
  return std::nullopt;
}

}  // namespace orvik
