// What the report's text may use in its mathematics: the control words and environments of TeX's
// mathematics in the packages the report loads (LaTeX's own, amsmath, amssymb, amsfonts,
// mathtools, xcolor), as KaTeX keeps a table of what it supports. Anything else, such as a
// definition, a file, a font, a loop, a link or a message to the log, is no mathematics and is
// shown as typed.
#pragma once

#include <string_view>

namespace orvik {

// True when the control word `\name` (given without its backslash) may stand in the text's maths.
bool maths_command_allowed(std::string_view name);

// True when `\begin{name}` may stand in the text's maths (inside `\(…\)` or `\[…\]`).
bool maths_environment_allowed(std::string_view name);

}  // namespace orvik
