/*
 * Sorts failures by kind and puts them into words. The kind decides whether a failure counts
 * against its command and which of two functions words it: failure_note words errors, questions,
 * syntax errors and undrawn pictures, and failure_text words the rest and puts the line and
 * command before a note. Each passes the other's kinds on, so a kind must be worded in one of
 * them; worded in neither, it would make them call each other without end.
 */
#include "core/failure.h"

#include <set>

namespace orvik {

bool fails_command(const Failure& failure) {
  return failure.kind != Failure::Kind::MissingCharacter &&
         failure.kind != Failure::Kind::TextMaths && failure.kind != Failure::Kind::TypedMaths &&
         failure.kind != Failure::Kind::TextLink && failure.kind != Failure::Kind::OneLine;
}

std::size_t failed_commands(const std::vector<Failure>& failures) {
  // A set counts a command once however often it failed: failures of commands 3, 3 and 5 give 2.
  std::set<std::size_t> failed;
  for (const Failure& failure : failures) {
    // Command 0 means no command, so a LaTeX error in the preamble is left out although its kind
    // is a failing one.
    if (failure.command > 0 && fails_command(failure)) failed.insert(failure.command);
  }
  return failed.size();
}

std::string failure_note(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::Error:
    case Failure::Kind::Syntax:
      return failure.message;
    case Failure::Kind::Question:
      return "Maxima asked: " + failure.message;
    case Failure::Kind::Undrawn:
      return "drew no picture" + (failure.message.empty() ? "." : ": " + failure.message);
    case Failure::Kind::LatexError:
    case Failure::Kind::MissingCharacter:
    case Failure::Kind::TextMaths:
    case Failure::Kind::TypedMaths:
    case Failure::Kind::TextLink:
    case Failure::Kind::OneLine:
      break;
  }
  return failure_text(failure);
}

std::string failure_text(const Failure& failure) {
  // Empty for command 0, so such a text begins directly with the problem.
  const std::string calculation =
      failure.command > 0 ? "Calculation " + std::to_string(failure.command) + ": " : "";
  switch (failure.kind) {
    case Failure::Kind::LatexError:
      return calculation + "LaTeX error: " + failure.message;
    case Failure::Kind::MissingCharacter:
      return calculation + "character " + failure.message +
             " is not in the fonts; it is shown as its code";
    case Failure::Kind::TextMaths:
      return "Line " + std::to_string(failure.line) +
             ": LaTeX error in the mathematics of the text: " + failure.message;
    case Failure::Kind::TypedMaths:
      return "Line " + std::to_string(failure.line) +
             ": the mathematics of the text is shown as typed: " + failure.message + ".";
    case Failure::Kind::TextLink:
      return "Line " + std::to_string(failure.line) +
             ": the link is shown as text: only http, https and mailto links are made.";
    case Failure::Kind::OneLine:
      return calculation +
             "LaTeX could not typeset the result; it is shown in Maxima's one-line form";
    case Failure::Kind::Error:
    case Failure::Kind::Question:
    case Failure::Kind::Syntax:
    case Failure::Kind::Undrawn:
      break;
  }
  return "Line " + std::to_string(failure.line) + " (command " + std::to_string(failure.command) +
         "): " + failure_note(failure);
}

}  // namespace orvik
