// Reading the editor's text into commands and statements, and writing the Maxima batch script
// whose run prints the block stream into out.tex.
//
// Maxima reads each statement itself, as text, at the moment it evaluates it: a statement that
// cannot be read fails alone, and a setting that changes reading (ibase) holds for the statements
// after it. A Lisp helper at the head of the script (core/maxima/) evaluates each statement as
// Maxima's own prompt does (input and output labels from 1, `%` as the previous result, an error
// leaving `%` alone), writes the markers of the block stream with a token of this run, and makes
// any question Maxima would ask an error instead of a prompt that waits for an answer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/markdown.h"

namespace orvik {

// One command of the report with the editor line (from 1) it was read from.
struct Command {
  std::string text;
  std::size_t line = 0;
  bool quiet = false;  // evaluated and listed, but its result is not shown (a "$" statement)
  // The report's text (one piece per comment) that stands before this command's calculation.
  std::vector<ReportText> text_before{};
  friend bool operator==(const Command&, const Command&) = default;
};

// One statement as Maxima reads it: its text without the terminator, the terminator (';', '$',
// '\n' for a line of Maxima's reader such as ":lisp FORM", or '\0' for text that runs to the
// end), and the line (counted from `first_line`) it starts on.
struct Statement {
  std::string text;
  char terminator = '\0';
  std::size_t line = 0;
  // The text ended inside a string or a comment.
  bool unclosed = false;
  friend bool operator==(const Statement&, const Statement&) = default;
};

// A comment that stands alone between statements, on lines of its own.
struct StandaloneComment {
  std::string text;  // what stands between its "/*" and "*/"
  std::size_t line = 0;
  std::size_t statements_before = 0;
  std::size_t column = 0;  // of its "/*" on its line, in bytes from 0
  friend bool operator==(const StandaloneComment&, const StandaloneComment&) = default;
};

// The statements of `text` in order, split at ';' and '$' outside strings (with '\' escapes) and
// outside `/* */` comments (which nest). A statement of nothing but blanks and comments is left
// out; its terminator then ends nothing. A line whose first character other than blanks is a
// ":" where a statement would begin is one statement to its end, as Maxima's reader takes
// ":lisp FORM" lines. Line ends are LF, CR LF or CR. With `comments`, the
// comments that stand alone between statements are added to it.
std::vector<Statement> split_statements(std::string_view text, std::size_t first_line = 1,
                                        std::vector<StandaloneComment>* comments = nullptr);

// True when the editor line is a comment line: it begins with "*", or with "%" followed by white
// space, another "%", or nothing. "%pi", "%e^x", "%;" and "%th(2)" are commands.
bool is_comment_line(std::string_view line);

// The commands of `texte`, one per line that is neither blank nor a comment line, trimmed and
// without the run of ";" at its end, each with its line number. Lines are counted as the editor
// numbers them, at LF, CR LF and CR only; the other Unicode line boundaries (split_lines') end a
// command too, but never inside a string or a comment. A string left open at a line's end goes on
// to the line where it closes, and the command with it (its line ends as LF); a string that never
// closes leaves its line alone. May be empty. A line of nothing but `/* */` comments is no command:
// its comments' text is report text before the next command, or, after the last one, goes into
// `closing_text` when that is given.
std::vector<Command> lire_commandes_depuis_texte(std::string_view texte,
                                                 std::vector<ReportText>* closing_text = nullptr);

// The pixel size and font size (in points) of a picture that is `img_scale` of the text width
// wide (about 18.6 cm): at least 200 dots per inch on the page and never less than 640 x 480,
// with the font grown with the picture so that labels keep their size relative to it.
struct PictureSize {
  int width = 0;
  int height = 0;
  int font = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
PictureSize picture_size(double img_scale);

// The script for `cmds` (not empty) that makes Maxima write the block stream to `tex_path`, with
// marker lines carrying `token`: Lisp forms, the helper's (core/maxima/) and then one a line to
// begin, one per command and one to finish, that Maxima reads and evaluates one at a time (so that
// an `ibase` a command sets applies to the reading of the next statement) without echoing them,
// when started with `script_options`. Every call of a plotting function (plot2d, plot3d,
// contour_plot, implicit_plot, julia, mandelbrot, draw, draw2d, draw3d and their "wx" forms) that
// the user has not sent elsewhere draws a PNG of `picture_size(img_scale)` into `tmpdir` (an
// absolute path): "plot_<n>.png" for the first picture of command n, "plot_<n>_<k>.png" for its
// k-th call. Writes nothing.
std::string generer_script_maxima(const std::vector<Command>& cmds,
                                  const std::filesystem::path& tex_path,
                                  const std::filesystem::path& tmpdir, std::string_view token,
                                  double img_scale = 0.5);

// A Maxima started ahead of its run: the script it reads first sets up the helper and the head
// (generer_script_maxima's), then waits for one line through the named pipe `pipe` (a name in its
// working folder); when the line is `script`, it reads that script, else it ends. Its standard
// input stays the null device.
std::string maxima_ready_script(std::string_view pipe, std::string_view script);

// generer_script_maxima's script for a Maxima that has read `maxima_ready_script`: the same,
// without the helper.
std::string script_for_ready_maxima(const std::vector<Command>& cmds,
                                    const std::filesystem::path& tex_path,
                                    const std::filesystem::path& tmpdir, std::string_view token,
                                    double img_scale = 0.5);

// The Maxima options that run the script that `generer_script_maxima` wrote to the file `name`,
// relative to Maxima's working folder, and end Maxima when it is done.
std::vector<std::string> script_options(std::string_view name);

// `text` made safe inside a Maxima (or Lisp) string literal: "\" becomes "\\", '"' becomes '\"'.
std::string escape_maxima_string(std::string_view text);

// `path` with every backslash replaced by "/" where the backslash separates folders (Windows);
// elsewhere a backslash is part of a file name and stays.
std::string forward_slash_path(const std::filesystem::path& path);

}  // namespace orvik
