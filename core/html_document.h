// The report as a web page: the same blocks and options as the LaTeX document, written as one
// HTML5 page that works offline. The banner and title block, the worksheet's text (Markdown, from
// md4c's events), then one "Calculation n" section per block with the command as typed, the
// result's TeX for KaTeX, its pictures, and what failed; the report's warnings stand under the
// banner.
//
// Every text written into the page goes through html_escape, so nothing the user typed or Maxima
// wrote is read as markup. Mathematics goes into the page as its TeX source, as text, inside an
// element of class "math"; the page's own script (a file beside it, as the page's security policy
// allows no inline script or style) has KaTeX set it, and shows the source as code where KaTeX
// cannot; maths that the PDF shows as typed (maths_refusal) is typed code here too. The page
// loads nothing from outside its folder: KaTeX, its fonts, the script and the style sheet lie in a
// folder beside it, and its policy forbids everything else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/block_stream.h"
#include "core/failure.h"
#include "core/markdown.h"
#include "core/tex_document.h"

namespace orvik {

// What the page needs besides the document's options.
struct HtmlOptions {
  // The folder beside the page that holds KaTeX ("katex/"), the script and the style sheet, as the
  // page names it ("report_files").
  std::string files_folder = "report_files";
  // Where the pictures are, as the page names them: "" for beside the page, or a folder with a
  // trailing "/".
  std::string pictures_folder;
  // The report's failures: each stands in the warnings list, and under its calculation when it
  // belongs to one.
  std::vector<Failure> failures;
  // What the run says of its end besides the failures; empty for nothing.
  std::string note;
  // The file of the commands the page was made from, as the page names it (a path relative to
  // it, not yet escaped for a link); empty for none.
  std::string source_link;
};

// `text` with &, <, >, " and ' written as references, fit for an element's text or an attribute.
std::string html_escape(std::string_view text);

// `text` (Markdown) as HTML: headings below the page's title (h1), never skipping a level after
// `last_level` (the level of the heading before, updated), paragraphs, emphasis, code, lists,
// quotes, rules, links to web and mail addresses (link_allowed; any other address is shown as
// text), and maths spans as elements for KaTeX (or as typed code). Never fails. Each span shown as
// typed and each link shown as text is added to `problems`, when given, with its editor line.
std::string markdown_html(const ReportText& text, int& last_level,
                          std::vector<Failure>* problems = nullptr);

// What the page's text shows as typed (its maths outside the table) or as text (its links to
// neither the web nor mail), by editor line in the order of the text: the warnings that a page
// made without LaTeX names.
std::vector<Failure> html_text_problems(const std::vector<Block>& blocks,
                                        const DocumentOptions& options);

// The page for `blocks`; its warnings name the maths of the text shown as typed and the links
// shown as text, as the page shows them.
std::string html_document(const std::vector<Block>& blocks, const DocumentOptions& options,
                          const HtmlOptions& html);

// The page's own script and style sheet, for "<files_folder>/orvik.js" and
// "<files_folder>/orvik.css".
std::string_view html_script();
std::string_view html_style();

}  // namespace orvik
