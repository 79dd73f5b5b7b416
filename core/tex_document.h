// Turning the block stream that Maxima wrote (blocks.txt) into the LaTeX report: a preamble with a
// boxed banner, then one "Calculation n" section per block with the command in a listing and the
// result as display mathematics (a definition as a listing, a string as text) or the block's
// picture; a calculation's text (Markdown) goes before its section, and its headings are sections
// that the calculations after them belong to in the PDF's outline. Long lists are set in rows of
// ten elements, sums and products break at their operators, long numbers between digits, and what
// cannot break is scaled down to the line. Each calculation writes "Orvik: calculation n" into
// pdflatex's log (with the run's mark: "Orvik <mark>: calculation n"), so that `read_latex_log`
// can name it. No line is longer than pdflatex's buffer holds (short_tex_lines).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/block_stream.h"
#include "core/expected.h"
#include "core/markdown.h"

namespace orvik {

enum class Paper { letter, a4 };

// The choices that shape the report. The defaults give the usual document.
struct DocumentOptions {
  std::string font_size = "10pt";  // "10pt", "11pt" or "12pt"
  double img_scale = 0.5;          // a picture's width, as a part of the text width
  Paper paper = Paper::letter;
  std::string title;  // the banner's text; empty for the front matter's, or else
                      // "Maxima LaTeX-PDF Generation"
  // What a command's printing calls wrote goes before its result in any case; with
  // `show_messages`, all it printed does (Maxima's own messages too), and a failed command's
  // message is shown whole, as Maxima wrote it.
  bool show_messages = false;
  // The report's own text after the last calculation.
  std::vector<ReportText> closing_text;
  // The worksheet's title block: its title for the banner when `title` is empty, its author and
  // date under the banner.
  FrontMatter front_matter;
  // The name of the file the commands came from, the PDF's subject; empty for none.
  std::string source_name;
  // The commands' file beside the document (as TeX opens it), embedded in the PDF under
  // attachment_name(source_name); empty to embed nothing.
  std::string source_file;
  // The version of the Maxima that ran the commands ("5.46.0"), named in the PDF's information
  // beside this program's; empty when unknown.
  std::string maxima_version;
  // The maths spans of the text (by number) that LaTeX rejected, to be shown as typed.
  std::set<int> text_maths_as_code;
  // The calculations (by number) whose results LaTeX rejected, to be shown in Maxima's one-line
  // form.
  std::set<std::size_t> results_in_one_line;
  // The run's own mark in the log's marks (letters and digits), which the text of the report
  // cannot know; empty for none.
  std::string log_mark;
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
  // The text of one calculation (with its text before it).
  std::string block(const Block& block);
  // The closing text and the document's end.
  std::string end();

 private:
  std::string lines(const std::vector<std::string>& body);

  DocumentOptions options_;
  std::string scale_;
  TextState text_;         // numbers the maths spans and headings, and knows the outline's level
  bool any_line_ = false;  // lines after the head are joined by line ends
};

// The name under which the PDF holds its commands: the input's name with ".mac" for its extension
// ("week 3.wxmx" gives "week 3.mac"), or "commands.mac" for text with no file.
std::string attachment_name(std::string_view source_name);

// `value` as the shortest decimal that reads back as the same double, with at least one digit
// after the point ("0.5", "1.0"). Throws std::invalid_argument for infinities and NaN.
std::string shortest_decimal(double value);

}  // namespace orvik
