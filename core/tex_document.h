// Turning the block stream that Maxima wrote (blocks.txt) into the LaTeX report: a preamble with a
// boxed banner, then one "Calculation n" section per block with the command in a listing and the
// result as display mathematics (a definition as a listing, a string as text) or the block's
// picture; a calculation's paragraphs of text go before its section. Long lists are set in rows of
// ten elements, sums and products break at their operators, long numbers between digits, and what
// cannot break is scaled down to the line. Each calculation writes "Orvik: calculation n" into
// pdflatex's log, so that `read_latex_log` can name it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/block_stream.h"
#include "core/expected.h"

namespace orvik {

enum class Paper { letter, a4 };

// The choices that shape the report. The defaults give the usual document.
struct DocumentOptions {
  std::string font_size = "10pt";  // "10pt", "11pt" or "12pt"
  double img_scale = 0.5;          // a picture's width, as a part of the text width
  Paper paper = Paper::letter;
  std::string title;  // the banner's text; empty for "Maxima LaTeX-PDF Generation"
  // What a command printed goes before its result, and a failed command's message where its
  // result would be.
  bool show_messages = false;
  // Paragraphs of the report's own text after the last calculation.
  std::vector<std::string> closing_text;
};

// Reads the block stream in `blocks_path` (marked with `token`, for `commands`), writes the LaTeX
// document to `tex_path` (replaced whole, or left as it was), and gives the blocks it read; or why
// not, when a file cannot be read or written or the stream is not valid UTF-8.
Expected<std::vector<Block>> finaliser_tex(const std::filesystem::path& blocks_path,
                                           const std::filesystem::path& tex_path,
                                           std::string_view token,
                                           const std::vector<Command>& commands,
                                           const DocumentOptions& options);

// The LaTeX document for the blocks of a block stream; `finaliser_tex` without the file.
std::string assemble_document(const std::vector<Block>& blocks, const DocumentOptions& options);

// The document written piece by piece in the order of its text, so that TeX can read it while the
// block stream still grows: head(), then block() for each block in order, then end(). Joined,
// the pieces are `assemble_document`'s text. Throws std::invalid_argument for a scale that is not
// a finite number.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(DocumentOptions options);
  // The preamble and the banner.
  std::string head() const;
  // The text of one calculation (with its paragraphs before it).
  std::string block(const Block& block);
  // The closing paragraphs and the document's end.
  std::string end();

 private:
  std::string lines(const std::vector<std::string>& body);

  DocumentOptions options_;
  std::string scale_;
  bool any_line_ = false;  // lines after the head are joined by line ends
};

// `value` as the shortest decimal that reads back as the same double, with at least one digit
// after the point ("0.5", "1.0"). Throws std::invalid_argument for infinities and NaN.
std::string shortest_decimal(double value);

}  // namespace orvik
