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
  // is quiet. The paragraphs of the comments before a statement stand in its `text_before`.
  std::vector<Command> commands;
  // The paragraphs of the comments after the last statement.
  std::vector<std::string> closing_text;
  // Why the text ends inside a statement, naming its line ("Line 4: the statement never ends: a
  // string is not closed."); empty when every statement ends.
  std::string never_ends;
};

// The worksheet that `text` holds. A comment's text is split into paragraphs at its blank lines;
// each paragraph's lines are trimmed and kept, and one that holds nothing is dropped.
Worksheet read_worksheet(std::string_view text);

// The mode a file with this name is read in: a worksheet for Maxima's batch, worksheet and demo
// files (".mac", ".max", ".dem", in any case); nothing for other names, which keep the mode.
std::optional<ReadingMode> reading_mode_for(const std::filesystem::path& path);

}  // namespace orvik
