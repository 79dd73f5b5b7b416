// Reading the report's Markdown with md4c: CommonMark with `$…$` and `$$…$$` maths and no raw
// HTML, its events sent to a renderer's `block`, `span` and `text` member functions.
#pragma once

#include <md4c.h>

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

}  // namespace orvik
