#include "core/tex_document.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

constexpr std::string_view kPreamble[] = {
    "\\documentclass[FONTSIZE]{article}",
    "\\usepackage[utf8]{inputenc}",
    "\\usepackage[T1]{fontenc}",
    "\\usepackage{amsmath,amsfonts,amssymb,mathtools}",
    "\\usepackage{graphicx}",
    "\\usepackage[left=1.5cm, right=1.5cm, top=1.5cm, bottom=2cm]{geometry}",
    "\\usepackage[english]{babel}",
    "\\usepackage{fancyhdr}",
    "\\usepackage{lastpage}",
    "\\usepackage[useregional]{datetime2}",
    "\\usepackage{listings}",
    "\\usepackage{xcolor}",
    "",
    "% Configuration for commands (with automatic line wrapping)",
    "\\lstdefinestyle{commandstyle}{",
    "    basicstyle=\\ttfamily\\small,",
    "    breaklines=true,",
    "    breakatwhitespace=false,",
    "    columns=flexible,",
    "    keepspaces=true,",
    "    showstringspaces=false,",
    "    frame=none,",
    "    xleftmargin=0pt,",
    "    xrightmargin=0pt",
    "}",
    "",
    "% Configuration to allow line breaks in mathematical formulas",
    "\\allowdisplaybreaks",
    "",
    "\\pagestyle{fancy}",
    "\\lhead{} \\chead{} \\rhead{}",
    "\\cfoot{ }",
    "\\rfoot{page \\thepage}",
    "\\lfoot{Generated on \\DTMnow}",
    "\\renewcommand{\\headrulewidth}{0.0pt}",
    "\\renewcommand{\\footrulewidth}{0.5pt}",
    "\\title{Maxima Results to LaTeX/PDF (Orvik)}",
    "\\author{Generated automatically}",
    "\\begin{document}",
    "\\noindent\\fbox{\\begin{minipage}{\\textwidth}\\centering\\LARGE\\scshape Maxima LaTeX-PDF "
    "Generation\\end{minipage}}",
};

// A display longer than this is split into rows when it is a list.
constexpr std::size_t kLongResult = 120;
constexpr std::size_t kPiecesPerRow = 10;

std::string remove_all(std::string text, std::string_view part) {
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos)) {
    text.erase(pos, part.size());
  }
  return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view chars) {
  while (!text.empty() && contains(chars, text.substr(text.size() - 1))) text.remove_suffix(1);
  return text;
}

std::string_view strip_both(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

void append_display(std::vector<std::string>& body, std::string_view math) {
  body.emplace_back("\\begin{flushleft}");
  body.push_back("$\\displaystyle " + std::string(math) + "$");
  body.emplace_back("\\end{flushleft}");
}

// A long list, written as aligned rows of ten items when it needs more than one row.
void append_long_list(std::vector<std::string>& body, std::string content) {
  content = remove_all(remove_all(std::move(content), "\\left"), "\\right");

  std::vector<std::string> rows;
  std::string row;
  std::size_t piece_number = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = content.find(',', start);
    const std::string_view piece =
        std::string_view(content).substr(start, comma == std::string::npos ? comma : comma - start);
    if (piece_number > 0 && piece_number % kPiecesPerRow == 0) {
      rows.emplace_back(trim(row));
      row.clear();
    }
    row.append(piece);
    row += ',';
    ++piece_number;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  rows.emplace_back(trim(strip_trailing(row, ",")));

  if (rows.size() == 1) {
    append_display(body, content);
    return;
  }
  body.emplace_back("\\begin{flushleft}");
  body.emplace_back("$\\displaystyle \\begin{aligned}");
  for (const std::string& r : rows) body.push_back("&" + r + " \\\\");
  body.back() = std::string(strip_trailing(body.back(), " \\"));
  body.emplace_back("\\end{aligned}$");
  body.emplace_back("\\end{flushleft}");
}

// The command's section lines: its caption and the command in a listing.
void append_command_listing(std::vector<std::string>& body, std::string_view command) {
  body.emplace_back("\\textbf{Command :}");
  body.emplace_back("\\begin{lstlisting}[style=commandstyle]");
  body.emplace_back(command);
  body.emplace_back("\\end{lstlisting}");
  body.emplace_back("\\medskip");
}

// A picture of the working folder, `scale` (a decimal) of the text width wide.
void append_picture(std::vector<std::string>& body, std::string_view picture,
                    const std::string& scale) {
  body.push_back("\\begin{center}\\includegraphics[width=" + scale + "\\textwidth]{" +
                 std::string(picture) + "}\\end{center}");
}

// The result's lines as Maxima wrote them (the TeX form from "$$" to "$$"), as display mathematics.
void render_result(std::vector<std::string>& body, const std::vector<std::string_view>& buffer) {
  std::string joined;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (i > 0) joined += ' ';
    joined.append(buffer[i]);
  }
  body.emplace_back("\\textbf{Result :}");

  const std::string_view view = joined;
  const bool long_display = count_code_points(view) > kLongResult && view.size() >= 4 &&
                            view.starts_with("$$") && view.ends_with("$$");
  if (!long_display) {
    append_display(body, strip_both(view, '$'));
    return;
  }
  const std::string_view content = trim(view.substr(2, view.size() - 4));
  if (contains(content, "\\left[") && contains(content, "\\right]")) {
    append_long_list(body, std::string(content));
  } else {
    append_display(body, content);
  }
}

// Lines of Maxima's own text in a listing; a line that would end the listing is broken up.
void append_verbatim(std::vector<std::string>& body, std::string_view style,
                     const std::vector<std::string>& lines) {
  body.push_back("\\begin{lstlisting}[" + std::string(style) + "]");
  for (const std::string& line : lines) {
    std::string safe = line;
    for (std::size_t at = safe.find("\\end{lstlisting}"); at != std::string::npos;
         at = safe.find("\\end{lstlisting}", at + 1)) {
      safe.insert(at + 4, " ");
    }
    body.push_back(std::move(safe));
  }
  body.emplace_back("\\end{lstlisting}");
}

// What a command printed, in a small typewriter block before its result.
void append_messages(std::vector<std::string>& body, const std::vector<std::string>& printed) {
  append_verbatim(body, "style=commandstyle, basicstyle=\\ttfamily\\footnotesize", printed);
}

// A failed command's message, framed where its result would be.
void append_failure(std::vector<std::string>& body, const std::vector<std::string>& message) {
  append_verbatim(
      body, "style=commandstyle, frame=single",
      message.empty() ? std::vector<std::string>{"Maxima reported an error."} : message);
}

}  // namespace

std::string shortest_decimal(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("the image scale is not a finite number");
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) throw std::invalid_argument("the image scale cannot be written");
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string assemble_document(const std::vector<Block>& blocks, const DocumentOptions& options) {
  const std::string scale = shortest_decimal(options.img_width);

  std::vector<std::string> body;
  for (const Block& block : blocks) {
    body.push_back("\\subsection*{Calculation " + std::to_string(block.number) + "}");
    append_command_listing(body, block.command);
    if (options.show_messages && !block.printed.empty()) append_messages(body, block.printed);
    if (options.show_messages && block.failure != Block::Failure::None) {
      append_failure(body, block.message);
    }
    if (!block.result.empty()) {
      render_result(body, std::vector<std::string_view>(block.result.begin(), block.result.end()));
    }
    for (const std::string& picture : block.pictures) append_picture(body, picture, scale);
  }

  std::string document;
  for (std::string_view line : kPreamble) {
    if (line.starts_with("\\documentclass")) {
      document += "\\documentclass[";
      document += options.font_size;
      document += "]{article}";
    } else {
      document += line;
    }
    document += '\n';
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i > 0) document += '\n';
    document += body[i];
  }
  document += "\\end{document}";
  return document;
}

std::optional<std::vector<Block>> finaliser_tex(const std::filesystem::path& tmp_tex,
                                                std::string_view token,
                                                const std::vector<Command>& commands,
                                                const DocumentOptions& options,
                                                std::string& error) {
  error.clear();
  std::error_code ec;
  if (!std::filesystem::exists(tmp_tex, ec)) return std::nullopt;

  const std::optional<std::string> stream = read_whole_file(tmp_tex, error);
  if (!stream) return std::nullopt;
  if (!is_valid_utf8(*stream)) {
    error = tmp_tex.string() + " is not valid UTF-8 text";
    return std::nullopt;
  }
  std::vector<Block> blocks = read_blocks(*stream, token, commands);
  if (!write_file_replacing(tmp_tex, assemble_document(blocks, options), error)) {
    return std::nullopt;
  }
  return blocks;
}

}  // namespace orvik
