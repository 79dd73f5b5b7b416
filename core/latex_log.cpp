#include "core/latex_log.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "core/unicode_text.h"

namespace orvik {
namespace {

constexpr std::string_view kCalculationMark = "calculation ";
constexpr std::string_view kMissingMark = "missing character ";
constexpr std::string_view kMathsMark = "text maths ";
constexpr std::string_view kTypedMark = "typed maths on line ";
constexpr std::string_view kLinkMark = "link as text on line ";

// The number at the start of `text`, and the rest after it; nothing without one.
std::optional<std::pair<std::size_t, std::string_view>> leading_number(std::string_view text) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc()) return std::nullopt;
  return std::pair{n, text.substr(static_cast<std::size_t>(end - text.data()))};
}

// The message of pdflatex's error that starts `text`, or empty: "! message" or "!pdfTeX error:
// message".
std::string_view bang_message(std::string_view text) {
  if (text.starts_with("! ")) return trim(text.substr(2));
  if (text.starts_with("!pdfTeX error: ")) return trim(text.substr(1));
  return {};
}

// True when `text` is what pdflatex writes on a line before an error of its own that it does not
// start on a line of its own: the names of files it opened and closed, pages and pictures, e.g.
// "(./out.aux)" or "[1] (./plot_1.png)".
bool is_file_trail(std::string_view text) {
  return !text.empty() &&
         std::string_view("([{<)]}>").find(text.front()) != std::string_view::npos &&
         std::string_view(")]}>").find(text.back()) != std::string_view::npos &&
         text.find('\\') == std::string_view::npos;
}

// The message of an error line, or empty: "! message", "!pdfTeX error: message", either after
// the names of files and pages, or "path.tex:N: message".
std::string_view error_message(std::string_view line) {
  if (const std::string_view message = bang_message(line); !message.empty()) return message;
  if (const std::size_t bang = line.find('!'); bang != std::string_view::npos && bang > 0) {
    const std::string_view message = bang_message(line.substr(bang));
    // (right after it: a package's message goes on after "(name)" and blanks)
    if (!message.empty() && is_file_trail(line.substr(0, bang))) return message;
  }
  const std::size_t tex = line.find(".tex:");
  if (tex == std::string_view::npos) return {};
  std::size_t i = tex + 5;
  const std::size_t digits = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0) ++i;
  if (i == digits || line.substr(i, 2) != ": ") return {};
  return trim(line.substr(i + 2));
}

}  // namespace

std::vector<Failure> read_latex_log(std::string_view log, std::string_view mark) {
  const std::string prefix = mark.empty() ? "Orvik: " : "Orvik " + std::string(mark) + ": ";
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
    std::string_view line = trim(raw);
    if (line.starts_with(prefix)) {
      line.remove_prefix(prefix.size());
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
      }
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

std::optional<PdfWritten> pdf_written(std::string_view log) {
  constexpr std::string_view kWritten = "Output written on ";
  const std::size_t at = log.rfind(kWritten);
  if (at == std::string_view::npos) return std::nullopt;
  // "Output written on out.pdf (1 page, 31415 bytes)."
  std::string_view rest = log.substr(at + kWritten.size());
  rest = rest.substr(0, rest.find('\n'));
  const std::size_t open = rest.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const auto pages = leading_number(rest.substr(open + 2));
  if (!pages || !(pages->second.starts_with(" page, ") || pages->second.starts_with(" pages, "))) {
    return std::nullopt;
  }
  const auto bytes = leading_number(pages->second.substr(pages->second.find(", ") + 2));
  if (!bytes || !bytes->second.starts_with(" bytes).")) return std::nullopt;
  return PdfWritten{pages->first, bytes->first};
}

bool pdf_whole(std::uintmax_t size, std::string_view first, std::string_view last,
               std::string_view log) {
  const std::optional<PdfWritten> written = pdf_written(log);
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r' || last.back() == ' ')) {
    last.remove_suffix(1);
  }
  return written && written->pages > 0 && written->bytes == size && first.starts_with("%PDF-") &&
         last.ends_with("%%EOF");
}

}  // namespace orvik
