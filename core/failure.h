// A failure of the report, as a value: a command that Maxima could not read or run, a drawing that
// made no picture, or a problem that pdflatex's log names in a calculation. The core finds them
// (list_failures, list_syntax_errors, read_latex_log), the run gathers them, and each face shows
// them in the words of failure_text, which no one reads back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvik {

struct Failure {
  enum class Kind {
    Error,             // Maxima reported an error: `message` is its first line
    Question,          // Maxima asked a question (an error here): `message` is what it asked
    Syntax,            // Maxima could not read the command: `message` is why
    Undrawn,           // a plotting call drew no picture: gnuplot's message, or what it printed
    LatexError,        // TeX rejected the calculation (or, with command 0, the preamble)
    MissingCharacter,  // the fonts lack a character, "U+1F600"; the report shows its code
    TextMaths,         // TeX rejected maths in the report's text: `line` is the text's line
    TypedMaths,        // maths in the text is shown as typed: `message` says why
    TextLink,          // a link in the text goes to no web or mail address and is shown as text
    OneLine,           // TeX rejected the calculation's result, shown in its one-line form
  };
  std::size_t command = 0;  // the command's number, from 1; 0 for none
  std::size_t line = 0;     // the command's editor line, from 1; 0 when not known
  Kind kind = Kind::Error;
  std::string message;
  // For TextMaths: the span's number in the document; the document made again with it in
  // `DocumentOptions::text_maths_as_code` shows it as typed.
  std::size_t maths = 0;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// True when `failure` fails its command: every kind but a missing character and the text's maths
// (which belongs to no command).
bool fails_command(const Failure& failure);

// How many commands the failures fail.
std::size_t failed_commands(const std::vector<Failure>& failures);

// `failure` in one line, as the faces show it: "Line 6 (command 3): expt: undefined: 0 to a
// negative exponent.", "Line 2 (command 2): Maxima asked: Is n equal to -1?", "Line 4 (command 2):
// drew no picture: <message>" ("drew no picture." without one), "Calculation 4: LaTeX error:
// Missing $ inserted.", "Calculation 3: character U+1F600 is not in the fonts; it is shown as its
// code" (TeX's without "Calculation n: " for command 0), "Line 12: LaTeX error in the mathematics
// of the text: Missing { inserted.", "Line 12: the mathematics of the text is shown as typed:
// <why>.", "Line 12: the link is shown as text: only http, https and mailto links are made.",
// "Calculation 4: LaTeX could not typeset the result; it is shown in Maxima's one-line form".
std::string failure_text(const Failure& failure);

// What the mark on the command's editor line says: failure_text without "Line l (command n): ";
// TeX's problems keep their "Calculation n: ".
std::string failure_note(const Failure& failure);

}  // namespace orvik
