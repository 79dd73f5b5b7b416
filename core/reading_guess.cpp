#include "core/reading_guess.h"

namespace orvik {

ReadingMode guess_reading_mode(std::string_view text) {
  // Past strings and comments: is there a terminator, and only blanks and comments after the
  // last one? Every byte that matters is ASCII, so UTF-8 text is walked byte by byte.
  bool terminated = false;
  bool after_last = false;  // something of a statement stands after the last terminator
  int comments = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (comments > 0) {
      if (c == '*' && next == '/') {
        --comments;
        ++i;
      } else if (c == '/' && next == '*') {
        ++comments;
        ++i;
      }
    } else if (c == '/' && next == '*') {
      ++comments;
      ++i;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      after_last = true;
    } else if (c == '\\') {
      ++i;  // an escaped character is no terminator
      after_last = true;
    } else if (c == ';' || c == '$') {
      terminated = true;
      after_last = false;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
      after_last = true;
    }
  }
  if (!terminated || after_last) return ReadingMode::Lines;
  return read_worksheet(text).never_ends.empty() ? ReadingMode::Worksheet : ReadingMode::Lines;
}

ReadingGuess guess_reading(std::string_view text) {
  if (guess_reading_mode(text) == ReadingMode::Worksheet) {
    return {ReadingMode::Worksheet, "Reading: Maxima worksheet, as its statements end at ; or $"};
  }
  return {ReadingMode::Lines,
          "Reading: one command per line, as its text is not statements ended by ; or $"};
}

std::string chosen_reading_why(ReadingMode mode) {
  return mode == ReadingMode::Worksheet ? "Reading: Maxima worksheet, as asked"
                                        : "Reading: one command per line, as asked";
}

std::string worksheet_hint(std::string_view text, std::string_view remedy) {
  if (guess_reading_mode(text) != ReadingMode::Worksheet) return {};
  return "Hint: the text reads as a Maxima worksheet, its statements ending at ; or $: " +
         std::string(remedy);
}

}  // namespace orvik
