#include "core/markdown.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "core/markdown_events.h"
#include "core/maths_commands.h"
#include "core/tex_text.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

// LaTeX allows lists six deep in all, and itemize or enumerate four deep each.
constexpr int kListDepth = 6;
constexpr int kOneKindDepth = 4;

// The control symbols that mathematics (and text inside it) uses: spaces, escaped specials, the
// line break and text accents. Those that begin or end mathematics are not among them.
constexpr std::string_view kMathsSymbols = " \n,;:!>{}|\\#$%&_^~'`\".=-/*";

// LaTeX keeps a heading on the page of what follows it, and so a run of headings with nothing
// between them (a page of them, or more) has nowhere to break, which pdflatex ends with "Infinite
// shrinkage". A heading right after another may therefore start the next page, where no better
// place is found.
constexpr std::string_view kHeadingBreak = "\\csname if@nobreak\\endcsname\\penalty9999 \\fi";

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `text` as LaTeX text, with the pairs that the fonts would join into one sign ("--", "''",
// ",,") kept apart, so that every character prints as typed.
std::string text_run(std::string_view text) {
  constexpr std::string_view kJoining[] = {"--", "``", "''", ",,", "!`", "?`"};
  const std::string tex = tex_text(text);
  std::string out;
  for (const char c : tex) {
    if (!out.empty()) {
      const char pair[] = {out.back(), c};
      if (std::find(std::begin(kJoining), std::end(kJoining), std::string_view(pair, 2)) !=
          std::end(kJoining)) {
        out += "{}";
      }
    }
    out += c;
  }
  return out;
}

// An address in a code font that may break after its separators.
std::string address_latex(std::string_view address) {
  std::string out = "\\texttt{";
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < address.size(); ++i) {
    if (std::string_view("/.-_?&=#").find(address[i]) != std::string_view::npos) {
      out += text_run(address.substr(start, i + 1 - start)) + "\\allowbreak{}";
      start = i + 1;
    }
  }
  return out + text_run(address.substr(start)) + "}";
}

// `address` as a PDF string in hexadecimal (which TeX reads as nothing but digits), each byte that
// a URI does not hold as it is (a blank, a control character, one outside ASCII) percent-encoded.
std::string uri_hex(std::string_view address) {
  std::string hex;
  const auto byte = [&hex](unsigned char b) {
    hex += kHexDigits[b >> 4];
    hex += kHexDigits[b & 0xF];
  };
  for (const char c : address) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) {
      byte('%');
      byte(static_cast<unsigned char>(kHexDigits[b >> 4]));
      byte(static_cast<unsigned char>(kHexDigits[b & 0xF]));
    } else {
      byte(b);
    }
  }
  return hex;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character an entity ("&amp;", "&#945;", "&#x3B1;") stands for; the entity as typed when it
// is not one of the few named ones or not a character.
std::string entity_text(std::string_view entity) {
  constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
      {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\xC2\xA0"}};
  for (const auto& [name, text] : kNamed) {
    if (entity == name) return std::string(text);
  }
  if (entity.size() < 4 || !entity.starts_with("&#") || !entity.ends_with(';')) {
    return std::string(entity);
  }
  const bool hex = entity[2] == 'x' || entity[2] == 'X';
  const std::string_view digits = entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3));
  char32_t code = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9'          ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
    if (digit < 0 || code > 0x10FFFF) return std::string(entity);
    code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
  }
  if (digits.empty() || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::string(entity);
  }
  std::string out;
  append_utf8(out, code == 0 ? 0xFFFD : code);
  return out;
}

// `reason` inside \typeout: a backslash prints as itself.
std::string log_words(std::string_view reason) {
  std::string out;
  for (const char c : reason) out += c == '\\' ? std::string("\\string\\") : std::string(1, c);
  return out;
}

std::string roman(int n) {
  constexpr std::string_view kRoman[] = {"i", "ii", "iii", "iv"};
  return std::string(kRoman[std::clamp(n, 1, 4) - 1]);
}

// Writes LaTeX from md4c's events. Headings and links are gathered before they are written (a
// heading's outline entry needs its whole text, a link its address after its text), so output
// goes to the innermost open gathering; each holds the LaTeX and the plain text.
class Renderer {
 public:
  Renderer(const ReportText& text, TextState& state) : text_(text), state_(state) {
    gathered_.emplace_back();
  }

  std::string render() {
    parse_markdown(text_.markdown, *this);
    return std::move(gathered_.front().latex);
  }

 private:
  template <class Renderer>
  friend void orvik::parse_markdown(std::string_view, Renderer&);

  // A span begun: where its opening stands in the gathered LaTeX and plain text, and the
  // Markdown mark that began it.
  struct OpenSpan {
    MD_SPANTYPE type;
    std::size_t latex_at;
    std::size_t plain_at;
    std::string mark;
  };
  struct Gathered {
    std::string latex;
    std::string plain;
    std::string address;  // a link's or a picture's
    bool picture = false;
    std::size_t line = 0;  // a link's editor line: its text's, or its address's
    bool text_seen = false;
    std::vector<OpenSpan> open;  // emphasis, strong and code spans begun and not yet ended
  };
  // A list or a quote; `environment` is false when LaTeX's nesting is used up and its items are
  // plain paragraphs.
  struct Container {
    MD_BLOCKTYPE type;
    bool environment;
    unsigned next_number = 1;
    char delimiter = '.';
  };

  void put(std::string_view latex, std::string_view plain = {}) {
    gathered_.back().latex += latex;
    gathered_.back().plain += plain;
  }

  // md4c can report a span's end without its start, or a start without its end (emphasis marks
  // beside a link, as in Maxima's "a[0](x*y)*b"). Such a mark closes no emphasis, so it stays
  // text as typed: an end that closes nothing prints its mark, and an emphasis still open when
  // its block or link ends becomes its mark again; the braces always balance.
  void open_span(MD_SPANTYPE type, std::string_view opening) {
    Gathered& gathered = gathered_.back();
    gathered.open.push_back({type, gathered.latex.size(), gathered.plain.size(), mark(type)});
    put(opening);
  }

  void close_span(MD_SPANTYPE type) {
    std::vector<OpenSpan>& open = gathered_.back().open;
    if (open.empty() || open.back().type != type) {
      if (type != MD_SPAN_CODE) {
        const std::string typed = mark(type);
        put(text_run(typed), typed);
      }
      return;
    }
    open.pop_back();
    put("}");
  }

  void close_open_spans() {
    Gathered& gathered = gathered_.back();
    while (!gathered.open.empty()) {
      const OpenSpan span = gathered.open.back();
      if (span.type == MD_SPAN_CODE) {
        close_span(span.type);
        continue;
      }
      gathered.open.pop_back();
      const std::size_t opening = gathered.latex.find('{', span.latex_at) + 1 - span.latex_at;
      gathered.latex.replace(span.latex_at, opening, text_run(span.mark));
      gathered.plain.insert(span.plain_at, span.mark);
    }
  }

  std::string mark(MD_SPANTYPE type) const {
    return typed_span_mark(text_.markdown, text_end_, type == MD_SPAN_STRONG);
  }

  int block(MD_BLOCKTYPE type, void* detail, bool enter) {
    if (!enter) close_open_spans();
    const bool top = containers_.empty();
    switch (type) {
      case MD_BLOCK_P:
        put(enter ? (top ? "\\par\\noindent " : "") : (top ? "\\par\\medskip\n" : "\\par\n"));
        break;
      case MD_BLOCK_H:
        if (enter) {
          gathered_.emplace_back();
        } else {
          heading(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
        }
        break;
      case MD_BLOCK_QUOTE:
        container(type, enter, "quote", list_depth_ < kListDepth);
        break;
      case MD_BLOCK_UL:
        container(type, enter, "itemize",
                  list_depth_ < kListDepth && depth_of(MD_BLOCK_UL) < kOneKindDepth);
        break;
      case MD_BLOCK_OL:
        container(type, enter, "enumerate",
                  list_depth_ < kListDepth && depth_of(MD_BLOCK_OL) < kOneKindDepth);
        if (enter) {
          const auto* list = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
          containers_.back().next_number = list->start;
          containers_.back().delimiter = list->mark_delimiter;
          if (containers_.back().environment && list->start != 1) {
            put("\\setcounter{enum" + roman(depth_of(MD_BLOCK_OL)) + "}{" +
                std::to_string(static_cast<long long>(list->start) - 1) + "}\n");
          }
        }
        break;
      case MD_BLOCK_LI:
        if (enter) {
          item();
        } else if (!gathered_.back().latex.ends_with('\n')) {
          put("\n");
        }
        break;
      case MD_BLOCK_HR:
        if (enter) put("\\par\\noindent\\rule{\\linewidth}{0.4pt}\\par\\medskip\n");
        break;
      case MD_BLOCK_CODE:
        if (enter) {
          code_block_ = std::string();
        } else {
          code_block_listing();
        }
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
          open_span(type, type == MD_SPAN_EM       ? "\\emph{"
                          : type == MD_SPAN_STRONG ? "\\textbf{"
                                                   : "\\texttt{");
        } else {
          close_span(type);
        }
        break;
      case MD_SPAN_A:
      case MD_SPAN_IMG:
        if (enter) {
          const MD_ATTRIBUTE& address = type == MD_SPAN_A
                                            ? static_cast<const MD_SPAN_A_DETAIL*>(detail)->href
                                            : static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src;
          gathered_.emplace_back();
          gathered_.back().address = attribute_text(address);
          gathered_.back().picture = type == MD_SPAN_IMG;
          gathered_.back().line = line_of(address.text);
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
    if (gathered_.size() > 1 && !gathered_.back().text_seen) {
      gathered_.back().text_seen = true;
      gathered_.back().line = line_of(text.data());
    }
    switch (type) {
      case MD_TEXT_NULLCHAR:  // (in text, code or maths alike)
        if (code_block_ || maths_) {
          *(code_block_ ? code_block_ : maths_) += "\xEF\xBF\xBD";
        } else {
          put(text_run("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
        }
        break;
      case MD_TEXT_BR:
        put(gathered_.size() > 1 ? " " : "\\newline\n", " ");
        break;
      case MD_TEXT_SOFTBR:
        put("\n", " ");
        break;
      case MD_TEXT_ENTITY: {
        const std::string character = entity_text(text);
        put(text_run(character), character);
        break;
      }
      case MD_TEXT_LATEXMATH:
        if (!maths_) break;
        if (maths_line_ == 0) maths_line_ = line_of(text.data());
        *maths_ += text;
        break;
      case MD_TEXT_CODE:
        if (code_block_) {
          *code_block_ += text;
          break;
        }
        put(text_run(text), text);
        break;
      default:  // normal text (and HTML, which is read as text)
        put(text_run(text), text);
        break;
    }
    return 0;
  }

  std::size_t line_of(const char* at) const {
    return markdown_line(text_.markdown, text_.line, at);
  }

  std::string attribute_text(const MD_ATTRIBUTE& attribute) const {
    std::string out;
    if (attribute.size == 0) return out;
    for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
      const std::string_view part(attribute.text + attribute.substr_offsets[i],
                                  attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
      switch (attribute.substr_types[i]) {
        case MD_TEXT_NULLCHAR:
          out += "\xEF\xBF\xBD";
          break;
        case MD_TEXT_ENTITY:
          out += entity_text(part);
          break;
        default:
          out += part;
          break;
      }
    }
    return out;
  }

  int depth_of(MD_BLOCKTYPE type) const {
    return static_cast<int>(
        std::count_if(containers_.begin(), containers_.end(),
                      [&](const Container& c) { return c.type == type && c.environment; }));
  }

  void container(MD_BLOCKTYPE type, bool enter, std::string_view environment, bool room) {
    if (enter) {
      containers_.push_back({type, room});
      if (room) {
        ++list_depth_;
        put("\\begin{" + std::string(environment) + "}\n");
      }
      return;
    }
    if (containers_.back().environment) {
      --list_depth_;
      put("\\end{" + std::string(environment) + "}\n");
    }
    containers_.pop_back();
  }

  void item() {
    Container& list = containers_.back();
    if (list.environment) {
      put("\\item ");
    } else if (list.type == MD_BLOCK_OL) {
      put("\\par\\noindent " + std::to_string(list.next_number++) + list.delimiter + " ");
    } else {
      put("\\par\\noindent\\textbullet{} ");
    }
  }

  void heading(unsigned level) {
    const Gathered title = std::move(gathered_.back());
    gathered_.pop_back();
    const int number = ++state_.headings;
    state_.level = static_cast<int>(level);
    const std::string_view command = level == 1   ? "section"
                                     : level == 2 ? "subsection"
                                                  : "subsubsection";
    const std::string destination = "orvik.heading." + std::to_string(number);
    state_.outline.push_back({state_.level, destination, title.plain});
    put(std::string(kHeadingBreak) + "\\" + std::string(command) + "*{\\orvikanchor{" +
            destination + "}" + title.latex + "}\n",
        title.plain);
  }

  // A link to a web or mail address goes there from its text and address; any other stays text,
  // and the log says so. A picture is shown as its text and source.
  void link() {
    const Gathered link = std::move(gathered_.back());
    gathered_.pop_back();
    if (link.address.empty()) {
      put(link.latex, link.plain);
      return;
    }
    const bool address_only = link.plain.empty() || link.plain == link.address;
    const std::string latex = address_only ? address_latex(link.address)
                                           : link.latex + " (" + address_latex(link.address) + ")";
    const std::string plain = address_only ? link.address : link.plain + " (" + link.address + ")";
    if (link.picture) {
      put(latex, plain);
    } else if (link_allowed(link.address)) {
      put("\\leavevmode\\pdfstartlink attr{/Border[0 0 0]} user{/Subtype/Link/A<</S/URI/URI<" +
              uri_hex(link.address) + ">>>}" + latex + "\\pdfendlink{}",
          plain);
    } else {
      put(latex + "\\orviklog{link as text on line " +
              std::to_string(link.line == 0 ? text_.line : link.line) + "}",
          plain);
    }
  }

  void maths(bool display) {
    const std::string maths = std::move(*maths_);
    maths_.reset();
    const int number = ++state_.maths;
    const std::string line = std::to_string(maths_line_ == 0 ? text_.line : maths_line_);
    const std::string dollars = display ? "$$" : "$";
    const std::string typed = dollars + maths + dollars;
    const std::string refusal =
        state_.as_code.contains(number) ? "LaTeX rejected it" : maths_refusal(maths);
    if (!refusal.empty()) {
      put("\\texttt{" + text_run(typed) + "}\\orviklog{typed maths on line " + line + ": " +
              log_words(refusal) + "}",
          typed);
      return;
    }
    // A display inside a heading or a link's text is set in the line.
    const bool shown_apart = display && gathered_.size() == 1;
    put("\\orviklog{text maths " + std::to_string(number) + " on line " + line + "}" +
            (shown_apart ? "\\[" : "\\(") + tex_math_letters(maths) +
            (shown_apart ? "\\]" : "\\)") + "\\orviklog{text maths end}",
        typed);
  }

  void code_block_listing() {
    std::string code = std::move(*code_block_);
    code_block_.reset();
    if (code.ends_with('\n')) code.pop_back();
    const ListingBody listing = listing_body(code);
    std::string_view options = listing.options;
    while (options.starts_with(',')) options.remove_prefix(1);
    put("\\begin{lstlisting}" + (options.empty() ? "" : "[" + std::string(options) + "]") + "\n" +
        listing.text + "\n\\end{lstlisting}\n");
  }

  const ReportText& text_;
  TextState& state_;
  std::vector<Gathered> gathered_;
  std::vector<Container> containers_;
  int list_depth_ = 0;
  std::optional<std::string> code_block_;  // the text of the code block being read
  std::optional<std::string> maths_;       // the inside of the maths span being read
  std::size_t maths_line_ = 0;
  const char* text_end_ = nullptr;  // where the text read last ends in the Markdown
};

}  // namespace

std::string markdown_latex(const ReportText& text, TextState& state) {
  return Renderer(text, state).render();
}

std::string maths_refusal(std::string_view maths) {
  // TeX reads "^^" and two hexadecimal digits as one character before anything else, so a control
  // word could be spelled with them.
  if (contains(maths, "^^")) return "it holds two carets";
  int braces = 0;
  std::vector<std::string_view> environments;
  for (std::size_t i = 0; i < maths.size(); ++i) {
    const char c = maths[i];
    if (c == '{') ++braces;
    if (c == '}' && --braces < 0) return "its braces do not balance";
    if (c == '%') return "it holds a percent sign";
    if (c == '$') return "it holds a dollar sign";
    if (c != '\\') continue;
    if (i + 1 == maths.size()) return "it ends in a backslash";
    std::size_t end = i + 1;
    while (end < maths.size() && is_letter(maths[end])) ++end;
    if (end == i + 1) {
      const char symbol = maths[i + 1];
      if (kMathsSymbols.find(symbol) != std::string_view::npos) {
        ++i;
        continue;
      }
      if (symbol > ' ' && symbol < 0x7F) return "it uses \\" + std::string(1, symbol);
      const Decoded d = decode_at(maths, i + 1);
      std::string code;
      for (char32_t u = d.code == kInvalid ? 0xFFFD : d.code; u > 0 || code.size() < 4; u >>= 4) {
        code.insert(code.begin(), kHexDigits[u & 0xF]);
      }
      return "it uses \\ before U+" + code;
    }
    const std::string_view word = maths.substr(i + 1, end - i - 1);
    i = end - 1;
    if (word != "begin" && word != "end") {
      if (maths_command_allowed(word)) continue;
      return "it uses \\" + std::string(word.substr(0, 20));
    }
    std::size_t open = end;
    while (open < maths.size() && maths[open] == ' ') ++open;
    const std::size_t close =
        open < maths.size() && maths[open] == '{' ? maths.find('}', open) : std::string_view::npos;
    if (close == std::string_view::npos) return "its \\begin and \\end differ";
    const std::string_view name = maths.substr(open + 1, close - open - 1);
    if (name == "document") return "it would end the document";
    if (!maths_environment_allowed(name)) {
      const bool shown = name.size() <= 13 && std::all_of(name.begin(), name.end(), [](char n) {
                           return is_letter(n) || n == '*';
                         });
      return shown ? "it uses \\" + std::string(word) + "{" + std::string(name) + "}"
                   : "it uses an unknown environment";
    }
    if (word == "begin") {
      environments.push_back(name);
    } else if (environments.empty() || environments.back() != name) {
      return "its \\begin and \\end differ";
    } else {
      environments.pop_back();
    }
    i = close;
  }
  if (braces != 0) return "its braces do not balance";
  if (!environments.empty()) return "its \\begin and \\end differ";
  return {};
}

bool link_allowed(std::string_view address) {
  std::string scheme;
  for (const char c : address.substr(0, address.find(':'))) {
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return address.find(':') != std::string_view::npos &&
         (scheme == "http" || scheme == "https" || scheme == "mailto");
}

std::string pdf_outline(const std::vector<OutlineEntry>& entries) {
  // Each entry's parent: the nearest entry before it of a lower level that is no leaf.
  std::vector<int> children(entries.size(), 0);
  std::vector<std::size_t> open;  // the entries that later ones may stand under
  for (std::size_t i = 0; i < entries.size(); ++i) {
    while (!open.empty() && entries[open.back()].level >= entries[i].level) open.pop_back();
    if (!open.empty()) ++children[open.back()];
    if (!entries[i].leaf) open.push_back(i);
  }
  std::string lines;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string hex = "<FEFF";
    const auto unit = [&hex](char32_t u) {
      constexpr char kDigits[] = "0123456789ABCDEF";
      for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(u >> shift) & 0xF];
    };
    const std::string& text = entries[i].text;
    for (std::size_t at = 0; at < text.size();) {
      const Decoded d = decode_at(text, at);
      at += d.length;
      const char32_t c = d.code == kInvalid ? 0xFFFD : d.code < 0x20 ? U' ' : d.code;
      if (c < 0x10000) {
        unit(c);
      } else {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
    lines += "\\pdfoutline goto name{" + entries[i].destination + "} count " +
             std::to_string(children[i]) + " {" + hex + ">}\n";
  }
  return lines;
}

std::string pdf_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    const char c = text[i];
    if (d.code == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else if (d.code >= 0x80) {
      out += text.substr(i, d.length);
    } else if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else {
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
        case '<':
          out += "\\textless{}";
          break;
        case '>':
          out += "\\textgreater{}";
          break;
        case '|':
          out += "\\textbar{}";
          break;
        case '{':
        case '}':
        case '#':
        case '%':
        case '&':
        case '$':
        case '_':
          out += '\\';
          out += c;
          break;
        default:
          out += c;
          break;
      }
    }
    i += d.length;
  }
  return out;
}

}  // namespace orvik
