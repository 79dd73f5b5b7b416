// Reading the report's Markdown with md4c: CommonMark with `$…$` and `$$…$$` maths and no raw
// HTML, its events sent to a renderer's `block`, `span` and `text` member functions.
#pragma once

#include <md4c.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvik {

inline constexpr unsigned kMarkdownFlags = MD_FLAG_LATEXMATHSPANS | MD_FLAG_NOHTML;

// Parses `markdown`, calling `renderer.block(type, detail, entering)`, `renderer.span(type,
// detail, entering)` and `renderer.text(type, text)`; each returns 0 to go on.
template <class Renderer>
void parse_markdown(std::string_view markdown, Renderer& renderer) {
  const MD_PARSER parser{0,
                         kMarkdownFlags,
                         [](MD_BLOCKTYPE type, void* detail, void* self) {
                           return static_cast<Renderer*>(self)->block(type, detail, true);
                         },
                         [](MD_BLOCKTYPE type, void* detail, void* self) {
                           return static_cast<Renderer*>(self)->block(type, detail, false);
                         },
                         [](MD_SPANTYPE type, void* detail, void* self) {
                           return static_cast<Renderer*>(self)->span(type, detail, true);
                         },
                         [](MD_SPANTYPE type, void* detail, void* self) {
                           return static_cast<Renderer*>(self)->span(type, detail, false);
                         },
                         [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
                           return static_cast<Renderer*>(self)->text(type, {text, size});
                         },
                         nullptr,
                         nullptr};
  md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &renderer);
}

// The editor line of `at`, a place in `markdown` whose first line is `first_line`; `first_line`
// when `at` lies outside it (text that md4c hands on of its own).
inline std::size_t markdown_line(std::string_view markdown, std::size_t first_line,
                                 const char* at) {
  const std::less<const char*> before;
  if (before(at, markdown.data()) || !before(at, markdown.data() + markdown.size())) {
    return first_line;
  }
  return first_line + static_cast<std::size_t>(std::count(markdown.data(), at, '\n'));
}

// The mark of an emphasis (one character) or strong span (two) as typed in `markdown`: the first
// "*" or "_" at or after `after` (where the text md4c gave last ends, when that lies in
// `markdown`), "*" when there is none. md4c can report a span's end without its start, or its
// start without its end (marks beside a link, as in Maxima's "a[0](x*y)*b"); such a mark closes no
// emphasis, and the renderers print it as typed.
inline std::string typed_span_mark(std::string_view markdown, const char* after, bool strong) {
  const std::less<const char*> before;
  std::size_t from = 0;
  if (after != nullptr && !before(after, markdown.data()) &&
      before(after, markdown.data() + markdown.size())) {
    from = static_cast<std::size_t>(after - markdown.data());
  }
  const std::size_t at = markdown.find_first_of("*_", from);
  return std::string(strong ? 2 : 1, at == std::string_view::npos ? '*' : markdown[at]);
}

}  // namespace orvik
