// The report's text: Markdown to LaTeX for each element, every text character printed as typed,
// the mathematics passed to TeX between marks for the log or shown as typed, and the texts of the
// PDF's outline.
#include "core/markdown.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/html_document.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

// The LaTeX of `markdown` written at line 10, as the first piece of a document.
std::string latex(const std::string& markdown) {
  TextState state;
  return markdown_latex({markdown, 10}, state);
}

// What stands before each heading, so that headings in a row may break across pages.
const std::string kBreak = "\\csname if@nobreak\\endcsname\\penalty9999 \\fi";

// The log's mark of a link on line 10 shown as text.
const std::string kLinkAsText = "\\orviklog{link as text on line 10}";

// A link's LaTeX: `shown` going to the address whose bytes `hex` gives.
std::string web_link(const std::string& hex, const std::string& shown) {
  return "\\leavevmode\\pdfstartlink attr{/Border[0 0 0]} user{/Subtype/Link/A<</S/URI/URI<" + hex +
         ">>>}" + shown + "\\pdfendlink{}";
}

// An inline maths span's LaTeX with its marks.
std::string inline_maths(int number, int line, const std::string& maths) {
  return "\\orviklog{text maths " + std::to_string(number) + " on line " +
         std::to_string(line) + "}\\(" + maths + "\\)\\orviklog{text maths end}";
}

struct MarkdownCase {
  const char* name;
  std::string markdown;
  std::string latex;
};

void PrintTo(const MarkdownCase& c, std::ostream* os) {
  *os << c.name;
}

class Markdown : public testing::TestWithParam<MarkdownCase> {};

TEST_P(Markdown, BecomesLatex) {
  EXPECT_EQ(latex(GetParam().markdown), GetParam().latex);
}

INSTANTIATE_TEST_SUITE_P(
    Elements, Markdown,
    testing::Values(
        // Headings are unnumbered sections (three sizes), each with its anchor for the outline.
        MarkdownCase{"Headings", "# One\n## Two\n### Three\n#### Four",
                     kBreak + "\\section*{\\orvikanchor{orvik.heading.1}One}\n" + kBreak +
                         "\\subsection*{\\orvikanchor{orvik.heading.2}Two}\n" + kBreak +
                         "\\subsubsection*{\\orvikanchor{orvik.heading.3}Three}\n" + kBreak +
                         "\\subsubsection*{\\orvikanchor{orvik.heading.4}Four}\n"},
        MarkdownCase{"SetextHeading",
                     "Title\n=====", kBreak + "\\section*{\\orvikanchor{orvik.heading.1}Title}\n"},
        MarkdownCase{"HeadingWithSpansAndMaths", "# The *sum* of `a_i` is $$s$$ 50%",
                     kBreak +
                         "\\section*{\\orvikanchor{orvik.heading.1}The \\emph{sum} of "
                         "\\texttt{a\\_i} is " +
                         inline_maths(1, 10, "s") + " 50\\%}\n"},
        MarkdownCase{"ParagraphsAndBreaks", "One\nline two  \nafter a hard break\n\nTwo",
                     "\\par\\noindent One\nline two\\newline\nafter a hard break\\par\\medskip\n"
                     "\\par\\noindent Two\\par\\medskip\n"},
        MarkdownCase{"EmphasisStrongAndCode", "*a* _b_ **c** __d__ `e_f\\g` ``h `i` j``",
                     "\\par\\noindent \\emph{a} \\emph{b} \\textbf{c} \\textbf{d} "
                     "\\texttt{e\\_f\\textbackslash{}g} "
                     "\\texttt{h \\textasciigrave{}i\\textasciigrave{} j}\\par\\medskip\n"},
        // TeX's specials print as typed, and so do the pairs the fonts would join into one sign.
        MarkdownCase{
            "SpecialsInText", "50% & $5 #1 a_b ~ ^ { } < > | \\\\ -- '' `` ,, ?`",
            "\\par\\noindent 50\\% \\& \\$5 \\#1 a\\_b \\textasciitilde{} "
            "\\textasciicircum{} \\{ \\} \\textless{} \\textgreater{} \\textbar{} "
            "\\textbackslash{} -{}- \\textquotesingle{}\\textquotesingle{} "
            "\\textasciigrave{}\\textasciigrave{} ,{}, ?\\textasciigrave{}\\par\\medskip\n"},
        MarkdownCase{"LettersOutsideAscii", "Übung: α and 😀",
                     "\\par\\noindent Übung: \\ensuremath{\\alpha} and \\orvikmissing{1F600}"
                     "\\par\\medskip\n"},
        // Markdown's escapes give the character itself.
        MarkdownCase{"BackslashEscapes", "\\*not em\\* \\$5\\$ \\# no heading",
                     "\\par\\noindent *not em* \\$5\\$ \\# no heading\\par\\medskip\n"},
        MarkdownCase{"TightBulletedList", "- one\n- two",
                     "\\begin{itemize}\n\\item one\n\\item two\n\\end{itemize}\n"},
        MarkdownCase{"LooseListItemsHoldParagraphs", "* one\n\n  more\n* two",
                     "\\begin{itemize}\n\\item one\\par\nmore\\par\n\\item two\\par\n"
                     "\\end{itemize}\n"},
        MarkdownCase{"NumberedListKeepsItsStart", "3. three\n4. four",
                     "\\begin{enumerate}\n\\setcounter{enumi}{2}\n\\item three\n\\item four\n"
                     "\\end{enumerate}\n"},
        MarkdownCase{"NestedNumberedList", "- a\n  1) b",
                     "\\begin{itemize}\n\\item a\\begin{enumerate}\n\\item b\n"
                     "\\end{enumerate}\n\\end{itemize}\n"},
        // LaTeX nests itemize four deep: the fifth list's items are paragraphs with a bullet.
        MarkdownCase{"ListsDeeperThanLatexAllows", "- 1\n  - 2\n    - 3\n      - 4\n        - 5",
                     "\\begin{itemize}\n\\item 1\\begin{itemize}\n\\item 2\\begin{itemize}\n"
                     "\\item 3\\begin{itemize}\n\\item 4\\par\\noindent\\textbullet{} 5\n"
                     "\\end{itemize}\n\\end{itemize}\n\\end{itemize}\n\\end{itemize}\n"},
        MarkdownCase{"BlockQuote", "> quoted\n> text\n>\n> again",
                     "\\begin{quote}\nquoted\ntext\\par\nagain\\par\n\\end{quote}\n"},
        MarkdownCase{"HorizontalRule", "a\n\n---\n\n***",
                     "\\par\\noindent a\\par\\medskip\n"
                     "\\par\\noindent\\rule{\\linewidth}{0.4pt}\\par\\medskip\n"
                     "\\par\\noindent\\rule{\\linewidth}{0.4pt}\\par\\medskip\n"},
        // Code blocks are listings; one that holds the listing's end gets it through an escape.
        MarkdownCase{"FencedCodeBlock", "```maxima\nf(x) := x^2;\n  50% & $\n```",
                     "\\begin{lstlisting}\nf(x) := x^2;\n  50% & $\n\\end{lstlisting}\n"},
        MarkdownCase{"IndentedCodeBlockEndingTheListing", "    a\n    \\end{lstlisting}",
                     "\\begin{lstlisting}[escapechar=\x01]\na\n"
                     "\x01\\textbackslash\x01"
                     "end{lstlisting}\n\\end{lstlisting}\n"},
        // Links show their text and their address, which may break after its separators; an
        // address shown as itself appears once. A web or mail address is a link, its address in
        // hexadecimal (TeX reads nothing but digits there), what a URI does not hold as it is
        // percent-encoded.
        MarkdownCase{"LinkWithAddress", "[the manual](https://a.org/x_y?q=1#z)",
                     "\\par\\noindent " +
                         web_link("68747470733A2F2F612E6F72672F785F793F713D31237A",
                                  "the manual (\\texttt{https:/\\allowbreak{}/\\allowbreak{}"
                                  "a.\\allowbreak{}org/\\allowbreak{}x\\_\\allowbreak{}"
                                  "y?\\allowbreak{}q=\\allowbreak{}1\\#\\allowbreak{}z})") +
                         "\\par\\medskip\n"},
        MarkdownCase{
            "AutolinkAndEmptyLink", "<http://x.y> [no address]()",
            "\\par\\noindent " +
                web_link("687474703A2F2F782E79",
                         "\\texttt{http:/\\allowbreak{}/\\allowbreak{}x.\\allowbreak{}y}") +
                " no address\\par\\medskip\n"},
        MarkdownCase{"LinkAddressOutsideAscii", "[a](http://é.x/%7e)",
                     "\\par\\noindent " +
                         web_link("687474703A2F2F254333254139"
                                  "2E782F253765",
                                  "a (\\texttt{http:/\\allowbreak{}/\\allowbreak{}é.\\allowbreak{}"
                                  "x/\\allowbreak{}\\%7e})") +
                         "\\par\\medskip\n"},
        // Any other address is text, and the log names the link's line.
        MarkdownCase{"LinkToAProgramIsText", "see\n[here](run:/usr/bin/xcalc)",
                     "\\par\\noindent see\nhere (\\texttt{run:/\\allowbreak{}usr/\\allowbreak{}"
                     "bin/\\allowbreak{}xcalc})\\orviklog{link as text on line 11}"
                     "\\par\\medskip\n"},
        // md4c may report an emphasis' end without its start, or its start without its end, when
        // its marks stand beside links (Maxima's "f[0](x*y)*g[1](x*y)"): such a mark closes no
        // emphasis and stays as typed, and the braces balance. (Each such link is named, as what
        // it shows is not what was typed.)
        MarkdownCase{"EmphasisEndWithoutStartBesideLinks", "%p[0](a*t)*%q[1](a*t)/r",
                     "\\par\\noindent \\%p0 (\\texttt{a*t})" + kLinkAsText +
                         "*\\%q1 (\\texttt{a*t})" + kLinkAsText + "/r\\par\\medskip\n"},
        MarkdownCase{"EmphasisStartWithoutEndBesideLinks", "a[0](x*y)*b[1](x*y)/c",
                     "\\par\\noindent a0 (\\texttt{x*y})" + kLinkAsText + "*b1 (\\texttt{x*y})" +
                         kLinkAsText + "/c\\par\\medskip\n"},
        MarkdownCase{"StrongStartWithoutEndBesideLinks", "a[0](x_y)__b[1](x__y)/c __d__",
                     "\\par\\noindent a0 (\\texttt{x\\_\\allowbreak{}y})" + kLinkAsText +
                         "\\_\\_b1 (\\texttt{x\\_\\allowbreak{}\\_\\allowbreak{}y})" + kLinkAsText +
                         "/c \\textbf{d}\\par\\medskip\n"},
        MarkdownCase{"PictureAsItsTextAndSource", "![a plot](plot.png)",
                     "\\par\\noindent a plot (\\texttt{plot.\\allowbreak{}png})\\par\\medskip\n"},
        MarkdownCase{"Entities", "&amp; &lt; &#945; &#x3b1; &copy; &#0;",
                     "\\par\\noindent \\& \\textless{} \\ensuremath{\\alpha} "
                     "\\ensuremath{\\alpha} \\&copy; \\orvikmissing{FFFD}\\par\\medskip\n"},
        // HTML is not read: it prints as typed.
        MarkdownCase{
            "HtmlIsText", "<b>x</b>\n\n<div>y</div>",
            "\\par\\noindent \\textless{}b\\textgreater{}x\\textless{}/b\\textgreater{}"
            "\\par\\medskip\n"
            "\\par\\noindent \\textless{}div\\textgreater{}y\\textless{}/div\\textgreater{}"
            "\\par\\medskip\n"},
        // Mathematics goes to TeX as typed, between marks that name its number and line; a
        // display stands apart except in a heading or a link's text.
        MarkdownCase{"InlineAndDisplayMaths",
                     "Height $h(t) = h_0 - \\frac{1}{2} g t^2$ and\n$$v = \\int_0^t g\\,d\\tau$$",
                     "\\par\\noindent Height " +
                         inline_maths(1, 10, "h(t) = h_0 - \\frac{1}{2} g t^2") +
                         " and\n\\orviklog{text maths 2 on line 11}"
                         "\\[v = \\int_0^t g\\,d\\tau\\]\\orviklog{text maths end}"
                         "\\par\\medskip\n"},
        MarkdownCase{
            "GreekLettersInMaths", "$α+β$",
            "\\par\\noindent " + inline_maths(1, 10, "{\\alpha}+{\\beta}") + "\\par\\medskip\n"},
        // A dollar (or two) without its pair is text.
        MarkdownCase{"DollarsWithoutMaths", "costs $5, or $$ more",
                     "\\par\\noindent costs \\$5, or \\$\\$ more\\par\\medskip\n"},
        // What would harm the document is shown as typed, and the log says why.
        MarkdownCase{"UnbalancedBracesShownAsTyped", "a ${x$ b",
                     "\\par\\noindent a \\texttt{\\$\\{x\\$}\\orviklog{typed maths on line "
                     "10: its braces do not balance} b\\par\\medskip\n"},
        MarkdownCase{"CommandShownAsTyped", "\n\n$$\\input{x}$$",
                     "\\par\\noindent \\texttt{\\$\\$\\textbackslash{}input\\{x\\}\\$\\$}"
                     "\\orviklog{typed maths on line 12: it uses \\string\\input}"
                     "\\par\\medskip\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The spans are numbered through the whole document; a span LaTeX rejected is shown as typed.
TEST(MarkdownState, NumbersCarryOnAndRejectedSpansAreTyped) {
  TextState state;
  state.as_code = {3};
  EXPECT_EQ(markdown_latex({"# A *b* `c_d`\n$x$", 3}, state),
            kBreak +
                "\\section*{\\orvikanchor{orvik.heading.1}A \\emph{b} \\texttt{c\\_d}}\n"
                "\\par\\noindent " +
                inline_maths(1, 4, "x") + "\\par\\medskip\n");
  EXPECT_EQ(markdown_latex({"### B $$y$$\n$y^$ $z$", 7}, state),
            kBreak + "\\subsubsection*{\\orvikanchor{orvik.heading.2}B " + inline_maths(2, 7, "y") +
                "}\n\\par\\noindent \\texttt{\\$y\\textasciicircum{}\\$}\\orviklog{typed "
                "maths on line 8: LaTeX rejected it} " +
                inline_maths(4, 8, "z") + "\\par\\medskip\n");
  EXPECT_EQ(state.maths, 4);
  EXPECT_EQ(state.headings, 2);
  EXPECT_EQ(state.level, 3);
  // The outline shows a heading as typed, its marks gone and its maths with its dollars.
  EXPECT_EQ(state.outline, (std::vector<OutlineEntry>{{1, "orvik.heading.1", "A b c_d"},
                                                      {3, "orvik.heading.2", "B $$y$$"}}));
  EXPECT_EQ(markdown_latex({"", 9}, state), "");
  EXPECT_EQ(state.level, 3);
}

struct RefusalCase {
  const char* name;
  std::string maths;
  std::string refusal;  // empty: TeX may see it
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class MathsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(MathsRefusal, SaysWhyOrNothing) {
  EXPECT_EQ(maths_refusal(GetParam().maths), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MathsRefusal,
    testing::Values(
        // What mathematics uses passes: the commands and environments of the packages the report
        // loads, and Maxima's own TeX.
        RefusalCase{"Fraction", "\\frac{a}{b} + \\sqrt[3]{x}", ""},
        RefusalCase{"Matrix", "\\begin{pmatrix} a & b \\\\ c & d \\end {pmatrix}", ""},
        RefusalCase{"SmallMatrix", "\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}", ""},
        RefusalCase{"EscapedSpecials", "\\{ 50\\% \\} \\# \\_ \\$ \\&", ""},
        RefusalCase{"Delimiters", "\\left( \\longrightarrow \\middle| \\Bigl\\| \\right.", ""},
        RefusalCase{"TextInside", "x \\text{if } y \\quad \\mathrm{d}x\\,\\;\\!\\:\\ z", ""},
        RefusalCase{"GreekAndPowers", "\\alpha^2 + \\Omega_{\\varphi}", ""},
        RefusalCase{"SumAndIntegral", "\\sum_{i=1}^n i = \\int_0^\\infty e^{-x}\\,dx", ""},
        RefusalCase{"Fonts",
                    "\\mathbb{R} \\mathcal{L} \\mathbf{v} \\boldsymbol{\\mu} \\mathfrak{g}", ""},
        RefusalCase{"Cases", "f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & \\text{else} \\end{cases}",
                    ""},
        RefusalCase{"AlignedAndArray",
                    "\\begin{aligned} a &= b \\\\ &\\leq c \\end{aligned} "
                    "\\begin{array}{c|c} \\hline x & y \\end{array}",
                    ""},
        RefusalCase{"AccentsAndBraces",
                    "\\overline{z} \\hat{x} \\underbrace{a+b}_{2} \\xrightarrow{n\\to\\infty} "
                    "\\operatorname{sgn} \\not\\equiv \\binom{n}{k}",
                    ""},
        RefusalCase{"MaximasOwnTex", "{{x}\\over{y}}+\\sqrt{2}\\,\\pi \\cr", ""},
        RefusalCase{"Colour", "\\color{red} x \\textcolor{blue}{y}", ""},
        // What harms the document does not.
        RefusalCase{"ClosingBraceFirst", "}{", "its braces do not balance"},
        RefusalCase{"OpenBrace", "\\frac{1}{", "its braces do not balance"},
        RefusalCase{"Percent", "a % b", "it holds a percent sign"},
        RefusalCase{"Carets", "^^5c", "it holds two carets"},
        RefusalCase{"EndsMaths", "a \\) b", "it uses \\)"},
        RefusalCase{"StartsDisplay", "\\[ b", "it uses \\["},
        RefusalCase{"Input", "\\input{/etc/passwd}", "it uses \\input"},
        RefusalCase{"Definition", "\\def\\x{1}", "it uses \\def"},
        RefusalCase{"CatcodeChange", "\\catcode`\\a=13", "it uses \\catcode"},
        RefusalCase{"Write", "\\write18{ls}", "it uses \\write"},
        RefusalCase{"PdfPrimitive", "\\pdfliteral{0 g}", "it uses \\pdfliteral"},
        RefusalCase{"ForgedMark", "\\orvikcalculation{1}", "it uses \\orvikcalculation"},
        RefusalCase{"InteractionMode", "\\errorstopmode", "it uses \\errorstopmode"},
        RefusalCase{"LongNameIsCut", "\\pdfaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                    "it uses \\pdfaaaaaaaaaaaaaaaaa"},
        RefusalCase{"EndOfDocument", "\\end{document}", "it would end the document"},
        RefusalCase{"EndWithoutBegin", "\\end{array}", "its \\begin and \\end differ"},
        RefusalCase{"BeginWithoutEnd", "\\begin{array}{c} x", "its \\begin and \\end differ"},
        RefusalCase{"CrossedEnvironments", "\\begin{matrix}\\begin{cases}\\end{matrix}\\end{cases}",
                    "its \\begin and \\end differ"},
        RefusalCase{"BeginWithoutName", "\\begin x", "its \\begin and \\end differ"},
        // Anything outside the table, however harmless its name looks: links (in maths never),
        // reading the run's own files, fonts that pdflatex would make, definitions that lose the
        // report, forged log marks, loops and tracing.
        RefusalCase{"UnknownWord", "\\left( \\inputsize \\right)", "it uses \\inputsize"},
        RefusalCase{"LinkToAProgram", "\\href{run:/usr/bin/xcalc}{\\text{here}}", "it uses \\href"},
        RefusalCase{"Address", "\\url{javascript:alert(1)}", "it uses \\url"},
        RefusalCase{"ReadsItsOwnScript", "\\uppercase{\\scantokens{x}}", "it uses \\uppercase"},
        RefusalCase{"Font", "\\font\\x=cmr10 \\x", "it uses \\font"},
        RefusalCase{"DefinitionThatEndsTheReport", "\\xdef\\enddocument{}", "it uses \\xdef"},
        RefusalCase{"LostPictures", "\\includegraphics{x}", "it uses \\includegraphics"},
        RefusalCase{"ForgedWarning", "\\GenericWarning{}{Orvik: calculation 1}",
                    "it uses \\GenericWarning"},
        RefusalCase{"Loop", "\\loop\\iftrue\\repeat", "it uses \\loop"},
        RefusalCase{"Tracing", "\\tracingall x", "it uses \\tracingall"},
        RefusalCase{"Label", "x \\label{a}", "it uses \\label"},
        RefusalCase{"NameBuilt", "\\csname input\\endcsname", "it uses \\csname"},
        RefusalCase{"WordSpelledWithCarets", "\\^^69nput x", "it holds two carets"},
        RefusalCase{"ControlSymbolOutsideTheTable", "a \\@ b", "it uses \\@"},
        RefusalCase{"ControlSymbolOutsideAscii", "\\\xCE\xB1", "it uses \\ before U+03B1"},
        RefusalCase{"ControlCharacter", "a\\\tb", "it uses \\ before U+0009"},
        RefusalCase{"TrailingBackslash", "x\\", "it ends in a backslash"},
        RefusalCase{"Dollar", "a $ b", "it holds a dollar sign"},
        RefusalCase{"DisplayEnvironment", "\\begin{align} x \\end{align}",
                    "it uses \\begin{align}"},
        RefusalCase{"EndOfAnEnvironmentOutsideTheTable", "x \\end{equation*}",
                    "it uses \\end{equation*}"},
        RefusalCase{"EnvironmentNameThatIsCode", "\\begin{\\input x}\\end{\\input x}",
                    "it uses an unknown environment"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinkCase {
  const char* name;
  std::string markdown;
  bool link;  // false: shown as text, and named in the log with its line
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkTarget : public testing::TestWithParam<LinkCase> {};

// The PDF and the page agree: only web and mail addresses are links.
TEST_P(LinkTarget, OnlyWebAndMailAreLinks) {
  const LinkCase& c = GetParam();
  const std::string tex = latex("\n" + c.markdown);
  EXPECT_EQ(contains(tex, "\\pdfstartlink"), c.link) << tex;
  EXPECT_EQ(contains(tex, "\\orviklog{link as text on line 11}"), !c.link) << tex;
  int level = 1;
  const std::string page = markdown_html({c.markdown, 1}, level);
  EXPECT_EQ(contains(page, "<a href="), c.link) << page;
  EXPECT_EQ(contains(page, "<code>"), !c.link) << page;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LinkTarget,
    testing::Values(LinkCase{"Web", "[go](http://a.org/x)", true},
                    LinkCase{"SecureWeb", "[go](https://a.org/x?y=1)", true},
                    LinkCase{"SchemeInCapitals", "[go](HTTPS://A.ORG)", true},
                    LinkCase{"Mail", "[go](mailto:a@b.org)", true},
                    LinkCase{"MailInMixedCase", "[go](MailTo:a@b.org)", true},
                    LinkCase{"WebAutolink", "<https://a.org>", true},
                    LinkCase{"MailAutolink", "<a@b.org>", true},
                    LinkCase{"Script", "[go](javascript:alert(1))", false},
                    LinkCase{"ScriptInMixedCase", "[go](JaVaScRiPt:alert(1))", false},
                    LinkCase{"ScriptAutolink", "<javascript:alert(1)>", false},
                    LinkCase{"Program", "[go](run:/usr/bin/xcalc)", false},
                    LinkCase{"LocalFile", "[go](file:///etc/passwd)", false},
                    LinkCase{"OtherFile", "[go](other.pdf)", false},
                    LinkCase{"FileAbove", "[go](../notes.mac)", false},
                    LinkCase{"PlaceInThePage", "[go](#calculation-1)", false},
                    LinkCase{"NoScheme", "[go](//a.org/x)", false},
                    LinkCase{"SchemeThatBeginsAlike", "[go](httpx://a.org)", false},
                    LinkCase{"Data", "[go](data:text/html,x)", false},
                    LinkCase{"ReferenceLink", "[go][r]\n\n[r]: vbscript:x", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each entry stands under the nearest entry before it of a lower level that is no leaf; the texts
// are UTF-16 in hexadecimal, a character outside the first plane as two units.
TEST(PdfOutline, EntriesUnderTheirHeadings) {
  EXPECT_EQ(pdf_outline({}), "");
  EXPECT_EQ(pdf_outline({{2, "h1", "Ab"},
                         {3, "c1", "x", true},
                         {4, "h2", "é😀"},
                         {5, "c2", "y", true},
                         {3, "c3", "\t\xff", true},
                         {1, "h3", "Z"},
                         {2, "c4", "", true}}),
            "\\pdfoutline goto name{h1} count 3 {<FEFF00410062>}\n"
            "\\pdfoutline goto name{c1} count 0 {<FEFF0078>}\n"
            "\\pdfoutline goto name{h2} count 1 {<FEFF00E9D83DDE00>}\n"
            "\\pdfoutline goto name{c2} count 0 {<FEFF0079>}\n"
            "\\pdfoutline goto name{c3} count 0 {<FEFF0020FFFD>}\n"
            "\\pdfoutline goto name{h3} count 1 {<FEFF005A>}\n"
            "\\pdfoutline goto name{c4} count 0 {<FEFF>}\n");
}

TEST(PdfText, EveryCharacterAsTyped) {
  EXPECT_EQ(pdf_text("a\\b{c}#%&$_^~<>|"),
            "a\\textbackslash{}b\\{c\\}\\#\\%\\&\\$\\_\\textasciicircum{}\\textasciitilde{}"
            "\\textless{}\\textgreater{}\\textbar{}");
  EXPECT_EQ(pdf_text("Übung α 😀"), "Übung α 😀");
  EXPECT_EQ(pdf_text("tab\there\x7f"), "tab here ");
  EXPECT_EQ(pdf_text("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace orvik
