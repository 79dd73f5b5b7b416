#include "core/block_stream.h"

#include "core/commands.h"
#include "core/unicode_text.h"

namespace orvik {
namespace {

constexpr std::string_view kAsked = "Maxima asked: ";

std::string join_words(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(part);
  }
  return out;
}

}  // namespace

void BlockCounter::feed(std::string_view chunk) {
  for (;;) {
    const std::size_t end = chunk.find('\n');
    if (end == std::string_view::npos) break;
    if (partial_line_.empty()) {
      take_line(chunk.substr(0, end));
    } else {
      partial_line_.append(chunk.substr(0, end));
      take_line(partial_line_);
      partial_line_.clear();
    }
    chunk.remove_prefix(end + 1);
  }
  partial_line_.append(chunk);
}

void BlockCounter::finish() {
  if (!partial_line_.empty()) take_line(partial_line_);
  partial_line_.clear();
}

void BlockCounter::take_line(std::string_view line) {
  if (contains(line, "---BLOCK---")) {
    ++started_;
    current_complete_ = false;
    command_seen_ = false;
  } else if (!current_complete_ && !command_seen_ && contains(line, "CMD:")) {
    command_seen_ = true;  // the command's own text may hold "RES:" or "GFX:"
  } else if (!current_complete_ && (contains(line, "RES:") || contains(line, "GFX:"))) {
    ++completed_;
    current_complete_ = true;
  }
}

std::vector<std::string> list_failures(
    std::string_view block_stream,
    const std::function<bool(const std::string& picture)>& picture_made) {
  std::vector<std::string> failures;
  std::size_t number = 0;
  bool after_command = false;
  std::vector<std::string_view> said;
  for (std::string_view raw : split_lines(block_stream)) {
    const std::string_view line = trim(raw);
    if (contains(line, "---BLOCK---")) {
      ++number;
      after_command = false;
    } else if (!after_command && contains(line, "CMD:")) {
      after_command = true;
      said.clear();
    } else if (after_command && contains(line, "RES:")) {
      after_command = false;
      if (!contains(line, "RES: MATH_ERR")) continue;
      said.push_back(trim(line.substr(0, line.find("RES: MATH_ERR"))));
      const std::string message = join_words(said);
      if (message.starts_with(kAsked)) {
        failures.push_back("Command " + std::to_string(number) +
                           " asked: " + message.substr(kAsked.size()));
      } else if (message.empty()) {
        failures.push_back("Command " + std::to_string(number) + " failed.");
      } else {
        failures.push_back("Command " + std::to_string(number) + " failed: " + message);
      }
    } else if (after_command && contains(line, "GFX:")) {
      after_command = false;
      const std::string picture(trim(line.substr(line.rfind("GFX:") + 4)));
      if (!picture_made || picture_made(picture)) continue;
      said.push_back(trim(line.substr(0, line.find("GFX:"))));
      const std::string message = join_words(said);
      failures.push_back("Command " + std::to_string(number) + " drew no picture" +
                         (message.empty() ? "." : ": " + message));
    } else if (after_command) {
      said.push_back(line);
    }
  }
  return failures;
}

// Parsing alone is checked: without simplification, "1/0" reads fine, and the parsed expression is
// dropped rather than returned.
std::string generer_script_syntaxe(const std::vector<std::string>& cmds,
                                   const std::filesystem::path& tmpdir,
                                   const std::filesystem::path& result_path) {
  std::string script = "display2d: false;\nwith_stdout(\"" +
                       escape_maxima_string(forward_slash_path(result_path)) + "\"";
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const std::string wrapped = "errcatch(" + evaluated_command(cmds[i], i + 1, tmpdir) + ")";
    script += ",\n  print(\"---CHECK---\"), print(\"ID: " + std::to_string(i + 1) +
              "\"), if block([simp: false], errcatch(parse_string(\"" +
              escape_maxima_string(wrapped) +
              "\"), true)) = [] then print(\"PARSE: FAILED\") else print(\"PARSE: OK\")";
  }
  script += "\n); quit();";
  return script;
}

std::vector<std::string> list_syntax_errors(std::string_view check_output) {
  std::vector<std::string> errors;
  std::string number;
  std::string message;
  for (std::string_view raw : split_lines(check_output)) {
    const std::string_view line = trim(raw);
    if (line.starts_with("ID: ")) {
      number = std::string(trim(line.substr(4)));
      message.clear();
    } else if (contains(line, "PARSE: FAILED")) {
      errors.push_back("Command " + number + ": " +
                       (message.empty() ? std::string("cannot be read") : message));
    } else if (message.empty() && !line.empty() && !contains(line, "---CHECK---")) {
      message = line;
    }
  }
  return errors;
}

}  // namespace orvik
