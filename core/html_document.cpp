#include "core/html_document.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/markdown_events.h"
#include "core/tex_text.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

constexpr std::string_view kBanner = "Maxima LaTeX-PDF Generation";

// Only the page's folder: its own script, style sheet, fonts and pictures.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// `path` (a relative file name of the page's folder) as a URL's path: every byte but letters,
// digits, "-._~" and "/" percent-encoded.
std::string url_path(std::string_view path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~/").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// An element for KaTeX holding `tex` as text, with `plain` (the one-line form to show where KaTeX
// cannot set it) in data-plain unless it is empty.
std::string maths_element(std::string_view tex, bool display, std::string_view plain = {}) {
  std::string element = display ? "<span class=\"math display\"" : "<span class=\"math inline\"";
  if (!plain.empty()) element += " data-plain=\"" + html_escape(plain) + "\"";
  return element + ">" + html_escape(tex) + "</span>";
}

// True for an entity md4c hands on ("&amp;", "&#945;"): only letters, digits and '#' between '&'
// and ';', so the browser reads it as a character and nothing else.
bool plain_entity(std::string_view entity) {
  if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';') return false;
  return std::all_of(entity.begin() + 1, entity.end() - 1, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
  });
}

// Writes HTML from md4c's events. A link is gathered before it is written, as its address decides
// whether it is a link or text.
class Renderer {
 public:
  Renderer(const ReportText& text, int& last_level, std::vector<Failure>* problems)
      : text_(text), last_level_(last_level), problems_(problems) {
    out_.emplace_back();
    open_.emplace_back();
  }

  std::string render() {
    parse_markdown(text_.markdown, *this);
    return std::move(out_.front());
  }

 private:
  template <class Renderer>
  friend void orvik::parse_markdown(std::string_view, Renderer&);

  struct Link {
    std::string address;
    bool picture = false;
    std::size_t line = 0;  // its text's editor line, or its address's
    bool text_seen = false;
  };

  // A span begun: where its opening tag stands in the text gathered, and the Markdown mark that
  // began it.
  struct OpenSpan {
    MD_SPANTYPE type;
    std::size_t at;
    std::string mark;
  };

  void put(std::string_view html) { out_.back() += html; }

  static const char* opening_tag(MD_SPANTYPE type) {
    return type == MD_SPAN_EM ? "<em>" : type == MD_SPAN_STRONG ? "<strong>" : "<code>";
  }

  static const char* closing_tag(MD_SPANTYPE type) {
    return type == MD_SPAN_EM ? "</em>" : type == MD_SPAN_STRONG ? "</strong>" : "</code>";
  }

  // A mark that md4c takes for an emphasis' start or end but that closes none prints as typed:
  // an end without its start prints its mark, and a start still open when its block or link ends
  // becomes its mark again, so the tags always balance.
  void open_span(MD_SPANTYPE type) {
    open_.back().push_back({type, out_.back().size(),
                            typed_span_mark(text_.markdown, text_end_, type == MD_SPAN_STRONG)});
    put(opening_tag(type));
  }

  void close_span(MD_SPANTYPE type) {
    std::vector<OpenSpan>& open = open_.back();
    if (open.empty() || open.back().type != type) {
      if (type != MD_SPAN_CODE) {
        put(typed_span_mark(text_.markdown, text_end_, type == MD_SPAN_STRONG));
      }
      return;
    }
    open.pop_back();
    put(closing_tag(type));
  }

  void close_open_spans() {
    std::vector<OpenSpan>& open = open_.back();
    while (!open.empty()) {
      const OpenSpan span = open.back();
      open.pop_back();
      if (span.type == MD_SPAN_CODE) {
        put(closing_tag(span.type));
      } else {
        out_.back().replace(span.at, std::string_view(opening_tag(span.type)).size(), span.mark);
      }
    }
  }

  int block(MD_BLOCKTYPE type, void* detail, bool enter) {
    if (!enter) close_open_spans();
    switch (type) {
      case MD_BLOCK_P:
        put(enter ? "<p>" : "</p>\n");
        break;
      case MD_BLOCK_H:
        if (enter) {
          const int wanted = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level) + 1;
          heading_ = std::clamp(std::min(wanted, last_level_ + 1), 2, 6);
          last_level_ = heading_;
          put("<h" + std::to_string(heading_) + ">");
        } else {
          put("</h" + std::to_string(heading_) + ">\n");
        }
        break;
      case MD_BLOCK_QUOTE:
        put(enter ? "<blockquote>\n" : "</blockquote>\n");
        break;
      case MD_BLOCK_UL:
        put(enter ? "<ul>\n" : "</ul>\n");
        break;
      case MD_BLOCK_OL:
        if (enter) {
          const unsigned start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
          put(start == 1 ? std::string("<ol>\n")
                         : "<ol start=\"" + std::to_string(start) + "\">\n");
        } else {
          put("</ol>\n");
        }
        break;
      case MD_BLOCK_LI:
        put(enter ? "<li>" : "</li>\n");
        break;
      case MD_BLOCK_HR:
        if (enter) put("<hr>\n");
        break;
      case MD_BLOCK_CODE:
        put(enter ? "<pre class=\"text-code\"><code>" : "</code></pre>\n");
        break;
      default:  // the document; HTML and tables are not read
        break;
    }
    return 0;
  }

  int span(MD_SPANTYPE type, void* detail, bool enter) {
    switch (type) {
      case MD_SPAN_EM:
      case MD_SPAN_STRONG:
      case MD_SPAN_CODE:
        if (enter) {
          open_span(type);
        } else {
          close_span(type);
        }
        break;
      case MD_SPAN_A:
      case MD_SPAN_IMG:
        if (enter) {
          const MD_ATTRIBUTE& address = type == MD_SPAN_A
                                            ? static_cast<MD_SPAN_A_DETAIL*>(detail)->href
                                            : static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src;
          links_.push_back({attribute_text(address), type == MD_SPAN_IMG, line_of(address.text)});
          out_.emplace_back();
          open_.emplace_back();
        } else {
          close_open_spans();
          link();
        }
        break;
      case MD_SPAN_LATEXMATH:
      case MD_SPAN_LATEXMATH_DISPLAY:
        if (enter) {
          maths_ = std::string();
          maths_line_ = 0;
        } else {
          maths(type == MD_SPAN_LATEXMATH_DISPLAY);
        }
        break;
      default:  // strike-through, wiki links and underlines are not read
        break;
    }
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view text) {
    text_end_ = text.data() + text.size();
    if (!links_.empty() && !links_.back().text_seen) {
      links_.back().text_seen = true;
      links_.back().line = line_of(text.data());
    }
    switch (type) {
      case MD_TEXT_NULLCHAR:
        if (maths_) {
          *maths_ += "\xEF\xBF\xBD";
        } else {
          put("\xEF\xBF\xBD");
        }
        break;
      case MD_TEXT_BR:
        put("<br>\n");
        break;
      case MD_TEXT_SOFTBR:
        put("\n");
        break;
      case MD_TEXT_ENTITY:
        put(plain_entity(text) ? std::string(text) : html_escape(text));
        break;
      case MD_TEXT_LATEXMATH:
        if (!maths_) break;
        if (maths_line_ == 0) maths_line_ = line_of(text.data());
        *maths_ += text;
        break;
      default:  // normal text and code (and HTML, which is read as text)
        put(html_escape(text));
        break;
    }
    return 0;
  }

  std::string attribute_text(const MD_ATTRIBUTE& attribute) const {
    std::string text;
    for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
      const MD_OFFSET begin = attribute.substr_offsets[i];
      const MD_OFFSET end = attribute.substr_offsets[i + 1];
      text.append(attribute.text + begin, end - begin);
    }
    return text;
  }

  // Maths for KaTeX, or as typed in code when it uses what mathematics does not need, as in the
  // PDF (whose log names it).
  void maths(bool display) {
    const std::string maths = std::move(*maths_);
    maths_.reset();
    const std::string refusal = maths_refusal(maths);
    if (refusal.empty()) {
      put(maths_element(maths, display));
      return;
    }
    const std::string dollars = display ? "$$" : "$";
    put("<code>" + html_escape(dollars + maths + dollars) + "</code>");
    if (problems_) {
      problems_->push_back(
          {0, maths_line_ == 0 ? text_.line : maths_line_, Failure::Kind::TypedMaths, refusal});
    }
  }

  std::size_t line_of(const char* at) const {
    return markdown_line(text_.markdown, text_.line, at);
  }

  // A link with its text, or (for a picture, which the page's policy would not load, or an
  // address that is not for the web or mail) its text and address as text.
  void link() {
    const Link link = links_.back();
    links_.pop_back();
    const std::string inner = std::move(out_.back());
    out_.pop_back();
    open_.pop_back();
    if (!link.picture && link_allowed(link.address)) {
      put("<a href=\"" + html_escape(link.address) + "\">" + inner + "</a>");
      return;
    }
    if (!link.picture && !link.address.empty() && problems_) {
      problems_->push_back({0, link.line, Failure::Kind::TextLink, {}});
    }
    if (inner.empty() || inner == html_escape(link.address)) {
      put("<code>" + html_escape(link.address) + "</code>");
    } else {
      put(inner + " (<code>" + html_escape(link.address) + "</code>)");
    }
  }

  const ReportText& text_;
  int& last_level_;
  std::vector<Failure>* problems_;
  int heading_ = 2;
  std::vector<std::string> out_;             // the innermost open link's text last
  std::vector<std::vector<OpenSpan>> open_;  // the spans begun and not yet ended, as out_
  std::vector<Link> links_;
  std::optional<std::string> maths_;
  std::size_t maths_line_ = 0;
  const char* text_end_ = nullptr;  // where the text read last ends in the Markdown
};

// The report's title: the option's, the front matter's, or the usual one.
std::string report_title(const DocumentOptions& options) {
  if (!options.title.empty()) return options.title;
  if (!options.front_matter.title.empty()) return options.front_matter.title;
  return std::string(kBanner);
}

// Lines as one preformatted block of class `kind`.
std::string preformatted(std::string_view kind, const std::vector<std::string>& lines) {
  std::string text = "<pre class=\"" + std::string(kind) + "\">";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += html_escape(lines[i]);
  }
  return text + "</pre>\n";
}

// `text` as KaTeX's text mode reads it, every character as typed.
std::string katex_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\textbackslash{}";
        break;
      case '^':
        out += "\\textasciicircum{}";
        break;
      case '~':
        out += "\\textasciitilde{}";
        break;
      case '{':
      case '}':
      case '$':
      case '&':
      case '#':
      case '_':
      case '%':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Maxima's TeX form `math` with each string the helper wrote in its private form
// ("\orvikstring{...}", which KaTeX does not know) as text.
std::string katex_strings(std::string math) {
  constexpr std::string_view kString = "\\orvikstring{";
  for (std::size_t at = math.find(kString); at != std::string::npos; at = math.find(kString, at)) {
    const std::size_t end = math.find('}', at + kString.size());
    if (end == std::string::npos) break;
    const std::string text = "\\text{" +
                             katex_text(string_form_text(std::string_view(math).substr(
                                 at + kString.size(), end - at - kString.size()))) +
                             "}";
    math.replace(at, end + 1 - at, text);
    at += text.size();
  }
  return math;
}

// Maxima's TeX form `math` with an empty group between two subscripts in a row ("v_{1}_{x}", as
// Maxima writes a subscripted variable's derivative), which KaTeX rejects as a double subscript.
std::string katex_subscripts(std::string math) {
  for (std::size_t at = math.find("_{"); at != std::string::npos; at = math.find("_{", at + 1)) {
    if (at > 0 && math[at - 1] == '\\') continue;
    std::size_t end = at + 2;
    for (int depth = 1; end < math.size() && depth > 0; ++end) {
      if (math[end] == '\\') {
        ++end;
      } else if (math[end] == '{') {
        ++depth;
      } else if (math[end] == '}') {
        --depth;
      }
    }
    if (end < math.size() && math[end] == '_') math.insert(end, "{}");
  }
  return math;
}

// Lines joined by blanks.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
  return joined;
}

// The result's lines as Maxima wrote them (the TeX form from "$$" to "$$"): a definition as
// preformatted text, a string as text, anything else as display mathematics for KaTeX, carrying
// `one_line` (Maxima's one-line form) for when KaTeX cannot set it.
std::string result_html(const std::vector<std::string>& lines,
                        const std::vector<std::string>& one_line) {
  if (lines.front() == "\\begin{verbatim}") {
    std::vector<std::string> inside;
    for (const std::string& line : lines) {
      if (line != "\\begin{verbatim}" && line != "\\end{verbatim}") inside.push_back(line);
    }
    return preformatted("definition", inside);
  }
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
  std::string_view math = joined;
  while (math.starts_with('$')) math.remove_prefix(1);
  while (math.ends_with('$')) math.remove_suffix(1);
  math = trim(math);
  if (math.size() >= 9 && math.starts_with("\\mbox{ ") && math.ends_with(" }") &&
      math.find("\\mbox{", 1) == std::string_view::npos) {
    return "<p class=\"text-result\">" +
           html_escape(maxima_string_text(math.substr(7, math.size() - 9))) + "</p>\n";
  }
  // Maxima's matrices for plain TeX or LaTeX, as LaTeX's.
  std::string tex = replace_all(std::string(math),
                                "\\ifx\\endpmatrix\\undefined\\pmatrix{\\else\\begin{pmatrix}\\fi",
                                "\\begin{pmatrix}");
  tex = replace_all(std::move(tex), "\\ifx\\endpmatrix\\undefined}\\else\\end{pmatrix}\\fi",
                    "\\end{pmatrix}");
  tex = katex_subscripts(katex_strings(std::move(tex)));
  return "<div class=\"result\">" + maths_element(tex, true, trim(joined_lines(one_line))) +
         "</div>\n";
}

// One result of a calculation, under its label: a string as text, a result that has no TeX form
// in Maxima's one-line form as code, anything else as result_html sets it. Nothing for no result.
std::string shown_html(const std::vector<std::string>& lines, bool text, bool line,
                       const std::vector<std::string>& one_line) {
  if (lines.empty()) return {};
  std::string html = "<p class=\"label\">Result :</p>\n";
  if (text) return html + "<p class=\"text-result\">" + html_escape(joined_lines(lines)) + "</p>\n";
  if (line) {
    return html + "<pre class=\"one-line\"><code>" + html_escape(joined_lines(lines)) +
           "</code></pre>\n";
  }
  return html + result_html(lines, one_line);
}

// A failure of the page's concern: the typesetter's own problems belong to the PDF, and the page
// names the maths and links of its text itself (there may be no PDF).
bool concerns_page(const Failure& failure) {
  return failure.kind != Failure::Kind::LatexError &&
         failure.kind != Failure::Kind::MissingCharacter &&
         failure.kind != Failure::Kind::TextMaths && failure.kind != Failure::Kind::TypedMaths &&
         failure.kind != Failure::Kind::TextLink;
}

// A picture's width as a tenth of the column, 1 to 10, for the style sheet's classes.
// `path` (relative, "/" between its folders) as a link's address: every byte but an unreserved
// one or "/" percent-encoded, so that no name reads as a scheme, a query or a fragment.
std::string link_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int picture_tenths(double scale) {
  if (!std::isfinite(scale)) return 5;
  return std::clamp(static_cast<int>(std::lround(scale * 10)), 1, 10);
}

std::string calculation_html(const Block& block, const DocumentOptions& options,
                             const HtmlOptions& html, int level) {
  const std::string n = std::to_string(block.number);
  const std::string h = "h" + std::to_string(level);
  std::string text = "<section class=\"calculation\" id=\"calculation-" + n + "\">\n";
  text += "<" + h + ">Calculation " + n + "</" + h + ">\n";
  text += "<p class=\"label\">Command :</p>\n";
  text += "<pre class=\"command\"><code>" + html_escape(block.command) + "</code></pre>\n";
  const std::vector<std::string>& printed = options.show_messages ? block.printed : block.output;
  if (!printed.empty()) text += preformatted("printed", printed);
  if (block.failure != Block::Failure::None) {
    text += "<div class=\"failure\" role=\"note\">\n<p>This command failed.</p>\n";
    text += preformatted("message", block.message.empty()
                                        ? std::vector<std::string>{"Maxima reported an error."}
                                        : block.message);
    text += "</div>\n";
  }
  std::string notes;
  for (const Failure& failure : html.failures) {
    if (failure.command != block.number || !concerns_page(failure)) continue;
    if (block.failure != Block::Failure::None && failure.kind != Failure::Kind::Undrawn) continue;
    notes += "<li>" + html_escape(failure_note(failure)) + "</li>\n";
  }
  if (!notes.empty()) text += "<ul class=\"failure\" role=\"note\">\n" + notes + "</ul>\n";
  const std::string width = "scale-" + std::to_string(picture_tenths(options.img_scale));
  const auto pictures = [&](const std::vector<std::string>& names) {
    for (const std::string& picture : names) {
      text += "<p class=\"picture\"><img class=\"" + width + "\" src=\"" +
              url_path(html.pictures_folder + picture) + "\" alt=\"" +
              html_escape("Picture of calculation " + n + ": " + block.command) + "\"></p>\n";
    }
  };
  // Each picture stands among the results where its statement stands.
  const PlacedResults placed = place_results(block);
  for (const PlacedResults::Result& placed_result : placed.results) {
    pictures(placed_result.pictures_before);
    if (const Block::Shown* shown = placed_result.earlier) {
      text += shown_html(shown->lines, shown->text, shown->line, shown->one_line);
    } else {
      text += shown_html(block.result, block.text_result, block.line_result, block.result_line);
    }
  }
  pictures(placed.last);
  return text + "</section>\n";
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string markdown_html(const ReportText& text, int& last_level, std::vector<Failure>* problems) {
  return Renderer(text, last_level, problems).render();
}

std::vector<Failure> html_text_problems(const std::vector<Block>& blocks,
                                        const DocumentOptions& options) {
  std::vector<Failure> problems;
  int level = 1;
  for (const Block& block : blocks) {
    for (const ReportText& piece : block.text_before) markdown_html(piece, level, &problems);
  }
  for (const ReportText& piece : options.closing_text) markdown_html(piece, level, &problems);
  return problems;
}

std::string html_document(const std::vector<Block>& blocks, const DocumentOptions& options,
                          const HtmlOptions& html) {
  const std::string files = url_path(html.files_folder);
  const std::string title = report_title(options);
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
      std::string(kPolicy) +
      "\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta name=\"generator\" content=\"Orvik " ORVIK_PROGRAM_VERSION "\">\n";
  if (!options.front_matter.author.empty()) {
    page += "<meta name=\"author\" content=\"" + html_escape(options.front_matter.author) + "\">\n";
  }
  page += "<title>" + html_escape(title) + "</title>\n";
  page += "<link rel=\"stylesheet\" href=\"" + files + "/katex/katex.min.css\">\n";
  page += "<link rel=\"stylesheet\" href=\"" + files + "/orvik.css\">\n";
  page += "<script defer src=\"" + files + "/katex/katex.min.js\"></script>\n";
  page += "<script defer src=\"" + files + "/orvik.js\"></script>\n";
  page +=
      "</head>\n<body>\n<main>\n<header class=\"banner\">\n<h1>" + html_escape(title) + "</h1>\n";
  const FrontMatter& front = options.front_matter;
  if (!front.author.empty()) page += "<p class=\"author\">" + html_escape(front.author) + "</p>\n";
  if (!front.date.empty()) page += "<p class=\"date\">" + html_escape(front.date) + "</p>\n";
  if (!html.source_link.empty()) {
    const std::string name = html.source_link.substr(html.source_link.find_last_of('/') + 1);
    page += "<p class=\"source\">Made from <a href=\"" + link_path(html.source_link) +
            "\" type=\"text/plain\" download>" + html_escape(name) + "</a></p>\n";
  }
  page += "</header>\n";

  // The text names what it shows as typed or as text, for the warnings above it.
  std::vector<Failure> text_problems;
  std::string body;
  int level = 1;  // the last heading's
  for (const Block& block : blocks) {
    for (const ReportText& piece : block.text_before) {
      body += markdown_html(piece, level, &text_problems);
    }
    body += calculation_html(block, options, html, std::min(level + 1, 6));
  }
  for (const ReportText& piece : options.closing_text) {
    body += markdown_html(piece, level, &text_problems);
  }

  std::string warnings;
  if (!html.note.empty()) warnings += "<li>" + html_escape(html.note) + "</li>\n";
  for (const Failure& failure : html.failures) {
    if (!concerns_page(failure)) continue;
    std::string line = html_escape(failure_text(failure));
    if (failure.command > 0) {
      line = "<a href=\"#calculation-" + std::to_string(failure.command) + "\">" + line + "</a>";
    }
    warnings += "<li>" + line + "</li>\n";
  }
  for (const Failure& problem : text_problems) {
    warnings += "<li>" + html_escape(failure_text(problem)) + "</li>\n";
  }
  if (!warnings.empty()) {
    page +=
        "<section class=\"warnings\" aria-labelledby=\"warnings\">\n"
        "<h2 id=\"warnings\">Warnings</h2>\n<ul>\n" +
        warnings + "</ul>\n</section>\n";
  }
  page += body + "</main>\n</body>\n</html>\n";
  return page;
}

}  // namespace orvik
