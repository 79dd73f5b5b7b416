// The report as a web page: escaping of everything written into it, the Markdown text as HTML,
// and the page's structure (policy, headings in order, calculations, results, pictures, failures
// and warnings).
#include "core/html_document.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace orvik {
namespace {

struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class Escape : public testing::TestWithParam<TextCase> {};

TEST_P(Escape, WritesReferences) {
  EXPECT_EQ(html_escape(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Escape,
    testing::Values(TextCase{"Plain", "expand((a+b)^4)", "expand((a+b)^4)"},
                    TextCase{"Specials", "a<b && c>d \"q\" 'r'",
                             "a&lt;b &amp;&amp; c&gt;d &quot;q&quot; &#39;r&#39;"},
                    TextCase{"MarkupAsText", "</pre><script>alert(1)</script>",
                             "&lt;/pre&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
                    TextCase{"ReferenceStaysText", "&amp;", "&amp;amp;"},
                    TextCase{"OtherScripts", "\xCE\xB1 \xD0\xB6 \xE2\x88\x9E",
                             "\xCE\xB1 \xD0\xB6 \xE2\x88\x9E"},
                    TextCase{"Empty", "", ""}));

std::string html(const std::string& markdown) {
  int level = 1;
  return markdown_html({markdown, 1}, level);
}

class MarkdownHtml : public testing::TestWithParam<TextCase> {};

TEST_P(MarkdownHtml, BecomesHtml) {
  EXPECT_EQ(html(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Elements, MarkdownHtml,
    testing::Values(
        // Headings stand under the page's title and never skip a level.
        TextCase{"Headings", "# One\n### Three\n## Two",
                 "<h2>One</h2>\n<h3>Three</h3>\n<h3>Two</h3>\n"},
        TextCase{"DeepHeadingFirst", "#### Deep", "<h2>Deep</h2>\n"},
        TextCase{"Spans", "A *b* **c** `d<e`",
                 "<p>A <em>b</em> <strong>c</strong> <code>d&lt;e</code></p>\n"},
        // md4c may report an emphasis' end without its start, or its start without its end, when
        // its marks stand beside links (Maxima's "f[0](x*y)*g[1](x*y)"): such a mark closes no
        // emphasis and stays as typed, and the tags balance.
        TextCase{"EmphasisEndWithoutStartBesideLinks", "%p[0](a*t)*%q[1](a*t)/r",
                 "<p>%p0 (<code>a*t</code>)*%q1 (<code>a*t</code>)/r</p>\n"},
        TextCase{"EmphasisStartWithoutEndBesideLinks", "a[0](x*y)*b[1](x*y)/c",
                 "<p>a0 (<code>x*y</code>)*b1 (<code>x*y</code>)/c</p>\n"},
        TextCase{"StrongStartWithoutEndBesideLinks", "a[0](x_y)__b[1](x__y)/c __d__",
                 "<p>a0 (<code>x_y</code>)__b1 (<code>x__y</code>)/c <strong>d</strong></p>\n"},
        TextCase{"EmphasisOpenInALink", "[a *b](https://x.y) c*",
                 "<p><a href=\"https://x.y\">a *b</a> c*</p>\n"},
        TextCase{"Lists", "1. a\n2. b\n\n- c\n\n3) d",
                 "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n<ul>\n<li>c</li>\n</ul>\n<ol "
                 "start=\"3\">\n<li>d</li>\n</ol>\n"},
        TextCase{"QuoteAndRule", "> q\n\n---", "<blockquote>\n<p>q</p>\n</blockquote>\n<hr>\n"},
        TextCase{"CodeBlock", "```\nx:<1>;\n```",
                 "<pre class=\"text-code\"><code>x:&lt;1&gt;;\n</code></pre>\n"},
        // Maths goes to KaTeX as text.
        TextCase{"Maths", "Let $a<b$ and $$\\frac{1}{2}$$",
                 "<p>Let <span class=\"math inline\">a&lt;b</span> and <span class=\"math "
                 "display\">\\frac{1}{2}</span></p>\n"},
        // Maths that the PDF shows as typed is typed code on the page too.
        TextCase{"MathsOutsideTheTable", "$\\href{run:x}{y}$, $$\\def\\a{}$$ and $x^2$",
                 "<p><code>$\\href{run:x}{y}$</code>, <code>$$\\def\\a{}$$</code> and <span "
                 "class=\"math inline\">x^2</span></p>\n"},
        // Markup the user types is text.
        TextCase{"TypedMarkup", "<script>alert('x')</script> & <b>",
                 "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &lt;b&gt;</p>\n"},
        TextCase{"Entity", "&alpha; &#945; &amp;", "<p>&alpha; &#945; &amp;</p>\n"},
        // Links go to the web or mail only; a picture is not loaded.
        TextCase{"WebLink", "[site](https://example.org/?a=1&b=\"2\")",
                 "<p><a href=\"https://example.org/?a=1&amp;b=&quot;2&quot;\">site</a></p>\n"},
        TextCase{"ScriptLink", "[click](javascript:alert(1))",
                 "<p>click (<code>javascript:alert(1)</code>)</p>\n"},
        TextCase{"Picture", "![plot](http://example.org/p.png)",
                 "<p>plot (<code>http://example.org/p.png</code>)</p>\n"},
        TextCase{"AutoLink", "<https://example.org>",
                 "<p><a href=\"https://example.org\">https://example.org</a></p>\n"}));

Block block(std::size_t n, std::string command) {
  Block b;
  b.number = n;
  b.command = std::move(command);
  b.line = n;
  b.complete = true;
  return b;
}

// The heading levels of `page`, in order.
std::vector<int> heading_levels(const std::string& page) {
  std::vector<int> levels;
  const std::regex heading("<h([1-6])[ >]");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), heading);
       it != std::sregex_iterator(); ++it) {
    levels.push_back(std::stoi((*it)[1]));
  }
  return levels;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HtmlPage : public testing::Test {
 protected:
  std::vector<Block> blocks() const {
    Block sum = block(1, "expand((a+b)^2); /* a<b & \"c\" */");
    sum.result = {"$$b^2+2\\,a\\,b+a^2$$"};
    Block plot = block(2, "draw2d(explicit(sin(x),x,0,10))");
    plot.pictures = {"plot_2.png"};
    plot.text_before = {{"# Pictures\nA <b>plot</b>.", 3}};
    Block bad = block(3, "1/0");
    bad.failure = Block::Failure::Error;
    bad.message = {"expt: undefined: 0 to a negative exponent.", "<more>"};
    Block matrix = block(4, "matrix([1,2],[3,4])");
    matrix.result = {
        "$$\\ifx\\endpmatrix\\undefined\\pmatrix{\\else\\begin{pmatrix}\\fi 1&2\\cr 3&4 "
        "\\ifx\\endpmatrix\\undefined}\\else\\end{pmatrix}\\fi$$"};
    Block text = block(5, "\"x<y\"");
    text.result = {"$$\\mbox{ x<y }$$"};
    Block definition = block(6, "f(x):=x^2");
    definition.result = {"\\begin{verbatim}", "f(x):=x^2", "\\end{verbatim}"};
    return {sum, plot, bad, matrix, text, definition};
  }

  HtmlOptions html() const {
    HtmlOptions h;
    h.files_folder = "my report_files";
    h.pictures_folder = "my report_files/";
    h.failures = {{3, 5, Failure::Kind::Error, "expt: undefined: 0 to a negative exponent.", 0},
                  {2, 4, Failure::Kind::LatexError, "Missing $ inserted.", 0}};
    h.note = "gnuplot <missing>";
    return h;
  }
};

TEST_F(HtmlPage, HeadHasOneLanguageThePolicyAndOwnFilesOnly) {
  DocumentOptions options;
  options.title = "R&D <report>";
  const std::string page = html_document(blocks(), options, html());
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n"));
  EXPECT_EQ(count(page, "lang="), 1u);
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self';"),
            std::string::npos);
  EXPECT_NE(page.find("<title>R&amp;D &lt;report&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>R&amp;D &lt;report&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("<script defer src=\"my%20report_files/katex/katex.min.js\"></script>"),
            std::string::npos);
  EXPECT_NE(page.find("<script defer src=\"my%20report_files/orvik.js\"></script>"),
            std::string::npos);
  // No inline script or style, which the policy would block.
  EXPECT_EQ(count(page, "<script"), count(page, "<script defer src="));
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find(" style="), std::string::npos);
  EXPECT_EQ(page.find("://"), std::string::npos);
}

TEST_F(HtmlPage, CalculationsInOrderWithTheirParts) {
  const std::string page = html_document(blocks(), DocumentOptions{}, html());
  std::size_t at = 0;
  for (int n = 1; n <= 6; ++n) {
    const std::size_t next =
        page.find("<section class=\"calculation\" id=\"calculation-" + std::to_string(n) + "\">");
    ASSERT_NE(next, std::string::npos) << n;
    EXPECT_GT(next, at) << n;
    at = next;
  }
  // The command as typed, escaped.
  EXPECT_NE(page.find("<pre class=\"command\"><code>expand((a+b)^2); /* a&lt;b &amp; "
                      "&quot;c&quot; */</code></pre>"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"result\"><span class=\"math display\">b^2+2\\,a\\,b+a^2</span>"
                      "</div>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"math display\">\\begin{pmatrix} 1&amp;2\\cr 3&amp;4 "
                      "\\end{pmatrix}</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"text-result\">x&lt;y</p>"), std::string::npos);
  EXPECT_NE(page.find("<pre class=\"definition\">f(x):=x^2</pre>"), std::string::npos);
  EXPECT_NE(
      page.find("<img class=\"scale-5\" src=\"my%20report_files/plot_2.png\" alt=\"Picture of "
                "calculation 2: draw2d(explicit(sin(x),x,0,10))\">"),
      std::string::npos);
  // The text before a calculation, its markup as text.
  EXPECT_NE(page.find("<h2>Pictures</h2>\n<p>A &lt;b&gt;plot&lt;/b&gt;.</p>"), std::string::npos);
}

// The page shows what the document shows: the printing calls' output always, Maxima's own lines
// only on request.
TEST(HtmlPrinted, OutputAlwaysMaximasOwnLinesOnRequest) {
  Block printing = block(1, "rat(0.5), print(x<y)");
  printing.printed = {"rat: replaced 0.5 by 1/2 = 0.5", "x<y"};
  printing.output = {"x<y"};
  DocumentOptions options;
  EXPECT_NE(
      html_document({printing}, options, HtmlOptions{}).find("<pre class=\"printed\">x&lt;y</pre>"),
      std::string::npos);
  options.show_messages = true;
  EXPECT_NE(html_document({printing}, options, HtmlOptions{})
                .find("<pre class=\"printed\">rat: replaced 0.5 by 1/2 = 0.5\nx&lt;y</pre>"),
            std::string::npos);
}

// The banner links the commands the page was made from, the link's address escaped.
TEST(HtmlSource, BannerLinksTheCommands) {
  HtmlOptions html;
  const std::string without = html_document({block(1, "x")}, DocumentOptions{}, html);
  EXPECT_EQ(without.find("class=\"source\""), std::string::npos);
  html.source_link = "week 3_files/a#b?&.mac";
  EXPECT_NE(html_document({block(1, "x")}, DocumentOptions{}, html)
                .find("</h1>\n<p class=\"source\">Made from <a href=\"week%203_files/"
                      "a%23b%3F%26.mac\" type=\"text/plain\" download>a#b?&amp;.mac</a></p>\n"
                      "</header>"),
            std::string::npos);
}

// Each result carries Maxima's one-line form, escaped, for the script to show where KaTeX cannot
// set the TeX; a result with no TeX form shows its one-line form as code, and the results of the
// statements before the last one on a line stand before it.
TEST(HtmlResults, CarryTheirOneLineForm) {
  Block several = block(1, "a:x<y; \"s\"; f(x):=1; b:'foo(x); c:x&y; x/y");
  several.earlier_results = {{{"$$x<y$$"}, false, false, {"x < y"}},
                             {{"s & t"}, true, false, {}},
                             {{"foo(x, \"a<b\")"}, false, true, {}},
                             {{"$$\\sqrt{x}$$"}, false, false, {}},
                             {{"$$f\\left(\\orvikstring{a!20!7B!5Cb!7D!25}\\right)$$"},
                              false,
                              false,
                              {"f(\"a {\\b}%\")"}}};
  several.result = {"$${{x}\\over{y}}+v_{1}_{x}-w_{\\{}_{y}+\\_{a}$$"};
  several.result_line = {"x/y&\"<'q'>\""};
  const std::string page = html_document({several}, DocumentOptions{}, HtmlOptions{});
  const std::vector<std::string> in_order = {
      "<span class=\"math display\" data-plain=\"x &lt; y\">x&lt;y</span>",
      "<p class=\"text-result\">s &amp; t</p>",
      "<pre class=\"one-line\"><code>foo(x, &quot;a&lt;b&quot;)</code></pre>",
      "<span class=\"math display\">\\sqrt{x}</span>",
      // A string inside a result as text, every character as typed.
      "<span class=\"math display\" data-plain=\"f(&quot;a {\\b}%&quot;)\">f\\left(\\text{a "
      "\\{\\textbackslash{}b\\}\\%}\\right)</span>",
      "<span class=\"math display\" data-plain=\"x/y&amp;&quot;&lt;&#39;q&#39;&gt;&quot;\">"
      "{{x}\\over{y}}+v_{1}{}_{x}-w_{\\{}{}_{y}+\\_{a}</span>"};
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    const std::size_t next = page.find(part, at);
    ASSERT_NE(next, std::string::npos) << part << "\n" << page;
    at = next + part.size();
  }
  EXPECT_EQ(count(page, "<p class=\"label\">Result :</p>"), 6u);
}

TEST_F(HtmlPage, FailuresAndWarnings) {
  const std::string page = html_document(blocks(), DocumentOptions{}, html());
  EXPECT_NE(page.find("<div class=\"failure\" role=\"note\">\n<p>This command failed.</p>\n"
                      "<pre class=\"message\">expt: undefined: 0 to a negative exponent.\n"
                      "&lt;more&gt;</pre>"),
            std::string::npos);
  EXPECT_NE(page.find("<h2 id=\"warnings\">Warnings</h2>\n<ul>\n<li>gnuplot &lt;missing&gt;</li>\n"
                      "<li><a href=\"#calculation-3\">Line 5 (command 3): expt: undefined: 0 to a "
                      "negative exponent.</a></li>\n</ul>"),
            std::string::npos);
  // The typesetter's problems belong to the PDF.
  EXPECT_EQ(page.find("Missing $ inserted"), std::string::npos);
  // No result for the failed command, and no warnings list when all went well.
  const std::size_t failed = page.find("id=\"calculation-3\"");
  EXPECT_EQ(page.substr(failed, page.find("</section>", failed) - failed).find("Result :"),
            std::string::npos);
  EXPECT_EQ(html_document({blocks()[0]}, DocumentOptions{}, HtmlOptions{}).find("Warnings"),
            std::string::npos);
}

// The page names the maths it shows as typed and the links it shows as text by their lines, once
// each, whether or not a PDF's log named them too.
TEST_F(HtmlPage, TextShownAsTypedIsAWarning) {
  std::vector<Block> all = blocks();
  all[0].text_before = {{"Intro\n[x](javascript:alert(1)) and\n[y](https://a.org)", 2}};
  DocumentOptions options;
  options.closing_text = {{"# End\n\nThen $\\def\\a{}$ $\\alpha$ ![p](q.png)", 20}};
  HtmlOptions with_log = html();
  with_log.failures.push_back({0, 23, Failure::Kind::TypedMaths, "it uses \\def"});
  with_log.failures.push_back({0, 3, Failure::Kind::TextLink, ""});
  const std::string page = html_document(all, options, with_log);
  EXPECT_NE(page.find("<li><a href=\"#calculation-3\">Line 5 (command 3): expt: undefined: 0 to a "
                      "negative exponent.</a></li>\n"
                      "<li>Line 3: the link is shown as text: only http, https and mailto links "
                      "are made.</li>\n"
                      "<li>Line 22: the mathematics of the text is shown as typed: it uses "
                      "\\def.</li>\n</ul>"),
            std::string::npos)
      << page;
  EXPECT_EQ(count(page, "Line 3:"), 1u);
  EXPECT_EQ(count(page, "it uses \\def"), 1u);
}

TEST_F(HtmlPage, HeadingsNeverSkipALevel) {
  DocumentOptions options;
  options.closing_text = {{"#### Deep end\n# Top again", 30}};
  std::vector<Block> all = blocks();
  all[2].text_before = {{"### Third", 7}};
  const std::vector<int> levels = heading_levels(html_document(all, options, html()));
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), 1);
  EXPECT_EQ(std::count(levels.begin(), levels.end(), 1), 1);
  for (std::size_t i = 1; i < levels.size(); ++i) {
    EXPECT_LE(levels[i], levels[i - 1] + 1) << "heading " << i;
  }
  // A calculation stands under the text heading before it.
  EXPECT_NE(html_document(all, options, html()).find("<h2>Pictures</h2>"), std::string::npos);
  EXPECT_NE(html_document(all, options, html()).find("<h3>Calculation 2</h3>"), std::string::npos);
}

TEST_F(HtmlPage, FrontMatterAndScale) {
  DocumentOptions options;
  options.front_matter = {"Homework <3>", "Ann & Bo", "1 May"};
  options.img_scale = 1.0;
  const std::string page = html_document(blocks(), options, html());
  EXPECT_NE(page.find("<h1>Homework &lt;3&gt;</h1>\n<p class=\"author\">Ann &amp; Bo</p>\n"
                      "<p class=\"date\">1 May</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<meta name=\"author\" content=\"Ann &amp; Bo\">"), std::string::npos);
  EXPECT_NE(page.find("<img class=\"scale-10\""), std::string::npos);
}

// (The script's work is seen in a real browser in tests/cli/html_page_test.cpp.)
TEST(HtmlFiles, StyleHasEveryScheme) {
  EXPECT_NE(html_script().find("katex.render("), std::string_view::npos);
  EXPECT_NE(html_style().find("@media (prefers-color-scheme: dark)"), std::string_view::npos);
  EXPECT_NE(html_style().find("@media print"), std::string_view::npos);
  EXPECT_NE(html_style().find("overflow-x: auto"), std::string_view::npos);
}

}  // namespace
}  // namespace orvik
