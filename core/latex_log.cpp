#include "core/latex_log.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "core/unicode_text.h"

namespace orvik {
namespace {

constexpr std::string_view kCalculationMark = "Orvik: calculation ";
constexpr std::string_view kMissingMark = "Orvik: missing character ";
constexpr std::string_view kMathsMark = "Orvik: text maths ";
constexpr std::string_view kTypedMark = "Orvik: typed maths on line ";
constexpr std::string_view kLinkMark = "Orvik: link as text on line ";

// The number at the start of `text`, and the rest after it; nothing without one.
std::optional<std::pair<std::size_t, std::string_view>> leading_number(std::string_view text) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc()) return std::nullopt;
  return std::pair{n, text.substr(static_cast<std::size_t>(end - text.data()))};
}

// The message of an error line, or empty: "! message", or "path.tex:N: message".
std::string_view error_message(std::string_view line) {
  if (line.starts_with("! ")) return trim(line.substr(2));
  const std::size_t tex = line.find(".tex:");
  if (tex == std::string_view::npos) return {};
  std::size_t i = tex + 5;
  const std::size_t digits = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0) ++i;
  if (i == digits || line.substr(i, 2) != ": ") return {};
  return trim(line.substr(i + 2));
}

}  // namespace

std::vector<Failure> read_latex_log(std::string_view log) {
  std::vector<Failure> problems;
  std::size_t calculation = 0;
  std::size_t maths = 0;       // the maths span being set, or 0
  std::size_t maths_line = 0;  // and its line
  const auto add = [&](Failure problem) {
    if (std::find(problems.begin(), problems.end(), problem) == problems.end()) {
      problems.push_back(std::move(problem));
    }
  };
  for (std::string_view raw : split_lines(log)) {
    const std::string_view line = trim(raw);
    if (line.starts_with(kCalculationMark)) {
      const auto number = leading_number(line.substr(kCalculationMark.size()));
      if (number && number->second.empty()) calculation = number->first;
    } else if (line.starts_with(kMissingMark)) {
      add({calculation, 0, Failure::Kind::MissingCharacter,
           std::string(line.substr(kMissingMark.size()))});
    } else if (line.starts_with(kMathsMark)) {
      const auto number = leading_number(line.substr(kMathsMark.size()));
      maths = 0;
      if (number && number->second.starts_with(" on line ")) {
        const auto on_line = leading_number(number->second.substr(9));
        maths = number->first;
        maths_line = on_line ? on_line->first : 0;
      }
    } else if (line.starts_with(kTypedMark)) {
      const auto number = leading_number(line.substr(kTypedMark.size()));
      if (number && number->second.starts_with(": ")) {
        add({0, number->first, Failure::Kind::TypedMaths, std::string(number->second.substr(2))});
      }
    } else if (line.starts_with(kLinkMark)) {
      const auto number = leading_number(line.substr(kLinkMark.size()));
      if (number && number->second.empty()) add({0, number->first, Failure::Kind::TextLink, {}});
    } else if (std::string_view message = error_message(line); !message.empty()) {
      if (message == "Emergency stop." && !problems.empty()) continue;
      if (message.starts_with("LaTeX Error: ")) message.remove_prefix(13);
      if (maths > 0) {
        add({0, maths_line, Failure::Kind::TextMaths, std::string(message), maths});
      } else {
        add({calculation, 0, Failure::Kind::LatexError, std::string(message)});
      }
    }
  }
  return problems;
}

}  // namespace orvik
