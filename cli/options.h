// orvik-batch's options: the --help text (kept here only; the man page is checked against the
// program's output), and the reading of the command line into Options or a named usage mistake.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/tex_document.h"
#include "core/worksheet.h"

namespace orvik::batch {

struct Options {
  std::string input;                            // "-" for standard input; the first of `inputs`
  std::optional<std::filesystem::path> output;  // the report of `input`
  // Every INPUT in the order given, and the report each makes (beside it, in --output-dir, or -o).
  std::vector<std::string> inputs;
  std::vector<std::filesystem::path> outputs;
  std::optional<std::filesystem::path> output_dir;
  int jobs = 1;                      // reports made at once (-j; by default one per processor)
  bool keep_working_folder = false;  // the run's working folder stays, and is named
  std::string font_size = "10pt";
  double scale = 0.5;
  std::optional<std::filesystem::path> export_to;
  std::optional<std::chrono::milliseconds> timeout;
  bool quiet = false;
  bool show_messages = false;  // Maxima's messages in the report
  bool html = false;           // the report as a web page, made without LaTeX
  Paper paper = Paper::letter;
  std::string title;  // the banner's text; empty for the usual one
  // --worksheet or --lines; nothing for the reading guessed from each INPUT's text.
  std::optional<ReadingMode> reading_mode;
  bool help = false;
  bool version = false;
};

// The exact text that --help prints.
QString help_text();

// Reads `arguments` (the program's name first, as main() gets them). A usage mistake gives
// nothing with `error` naming it ("bad scale '0.25': choose 0.1 to 1.0 in steps of 0.1").
std::optional<Options> parse_options(const QStringList& arguments, QString& error);

}  // namespace orvik::batch
