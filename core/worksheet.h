// Reading the editor's text as a Maxima worksheet, the way Maxima reads a batch file: statements
// end at ";" or "$" and may span lines, and the comments that stand alone between them are the
// report's own text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"

namespace orvik {

// How the editor's text becomes commands: one command per line, or a Maxima worksheet.
enum class ReadingMode { Lines, Worksheet };

struct Worksheet {
  // One command per statement, with its own line breaks, without its terminator; a "$" statement
  // is quiet. The text of the comments before a statement stands in its `text_before`.
  std::vector<Command> commands;
  // The text of the comments after the last statement.
  std::vector<ReportText> closing_text;
  // The title block from a first comment of "title:", "author:" and "date:" lines.
  FrontMatter front_matter;
  // Why the text ends inside a statement, naming its line ("Line 4: the statement never ends: a
  // string is not closed."); empty when every statement ends.
  std::string never_ends;
  std::size_t never_ends_line = 0;  // the line where that statement starts, from 1
};

// The worksheet that `text` holds. Each comment that stands alone between statements is a piece of
// Markdown text, one line for each of its lines: a "*" column under the "*" of its "/*" (Maxima's
// demo style) and the stars of "/**" and "**/" go, and so does the indent its lines share. A
// comment that holds nothing, or only a banner of "*", "-" and "=", is no text; a first comment
// before any statement of nothing but "title:", "author:" and "date:" lines is the front matter.
Worksheet read_worksheet(std::string_view text);

// The calculation (from 1) that the report's text on editor line `line` stands before, or the
// number of commands + 1 for the text after the last one; nothing when the line holds no text.
std::optional<std::size_t> text_before_calculation(const Worksheet& sheet, std::size_t line);

// The mode a file with this name is read in: a worksheet for Maxima's batch, worksheet and demo
// files (".mac", ".max", ".dem", in any case); nothing for other names, which keep the mode.
std::optional<ReadingMode> reading_mode_for(const std::filesystem::path& path);

}  // namespace orvik
