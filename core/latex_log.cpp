#include "core/latex_log.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/unicode_text.h"

namespace orvik {
namespace {

constexpr std::string_view kCalculationMark = "Orvik: calculation ";
constexpr std::string_view kMissingMark = "Orvik: missing character ";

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
  const auto add = [&](Failure::Kind kind, std::string message) {
    const Failure problem{calculation, 0, kind, std::move(message)};
    if (std::find(problems.begin(), problems.end(), problem) == problems.end()) {
      problems.push_back(problem);
    }
  };
  for (std::string_view raw : split_lines(log)) {
    const std::string_view line = trim(raw);
    if (line.starts_with(kCalculationMark)) {
      const std::string_view number = line.substr(kCalculationMark.size());
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
      if (ec == std::errc() && end == number.data() + number.size()) calculation = n;
    } else if (line.starts_with(kMissingMark)) {
      add(Failure::Kind::MissingCharacter, std::string(line.substr(kMissingMark.size())));
    } else if (std::string_view message = error_message(line); !message.empty()) {
      if (message == "Emergency stop." && !problems.empty()) continue;
      if (message.starts_with("LaTeX Error: ")) message.remove_prefix(13);
      add(Failure::Kind::LatexError, std::string(message));
    }
  }
  return problems;
}

}  // namespace orvik
