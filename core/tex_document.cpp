#include "core/tex_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/tex_text.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

constexpr std::string_view kPreamble[] = {
    "\\documentclass[FONTSIZE]{article}",
    "\\usepackage[utf8]{inputenc}",
    "% T1, with Cyrillic (T2A) and Greek (LGR) where they are installed",
    "\\def\\orvikencodings{T1}",
    "\\IfFileExists{t2aenc.def}{\\edef\\orvikencodings{T2A,\\orvikencodings}}{}",
    "\\IfFileExists{lgrenc.def}{\\edef\\orvikencodings{LGR,\\orvikencodings}}{}",
    "\\edef\\orvikfontenc{\\noexpand\\usepackage[\\orvikencodings]{fontenc}}\\orvikfontenc",
    "\\usepackage{amsmath,amsfonts,amssymb,mathtools}",
    "\\usepackage{graphicx}",
    "\\usepackage[left=1.5cm, right=1.5cm, top=1.5cm, bottom=2cm]{geometry}",
    "\\usepackage[english]{babel}",
    "\\usepackage{fancyhdr}",
    "\\usepackage{lastpage}",
    "\\usepackage{listings}",
    "\\usepackage{upquote}",
    "\\usepackage{xcolor}",
    "\\usepackage{needspace}",
    "% The PDF's information, and links without boxes; hyperref leaves LaTeX's sections alone and "
    "the",
    "% outline is written with pdfTeX's primitives (either way would cost a millisecond a "
    "calculation)",
    "\\usepackage[hidelinks,bookmarks=false,implicit=false]{hyperref}",
    "",
    "% Configuration for commands (with automatic line wrapping)",
    "\\lstdefinestyle{commandstyle}{",
    "    basicstyle=\\ttfamily\\small,",
    "    breaklines=true,",
    "    breakatwhitespace=false,",
    "    columns=flexible,",
    "    keepspaces=true,",
    "    showstringspaces=false,",
    "    upquote=true,",
    "    frame=none,",
    "    xleftmargin=0pt,",
    "    xrightmargin=0pt",
    "}",
    "% (set once here: keys given to each listing cost TeX a few milliseconds apiece)",
    "\\lstset{style=commandstyle}",
    "",
    "% Configuration to allow line breaks in mathematical formulas",
    "\\allowdisplaybreaks",
    "",
    "% What cannot break across lines is scaled down to the line's width",
    "\\setcounter{MaxMatrixCols}{1000}",
    "\\newsavebox{\\orvikbox}",
    "\\newcommand{\\orvikscalebox}[1]{\\ifdim\\wd\\orvikbox>#1"
    "\\resizebox{#1}{!}{\\usebox{\\orvikbox}}\\else\\usebox{\\orvikbox}\\fi}",
    "% (a part of a line leaves room for what follows it up to the next place to break)",
    "\\newcommand{\\orvikfit}[1]{\\sbox{\\orvikbox}{$\\displaystyle #1$}"
    "\\orvikscalebox{\\dimexpr\\linewidth-2em\\relax}}",
    "\\newenvironment{orvikfitbox}{\\begin{lrbox}{\\orvikbox}}"
    "{\\end{lrbox}\\orvikscalebox{\\linewidth}}",
    "",
    "% The log's marks carry the run's own mark (\\orvikmark, set below), which no text of the",
    "% report can know",
    "\\newcommand{\\orviklog}[1]{\\typeout{Orvik\\orvikmark: #1}}",
    "% A character the fonts lack shows its code, and the log names it",
    "\\newcommand{\\orvikmissing}[1]{\\orviklog{missing character U+#1}"
    "\\fbox{\\ttfamily\\scriptsize U+#1}}",
    "\\newcommand{\\orvikcyrillicfont}[2]{{\\fontencoding{T2A}\\selectfont #1}}",
    "\\newcommand{\\orvikcyrillicmissing}[2]{\\orvikmissing{#2}}",
    "\\IfFileExists{t2aenc.def}{\\let\\orvikcyrillic\\orvikcyrillicfont}"
    "{\\let\\orvikcyrillic\\orvikcyrillicmissing}",
    "\\newcommand{\\orvikgreekfont}[2]{{\\fontencoding{LGR}\\selectfont #1}}",
    "\\IfFileExists{lgrenc.def}{\\let\\orvikgreek\\orvikgreekfont}"
    "{\\let\\orvikgreek\\orvikcyrillicmissing}",
    "% A letter of a Greek word is set in the Greek font too; alone, or with no Greek font, it is",
    "% the math letter",
    "\\newcommand{\\orvikgreekmath}[2]{\\ensuremath{#2}}",
    "\\IfFileExists{lgrenc.def}{\\let\\orvikgreekletter\\orvikgreekfont}"
    "{\\let\\orvikgreekletter\\orvikgreekmath}",
    "",
    "% Each calculation is marked in the log, and its heading starts a page with room for its",
    "% first lines or its picture",
    "\\newlength{\\orvikneed}",
    "\\newcommand{\\orvikcalculation}[1]{\\orviklog{calculation #1}"
    "\\needspace{10\\baselineskip}\\orvikdestination{#1}}",
    "\\newcommand{\\orvikpicturecalculation}[3]{\\orviklog{calculation #1}"
    "\\settoheight{\\orvikneed}{\\includegraphics[width=#2\\textwidth]{#3}}"
    "\\needspace{\\dimexpr\\orvikneed+8\\baselineskip\\relax}\\orvikdestination{#1}}",
    "% The places the outline goes to: each calculation, and each heading of the text",
    "\\newcommand{\\orvikdestination}[1]{\\pdfdest name{orvik.calculation.#1} xyz\\relax}",
    "\\newcommand{\\orvikanchor}[1]{\\smash{\\raisebox{\\baselineskip}{\\pdfdest name{#1} xyz}}}",
    "",
    "% What stands above this line can be precompiled; the run's mark and the date are set at each",
    "% run",
    "\\csname endofdump\\endcsname",
    "\\def\\orvikmark{}",
    "\\usepackage[useregional]{datetime2}",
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
};

constexpr std::string_view kBanner = "Maxima LaTeX-PDF Generation";

// A display longer than this is split into rows when it is a list.
constexpr std::size_t kLongResult = 120;
constexpr std::size_t kPiecesPerRow = 10;
// A group of a long display with more characters than this may be wider than the line.
constexpr std::size_t kWideGroup = 80;
// Numbers with at least this many digits may break between any two of them.
constexpr std::size_t kLongNumber = 30;
// Text without blanks longer than this may break between any two characters.
constexpr std::size_t kLongWord = 40;
// At most this many characters of a result's one-line form are shown.
constexpr std::size_t kOneLineShown = 20000;
constexpr std::size_t kOneLineWidth = 100;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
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

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// --- Maxima's TeX forms as a sequence of items ----------------------------------------------

enum class Item { group, left_right, environment, control_word, control_symbol, character };

// The end of the control sequence at `i` (a backslash).
std::size_t control_end(std::string_view math, std::size_t i) {
  std::size_t end = i + 1;
  while (end < math.size() && is_letter(math[end])) ++end;
  return end == i + 1 ? std::min(i + 2, math.size()) : end;
}

// The end of the delimiter after `\left` or `\right` ending at `i`.
std::size_t delimiter_end(std::string_view math, std::size_t i) {
  while (i < math.size() && math[i] == ' ') ++i;
  if (i >= math.size()) return i;
  return math[i] == '\\' ? control_end(math, i) : i + 1;
}

// The kind and end of the item that starts at `i`: a brace group, a `\left`...`\right` pair, a
// `\begin`...`\end` pair, a control sequence or one byte. An item left open ends with the text.
std::pair<Item, std::size_t> item_at(std::string_view math, std::size_t i) {
  const char c = math[i];
  if (c == '{') {
    int depth = 0;
    for (std::size_t k = i; k < math.size(); ++k) {
      if (math[k] == '\\') {
        k = control_end(math, k) - 1;
      } else if (math[k] == '{') {
        ++depth;
      } else if (math[k] == '}' && --depth == 0) {
        return {Item::group, k + 1};
      }
    }
    return {Item::group, math.size()};
  }
  if (c != '\\') return {Item::character, i + 1};
  const std::size_t end = control_end(math, i);
  const std::string_view name = math.substr(i, end - i);
  const bool pair = name == "\\left" || name == "\\begin";
  if (!pair) return {end - i == 2 ? Item::control_symbol : Item::control_word, end};
  const std::string_view close = name == "\\left" ? "\\right" : "\\end";
  int depth = 0;
  for (std::size_t k = i; k < math.size();) {
    if (math[k] != '\\') {
      ++k;
      continue;
    }
    const std::size_t e = control_end(math, k);
    const std::string_view word = math.substr(k, e - k);
    if (word == name) ++depth;
    if (word == close && --depth == 0) {
      const std::size_t after = name == "\\left" ? delimiter_end(math, e) : item_at(math, e).second;
      return {name == "\\left" ? Item::left_right : Item::environment, after};
    }
    k = e;
  }
  return {Item::group, math.size()};
}

// `math` cut at its commas outside every group, pair and bracket.
std::vector<std::string_view> split_top_level(std::string_view math) {
  std::vector<std::string_view> pieces;
  int brackets = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < math.size();) {
    const auto [kind, end] = item_at(math, i);
    if (kind == Item::character) {
      const char c = math[i];
      if (c == '(' || c == '[') ++brackets;
      if (c == ')' || c == ']') --brackets;
      if (c == ',' && brackets == 0) {
        pieces.push_back(math.substr(start, i - start));
        start = i + 1;
      }
    }
    i = end;
  }
  pieces.push_back(math.substr(start));
  return pieces;
}

// Maxima's matrix form for plain TeX and LaTeX reduced to LaTeX's.
std::string latex_matrices(std::string math) {
  math = replace_all(std::move(math),
                     "\\ifx\\endpmatrix\\undefined\\pmatrix{\\else\\begin{pmatrix}\\fi",
                     "\\begin{pmatrix}");
  return replace_all(std::move(math), "\\ifx\\endpmatrix\\undefined}\\else\\end{pmatrix}\\fi",
                     "\\end{pmatrix}");
}

// Where a display may break besides TeX's own places (after relations and binary operators).
enum class Breaks {
  numbers,   // between the digits of long numbers
  products,  // also after the thin spaces of products
  elements,  // also after the commas that part a list's elements
};

// A display made to fit the line: it may break at `breaks`, and each wide group or string that
// stands on its own is scaled down to the line when it is wider.
std::string breakable(std::string_view math, Breaks breaks) {
  std::string out;
  Item previous = Item::character;
  char previous_char = ' ';
  for (std::size_t i = 0; i < math.size();) {
    const auto [kind, end] = item_at(math, i);
    const std::string_view item = math.substr(i, end - i);
    const bool argument =
        previous == Item::control_word || previous_char == '^' || previous_char == '_';
    if (item == "\\mbox" && end < math.size() && item_at(math, end).first == Item::group &&
        item_at(math, end).second - i > kWideGroup) {
      const std::size_t string_end = item_at(math, end).second;
      out += "{\\orvikfit{" + std::string(math.substr(i, string_end - i)) + "}}";
      previous = Item::group;
      previous_char = ' ';
      i = string_end;
      continue;
    }
    if (kind == Item::group && !argument && item.size() > kWideGroup) {
      out += "{\\orvikfit{" + std::string(item) + "}}";
    } else if ((kind == Item::left_right || kind == Item::environment) &&
               item.size() > kWideGroup) {
      out += "{\\orvikfit{" + std::string(item) + "}}";
    } else if (breaks == Breaks::products && item == "\\,") {
      out += "\\,\\allowbreak ";
    } else if (breaks == Breaks::elements && item == ",") {
      out += ",\\allowbreak ";
    } else if (kind == Item::character && is_digit(item[0])) {
      std::size_t run = i;
      while (run < math.size() && is_digit(math[run])) ++run;
      const std::string_view digits = math.substr(i, run - i);
      for (std::size_t d = 0; d < digits.size(); ++d) {
        out += digits[d];
        if (digits.size() >= kLongNumber && d + 1 < digits.size()) out += "\\allowbreak ";
      }
      previous = Item::character;
      previous_char = digits.back();
      i = run;
      continue;
    } else {
      out.append(item);
    }
    if (kind != Item::character || item != " ") {
      previous = kind;
      previous_char = kind == Item::character ? item[0] : ' ';
    }
    i = end;
  }
  return out;
}

// The text of a string result as a paragraph that may break inside long words.
std::string breakable_text(std::string_view text) {
  std::string out;
  std::size_t word = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    word = text[i] == ' ' ? 0 : word + 1;
    out += tex_text_at(text, i);
    // (character by character: the pairs that the fonts join are kept apart here)
    if ((text[i] == '-' || text[i] == ',') && i + 1 < text.size() && text[i + 1] == text[i]) {
      out += "{}";
    }
    i += d.length;
    if (word >= kLongWord && i < text.size() && text[i] != ' ') out += "\\allowbreak{}";
  }
  return out;
}

void append_display(std::vector<std::string>& body, std::string_view math) {
  body.emplace_back("\\begin{flushleft}");
  body.push_back("$\\displaystyle " + std::string(math) + "$");
  body.emplace_back("\\end{flushleft}");
}

// A long list (its content from "\left[" to the matching "\right]"), written as aligned rows of ten
// elements when it needs more than one row. Only the outer "\left" and "\right" go, so brackets
// inside the elements keep their size.
void append_long_list(std::vector<std::string>& body, std::string_view content) {
  const std::size_t close = content.rfind("\\right");
  const std::string list = "[" + tex_math_characters(content.substr(6, close - 6)) + "]";
  const std::string_view inside = std::string_view(list).substr(1, list.size() - 2);

  std::vector<std::string> rows;
  std::string row = "[";
  std::size_t piece_number = 0;
  const std::vector<std::string_view> pieces = split_top_level(inside);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (piece_number > 0 && piece_number % kPiecesPerRow == 0) {
      rows.emplace_back(trim(row));
      row.clear();
    }
    row.append(pieces[i]);
    if (i + 1 == pieces.size()) row += ']';
    row += ',';
    ++piece_number;
  }
  rows.emplace_back(trim(strip_trailing(row, ",")));

  if (rows.size() == 1) {
    append_display(body, breakable(list, Breaks::elements));
    return;
  }
  body.emplace_back("\\begin{flushleft}");
  body.emplace_back("\\begin{orvikfitbox}");
  body.emplace_back("$\\displaystyle \\begin{aligned}");
  for (const std::string& r : rows) body.push_back("&" + r + " \\\\");
  body.back() = std::string(strip_trailing(body.back(), " \\"));
  body.emplace_back("\\end{aligned}$");
  body.emplace_back("\\end{orvikfitbox}");
  body.emplace_back("\\end{flushleft}");
}

// True when `content` is a list: "\left[" first, and its own "\right]" last.
bool is_list(std::string_view content) {
  if (!content.starts_with("\\left[")) return false;
  const auto [kind, end] = item_at(content, 0);
  return kind == Item::left_right && end == content.size() &&
         trim_end(content).ends_with("\\right]");
}

// The line that opens a listing with `options` (which may start with ","), in the usual style.
std::string listing_begin(std::string_view options) {
  while (options.starts_with(',') || options.starts_with(' ')) options.remove_prefix(1);
  return options.empty() ? "\\begin{lstlisting}"
                         : "\\begin{lstlisting}[" + std::string(options) + "]";
}

// The first characters of `command` on one line, for the outline.
std::string command_start(std::string_view command) {
  constexpr std::size_t kShown = 40;
  std::string start;
  std::size_t shown = 0;
  bool blank = false;
  for (std::size_t i = 0; i < command.size();) {
    const Decoded d = decode_at(command, i);
    const std::string_view character = command.substr(i, d.length);
    i += d.length;
    if (d.code != kInvalid && is_white_space(d.code)) {
      blank = shown > 0;
      continue;
    }
    if (shown + (blank ? 1 : 0) >= kShown) return start + "\xE2\x80\xA6";  // an ellipsis
    if (blank) {
      start += ' ';
      ++shown;
      blank = false;
    }
    start += character;
    ++shown;
  }
  return start;
}

// The heading of calculation `n`, marked for the log and kept on the page with what follows.
void append_heading(std::vector<std::string>& body, std::string_view n) {
  body.push_back("\\orvikcalculation{" + std::string(n) + "}");
  body.push_back("\\subsection*{Calculation " + std::string(n) + "}");
}

// The command's section lines: its caption and the command in a listing.
void append_command_listing(std::vector<std::string>& body, std::string_view command) {
  body.emplace_back("\\textbf{Command :}");
  const ListingBody listing = listing_body(command);
  body.push_back(listing_begin(listing.options));
  body.push_back(listing.text);
  body.emplace_back("\\end{lstlisting}");
  body.emplace_back("\\medskip");
}

// A picture of the working folder, `scale` (a decimal) of the text width wide. Its calculation's
// heading makes room for it.
void append_picture(std::vector<std::string>& body, std::string_view picture,
                    const std::string& scale) {
  constexpr std::string_view kHeading = "\\orvikcalculation{";
  for (auto line = body.rbegin(); line != body.rend(); ++line) {
    if (line->starts_with(kHeading)) {
      *line = "\\orvikpicturecalculation{" + line->substr(kHeading.size()) + "{" + scale + "}{" +
              std::string(picture) + "}";
      break;
    }
  }
  body.push_back("\\begin{center}\\includegraphics[width=" + scale + "\\textwidth]{" +
                 std::string(picture) + "}\\end{center}");
}

// A result that Maxima gives only as verbatim text (a definition) in a listing.
void append_verbatim(std::vector<std::string>& body, const std::vector<std::string_view>& buffer) {
  std::string text;
  for (std::string_view line : buffer) {
    if (line == "\\begin{verbatim}" || line == "\\end{verbatim}") continue;
    if (!text.empty()) text += '\n';
    text.append(line);
  }
  const ListingBody listing = listing_body(text);
  body.push_back(listing_begin(listing.options));
  body.push_back(listing.text);
  body.emplace_back("\\end{lstlisting}");
}

// A string result as text: every character as typed, TeX's specials included.
void append_text_result(std::vector<std::string>& body, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + line;
  body.emplace_back("\\textbf{Result :}");
  body.emplace_back("\\begin{flushleft}");
  body.push_back(breakable_text(text));
  body.emplace_back("\\end{flushleft}");
}

// The result's lines as Maxima wrote them (the TeX form from "$$" to "$$"), as display mathematics.
void render_result(std::vector<std::string>& body, const std::vector<std::string_view>& buffer) {
  body.emplace_back("\\textbf{Result :}");
  if (buffer.front() == "\\begin{verbatim}") {
    append_verbatim(body, buffer);
    return;
  }
  std::string joined;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (i > 0) joined += ' ';
    joined.append(buffer[i]);
  }
  joined = latex_matrices(std::move(joined));

  const std::string_view view = joined;
  const std::string_view math = strip_both(view, '$');
  const std::string_view inside_string = trim(math);
  if (inside_string.size() >= 9 && inside_string.starts_with("\\mbox{ ") &&
      inside_string.ends_with(" }") && inside_string.find("\\mbox{", 1) == std::string_view::npos) {
    body.emplace_back("\\begin{flushleft}");
    body.push_back(
        breakable_text(maxima_string_text(inside_string.substr(7, inside_string.size() - 9))));
    body.emplace_back("\\end{flushleft}");
    return;
  }
  const bool long_display = count_code_points(view) > kLongResult && view.size() >= 4 &&
                            view.starts_with("$$") && view.ends_with("$$");
  if (!long_display) {
    append_display(body, breakable(tex_math_characters(math), Breaks::numbers));
    return;
  }
  const std::string_view content = trim(view.substr(2, view.size() - 4));
  if (is_list(content)) {
    append_long_list(body, content);
  } else {
    append_display(body, breakable(tex_math_characters(content), Breaks::products));
  }
}

// The report's title: the option's, the front matter's, or the usual one.
std::string report_title(const DocumentOptions& options) {
  if (!options.title.empty()) return options.title;
  if (!options.front_matter.title.empty()) return options.front_matter.title;
  return std::string(kBanner);
}

// `name` with each character but an ASCII letter, digit, "." or "-" made a "_": a file name that
// needs no escape in TeX or in a PDF string.
std::string ascii_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    out += plain ? static_cast<char>(c) : '_';
    i += c < 0x80 ? 1 : std::max<std::size_t>(1, decode_at(name, i).length);
  }
  return out;
}

// The PDF's document information: the report's title, the file's name, its language (English,
// the report's own words), this program and the Maxima that ran. With a source file, the commands
// are embedded as an attachment dated as the PDF is (pdfTeX would take the file's time, which
// SOURCE_DATE_EPOCH does not fix), and the trailer's ID is made from that date and the commands
// rather than from the working folder's path: two runs of the same commands with
// SOURCE_DATE_EPOCH set give the same bytes.
std::string pdf_information(const DocumentOptions& options) {
  std::string line = "\\hypersetup{pdftitle={" + pdf_text(report_title(options)) + "}";
  if (!options.source_name.empty()) line += ",pdfsubject={" + pdf_text(options.source_name) + "}";
  if (!options.front_matter.author.empty()) {
    line += ",pdfauthor={" + pdf_text(options.front_matter.author) + "}";
  }
  line += ",pdflang={en},pdfcreator={Orvik " ORVIK_PROGRAM_VERSION;
  if (!options.maxima_version.empty()) line += " with Maxima " + pdf_text(options.maxima_version);
  line += "}}\n";
  if (options.source_file.empty()) return line;
  const std::string name = attachment_name(options.source_name);
  const std::string file = ascii_file_name(options.source_file);
  // (An exported document, typeset again without the file beside it, goes without.)
  line += "\\usepackage{embedfile}\n";
  line +=
      "\\makeatletter\\def\\orvikembed{{\\def\\pdf@filemoddate##1{\\pdfcreationdate}"
      "\\embedfile[filespec={" +
      ascii_file_name(name) + "},ucfilespec={" + pdf_text(name) +
      "},mimetype=text/plain,desc={The commands this report was made from}]{" + file +
      "}}\\pdftrailerid{\\pdfcreationdate\\pdfmdfivesum file{" + file +
      "}}}\\makeatother\\IfFileExists{" + file + "}{\\orvikembed}{}\n";
  return line;
}

// The preamble and the banner for `options`, with the author and the date under the banner.
std::string preamble(const DocumentOptions& options) {
  std::string text;
  for (std::string_view line : kPreamble) {
    if (line == "\\begin{document}") text += pdf_information(options);
    if (line == "\\def\\orvikmark{}" && !options.log_mark.empty()) {
      text += "\\def\\orvikmark{ " + options.log_mark + "}";
    } else if (line.starts_with("\\documentclass")) {
      text += "\\documentclass[" + options.font_size + "]{article}";
    } else if (line.starts_with("\\usepackage[left=") && options.paper == Paper::a4) {
      text += "\\usepackage[a4paper, left=1.5cm, right=1.5cm, top=1.5cm, bottom=2cm]{geometry}";
    } else {
      text += line;
    }
    text += '\n';
  }
  text +=
      "\\noindent\\fbox{\\begin{minipage}{\\dimexpr\\textwidth-2\\fboxsep-2\\fboxrule\\relax}"
      "\\centering\\LARGE\\scshape ";
  text += tex_text(report_title(options));
  text += "\\end{minipage}}\n";
  const FrontMatter& front = options.front_matter;
  if (!front.author.empty() || !front.date.empty()) {
    text += "\\begin{center}";
    if (!front.author.empty()) text += "{\\large " + tex_text(front.author) + "}";
    if (!front.author.empty() && !front.date.empty()) text += "\\\\[2pt]";
    text += tex_text(front.date) + "\\end{center}\n";
  }
  return text;
}

// Lines of Maxima's own text in a listing, written as a command's listing is (Greek words whole in
// the Greek font, nothing that could end the listing early).
void append_text_block(std::vector<std::string>& body, std::string_view style,
                       const std::vector<std::string>& lines) {
  std::vector<std::string> safe_lines;
  std::string all;
  for (const std::string& line : lines) {
    // A control character that TeX would refuse is shown in caret notation ("^^@" for NUL, "^^?"
    // for DEL).
    std::string safe;
    for (const char c : line) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') {
        safe += "^^";
        safe += static_cast<char>(static_cast<unsigned char>(c) ^ 0x40);
      } else {
        safe += c;
      }
    }
    all += safe + '\n';
    safe_lines.push_back(std::move(safe));
  }
  // The options for all the lines; each line is written alone, as no word or escape spans two.
  body.push_back(listing_begin(std::string(style) + listing_body(all).options));
  for (const std::string& line : safe_lines) body.push_back(listing_body(line).text);
  body.emplace_back("\\end{lstlisting}");
}

// What a command printed, in a small typewriter block before its result.
void append_messages(std::vector<std::string>& body, const std::vector<std::string>& printed) {
  append_text_block(body, "basicstyle=\\ttfamily\\footnotesize", printed);
}

// A failed command's message, framed where its result would be: said as what it is (an error's
// whole message, a question's or a syntax message's first line), or with `whole` all of it as
// Maxima wrote it.
void append_failure(std::vector<std::string>& body, Block::Failure failure,
                    const std::vector<std::string>& message, bool whole) {
  if (message.empty()) {
    append_text_block(body, "frame=single", {"Maxima reported an error."});
  } else if (whole) {
    append_text_block(body, "frame=single", message);
  } else {
    const std::string first(trim(message.front()));
    switch (failure) {
      case Block::Failure::Question:
        append_text_block(body, "frame=single", {first});
        break;
      case Block::Failure::Syntax:
      case Block::Failure::None:
        append_text_block(body, "frame=single", {"Error: " + first});
        break;
      case Block::Failure::Error:
        append_text_block(body, "frame=single", {"Error: " + whole_message(message)});
        break;
    }
  }
}

// A result that cannot be typeset, in Maxima's one-line form in a listing, after a note that says
// why: at most kOneLineShown characters of it, and how many more there are.
void append_line_result(std::vector<std::string>& body, const std::vector<std::string>& lines,
                        std::string_view why) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + line;
  std::size_t shown = 0;
  std::size_t cut = 0;
  while (cut < text.size() && shown < kOneLineShown) {
    cut += decode_at(text, cut).length;
    ++shown;
  }
  // In lines of at most kOneLineWidth characters, each ended after a comma or a blank where one
  // is near (a listing cannot break a line of many pages).
  std::vector<std::string> listed;
  const std::string_view part = std::string_view(text).substr(0, cut);
  for (std::size_t start = 0; start < part.size();) {
    std::size_t end = start;
    std::size_t at_break = std::string_view::npos;
    for (std::size_t n = 0; end < part.size() && n < kOneLineWidth; ++n) {
      if (part[end] == ',' || part[end] == ' ') at_break = end + 1;
      end += decode_at(part, end).length;
    }
    if (end < part.size() && at_break != std::string_view::npos && at_break > start) end = at_break;
    listed.emplace_back(part.substr(start, end - start));
    start = end;
  }
  if (cut < text.size()) {
    const std::size_t more = count_code_points(std::string_view(text).substr(cut));
    listed.emplace_back("\xE2\x80\xA6 " + std::to_string(more) +
                        (more == 1 ? " more character" : " more characters"));
  }
  body.emplace_back("\\textbf{Result :}");
  body.push_back("\\par{\\small\\itshape " + tex_text(why) + "}");
  append_text_block(body, "", listed);
}

// One result of a calculation, in the form it came in, or with `in_one_line` in Maxima's one-line
// form when it has one.
void append_result(std::vector<std::string>& body, const std::vector<std::string>& lines, bool text,
                   bool line, const std::vector<std::string>& one_line, bool in_one_line) {
  if (lines.empty()) return;
  if (text) {
    append_text_result(body, lines);
  } else if (line) {
    append_line_result(body, lines, "(shown in Maxima's one-line form: it cannot be typeset)");
  } else if (in_one_line && !one_line.empty()) {
    append_line_result(body, one_line,
                       "(shown in Maxima's one-line form: LaTeX could not typeset it)");
  } else {
    render_result(body, std::vector<std::string_view>(lines.begin(), lines.end()));
  }
}

}  // namespace

std::string attachment_name(std::string_view source_name) {
  std::string_view name = source_name.substr(source_name.find_last_of('/') + 1);
  if (name.empty()) return "commands.mac";
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name) + ".mac";
}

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

// The report's own text, piece by piece.
void append_text(std::vector<std::string>& body, const std::vector<ReportText>& pieces,
                 TextState& state) {
  for (const ReportText& piece : pieces) {
    std::string latex = markdown_latex(piece, state);
    while (latex.ends_with('\n')) latex.pop_back();
    if (!latex.empty()) body.push_back(std::move(latex));
  }
}

DocumentBuilder::DocumentBuilder(DocumentOptions options)
    : options_(std::move(options)), scale_(shortest_decimal(options_.img_scale)) {
  text_.as_code = options_.text_maths_as_code;
}

// (No line of the document is longer than pdflatex's buffer can hold where it can be cut: a
// string grows about tenfold in its TeX.)
std::string DocumentBuilder::head() const {
  return short_tex_lines(preamble(options_));
}

std::string DocumentBuilder::lines(const std::vector<std::string>& body) {
  std::string text;
  for (const std::string& line : body) {
    if (any_line_) text += '\n';
    text += line;
    any_line_ = true;
  }
  return short_tex_lines(text);
}

std::string DocumentBuilder::block(const Block& block) {
  std::vector<std::string> body;
  append_text(body, block.text_before, text_);
  append_heading(body, std::to_string(block.number));
  // In the outline, a calculation stands under the heading before it.
  text_.outline.push_back(
      {text_.level + 1, "orvik.calculation." + std::to_string(block.number),
       "Calculation " + std::to_string(block.number) + ": " + command_start(block.command), true});
  append_command_listing(body, block.command);
  const std::vector<std::string>& printed = options_.show_messages ? block.printed : block.output;
  if (!printed.empty()) append_messages(body, printed);
  const bool in_one_line = options_.results_in_one_line.contains(block.number);
  // Each picture stands among the results where its statement stands.
  const PlacedResults placed = place_results(block);
  for (const PlacedResults::Result& placed_result : placed.results) {
    for (const std::string& picture : placed_result.pictures_before) {
      append_picture(body, picture, scale_);
    }
    if (const Block::Shown* shown = placed_result.earlier) {
      append_result(body, shown->lines, shown->text, shown->line, shown->one_line, in_one_line);
    } else {
      append_result(body, block.result, block.text_result, block.line_result, block.result_line,
                    in_one_line);
    }
  }
  if (block.failure != Block::Failure::None) {
    append_failure(body, block.failure, block.message, options_.show_messages);
  }
  for (const std::string& picture : placed.last) append_picture(body, picture, scale_);
  return lines(body);
}

std::string DocumentBuilder::end() {
  std::vector<std::string> body;
  append_text(body, options_.closing_text, text_);
  const std::string outline = pdf_outline(text_.outline);
  if (!outline.empty()) body.push_back(outline.substr(0, outline.size() - 1));
  return lines(body) + "\\end{document}";
}

std::string assemble_document(const std::vector<Block>& blocks, const DocumentOptions& options) {
  DocumentBuilder builder(options);
  std::string document = builder.head();
  for (const Block& block : blocks) document += builder.block(block);
  document += builder.end();
  return document;
}

Expected<std::vector<Block>> finaliser_tex(const std::filesystem::path& blocks_path,
                                           const std::filesystem::path& tex_path,
                                           std::string_view token,
                                           const std::vector<Command>& commands,
                                           const DocumentOptions& options) {
  const Expected<std::string> stream = read_whole_file(blocks_path);
  if (!stream) return Unexpected{stream.error()};
  if (!is_valid_utf8(*stream)) {
    return Unexpected{blocks_path.string() + " is not valid UTF-8 text"};
  }
  std::vector<Block> blocks = read_blocks(*stream, token, commands);
  if (const Expected<> written = write_file_replacing(tex_path, assemble_document(blocks, options));
      !written) {
    return Unexpected{written.error()};
  }
  return blocks;
}

}  // namespace orvik
