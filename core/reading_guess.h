// How a text of Maxima commands is read when nothing says how: the window and orvik-batch guess
// by the same rule, so that one file makes the same report in both.
#pragma once

#include <string>
#include <string_view>

#include "core/worksheet.h"

namespace orvik {

// Whether `text` reads as a Maxima worksheet: it has statements ended by ";" or "$" and none is
// left open at its end. Text of plain lines without terminators is read one command per line.
ReadingMode guess_reading_mode(std::string_view text);

// The reading guessed for `text`, and why, as the status line and orvik-batch say it
// ("Reading: Maxima worksheet, as its statements end at ; or $").
struct ReadingGuess {
  ReadingMode mode = ReadingMode::Lines;
  std::string why;
};
ReadingGuess guess_reading(std::string_view text);

// The reading that the user chose, and why, in the same words.
std::string chosen_reading_why(ReadingMode mode);

// For a text read one command per line whose commands failed: the hint that it reads as a
// worksheet, ending with `remedy` ("leave out --lines."), when it does; empty otherwise.
std::string worksheet_hint(std::string_view text, std::string_view remedy);

}  // namespace orvik
