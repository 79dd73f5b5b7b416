// The report's own text: the comments of a worksheet read as CommonMark (md4c parses it; this file
// writes LaTeX from its events) with mathematics between dollars.
//
// Every text run goes through tex_text, so nothing the user types is read as TeX except the
// mathematics. That is passed to TeX as written, with a mark before and after it in pdflatex's log
// ("Orvik: text maths 3 on line 12", "Orvik: text maths end") so that `read_latex_log` can name a
// span TeX rejects; such a span is set again as typed in a code span (`as_code`). The maths may use
// what mathematics needs (core/maths_commands.h) and nothing else: a span that uses anything more,
// or whose braces or environments do not balance, goes to the code span at once, and the log says
// why ("Orvik: typed maths on line 12: it uses \xdef"). Links go only to web and mail addresses;
// any other is text, and the log says so ("Orvik: link as text on line 12"). Each mark is written
// through \orviklog, which adds the run's own mark after "Orvik" (core/latex_log.h), so that no
// text can forge one; the maths may not use \orviklog itself.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// A piece of the report's text: the Markdown of one comment, and the editor line (from 1) that
// its first line stands on.
struct ReportText {
  std::string markdown;
  std::size_t line = 0;
  friend bool operator==(const ReportText&, const ReportText&) = default;
};

// The title block that a worksheet's first comment may hold ("title: ...", "author: ...",
// "date: ..."); an empty field is not given.
struct FrontMatter {
  std::string title;
  std::string author;
  std::string date;
  friend bool operator==(const FrontMatter&, const FrontMatter&) = default;
};

// An entry of the PDF's outline: its level (1 at the top), the named destination it goes to, its
// text, and whether other entries may stand under it (a heading's may, a calculation's not).
struct OutlineEntry {
  int level = 1;
  std::string destination;
  std::string text;
  bool leaf = false;
  friend bool operator==(const OutlineEntry&, const OutlineEntry&) = default;
};

// What carries from one piece of text to the next while one document is written.
struct TextState {
  std::set<int> as_code;  // the maths spans (by number) to show as typed, in code spans
  int maths = 0;          // the maths spans numbered so far; the next one is maths + 1
  int headings = 0;       // the headings so far; each has the destination "orvik.heading.<n>"
  int level = 0;          // the level (1 to 6) of the last heading; 0 before the first
  std::vector<OutlineEntry> outline;  // the headings' entries, and whatever else is added
};

// `text` as LaTeX: headings as unnumbered sections with an anchor for the PDF's outline (and an
// entry in `state.outline`), paragraphs, emphasis, code, lists, quotes, rules, links as their text
// and address (a link to a web or mail address goes there), and the mathematics, each span numbered
// on from `state.maths`. Never fails: what Markdown does not make a mark of is text.
std::string markdown_latex(const ReportText& text, TextState& state);

// Why TeX must not see `maths` (a span's inside) as mathematics, in at most 30 characters fit for
// the log ("its braces do not balance"); empty when it may.
std::string maths_refusal(std::string_view maths);

// True when a link of the report's text may go to `address`: a web or mail address ("http:",
// "https:" or "mailto:", in any case). Any other address is shown as text, with no link.
bool link_allowed(std::string_view address);

// `text` for the PDF's document information (hyperref's \hypersetup): every character as typed.
std::string pdf_text(std::string_view text);

// The PDF's outline as pdfTeX's \pdfoutline lines, one an entry, each under the nearest entry
// before it of a lower level that is no leaf, open; its texts are written as UTF-16 in hexadecimal,
// which TeX reads as nothing but digits. Empty for no entries.
std::string pdf_outline(const std::vector<OutlineEntry>& entries);

}  // namespace orvik
