/*
 * Reads the text that Maxima prints under marker lines and turns it into one Block per command,
 * then into a list of failures. find_marker recognizes the marker lines for both read_blocks,
 * which needs the whole text, and BlockCounter, which counts blocks while the text is still
 * arriving in pieces. place_results and list_failures work on the finished blocks. The syntax
 * check is a path of its own: generer_script_syntaxe writes a script, and list_syntax_errors reads
 * what it printed, with the same command list in the same order.
 */
#include "core/block_stream.h"

#include "core/block_markers.h"  // generated from core/maxima/markers.lisp
#include "core/unicode_text.h"

namespace orvik {
namespace {

constexpr std::string_view kAsked = "Maxima asked: ";

// The place of a picture that follows every result of its command.
constexpr std::size_t kAfterAll = static_cast<std::size_t>(-1);

// The lines the syntax check prints: per command, kCheckStart and kCheckId with its number, then
// per statement that cannot be read, Maxima's message and kCheckFailed.
constexpr std::string_view kCheckStart = "---CHECK---";
constexpr std::string_view kCheckId = "ID: ";
constexpr std::string_view kCheckFailed = "PARSE: FAILED";

// Where the lines of a block go between its markers.
enum class Section { None, Printed, Output, Result, OneLine, Message, Undrawn };

// Blank lines between others stay: "", "a", "", "b", "" becomes "a", "", "b". The back is cleared
// first, so a list of blank lines is already empty when the front is looked at.
void drop_blank_ends(std::vector<std::string>& lines) {
  while (!lines.empty() && is_blank(lines.back())) lines.pop_back();
  std::size_t first = 0;
  while (first < lines.size() && is_blank(lines[first])) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
}

std::optional<std::size_t> parse_number(std::string_view text) {
  text = trim(text);
  // Eighteen digits stay below 10^18, which fits a 64-bit size_t, so the sum below needs no
  // overflow check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

// The marker's word and argument are views into `line` and last only as long as its text. A line
// with the token but a word outside kWords gives nothing, so read_blocks keeps it as ordinary
// text.
std::optional<Marker> find_marker(std::string_view line, std::string_view token) {
  // An empty token is refused because every line starts with it.
  if (token.empty() || !line.starts_with(token)) return std::nullopt;
  std::string_view rest = line.substr(token.size());
  // The space has to follow at once, or a token "T1" would also match a line that starts with
  // "T12".
  if (!rest.starts_with(' ')) return std::nullopt;
  rest = trim(rest);
  const std::size_t blank = rest.find(' ');
  Marker marker{rest.substr(0, blank), {}};
  if (blank != std::string_view::npos) marker.argument = trim(rest.substr(blank + 1));
  for (std::string_view word : marker::kWords) {
    if (marker.word == word) return marker;
  }
  return std::nullopt;
}

// Results are listed in the order shown, the block's last one as a null pointer. The other
// pointers lead into block.earlier_results, so the block must outlive the returned value and stay
// unchanged.
PlacedResults place_results(const Block& block) {
  PlacedResults placed;
  for (const Block::Shown& shown : block.earlier_results) placed.results.push_back({&shown, {}});
  if (!block.result.empty()) placed.results.push_back({nullptr, {}});
  for (std::size_t i = 0; i < block.pictures.size(); ++i) {
    // A place counts the results that come before the picture. With two results, place 1 puts it
    // between them, while place 2, kAfterAll or a missing place puts it after both.
    const std::size_t place = i < block.picture_places.size() ? block.picture_places[i] : kAfterAll;
    (place < placed.results.size() ? placed.results[place].pictures_before : placed.last)
        .push_back(block.pictures[i]);
  }
  return placed;
}

// Goes through the lines with two pieces of state: the block being filled and the section its
// plain lines belong to. A marker changes the state, and any other line is added under it. Lines
// outside a known block are dropped.
std::vector<Block> read_blocks(std::string_view block_stream, std::string_view token,
                               const std::vector<Command>& commands) {
  std::vector<Block> blocks;
  Block* block = nullptr;
  Section section = Section::None;
  std::size_t output_start = 0;  // where the printing call's output begins in `block->output`

  const auto add = [&](std::string_view text) {
    if (block == nullptr) return;
    switch (section) {
      case Section::Printed:
        block->printed.emplace_back(trim_end(text));
        break;
      case Section::Output:
        // Output of a printing call is kept twice, in `printed` with all other text and in
        // `output` by itself. Only the right end is trimmed, which keeps indentation.
        block->printed.emplace_back(trim_end(text));
        block->output.emplace_back(trim_end(text));
        break;
      case Section::Message:
        block->message.emplace_back(trim_end(text));
        break;
      case Section::Result:
        if (!is_blank(text)) block->result.emplace_back(trim(text));
        break;
      case Section::OneLine:
        if (!is_blank(text)) block->result_line.emplace_back(trim(text));
        break;
      case Section::Undrawn:
        if (is_blank(text)) break;
        // The lines of one message are joined with blanks into the last entry. That entry exists
        // because the kUndrawn marker adds an empty one before it opens this section.
        if (!block->undrawn.back().empty()) block->undrawn.back() += ' ';
        block->undrawn.back() += trim(text);
        break;
      case Section::None:
        break;
    }
  };
  // Each printing call's output goes without blank lines at its ends (display and disp end in one).
  const auto end_output = [&] {
    // Must run while `section` still names the section that is ending. Only lines from
    // output_start on are touched, so the output of earlier calls stays as it is, and a second run
    // finds nothing left to remove.
    if (block == nullptr || section != Section::Output) return;
    std::vector<std::string>& output = block->output;
    while (output.size() > output_start && is_blank(output.back())) output.pop_back();
    std::size_t first = output_start;
    while (first < output.size() && is_blank(output[first])) ++first;
    output.erase(output.begin() + static_cast<std::ptrdiff_t>(output_start),
                 output.begin() + static_cast<std::ptrdiff_t>(first));
  };
  const auto close_section = [&] {
    if (block == nullptr) return;
    end_output();
    drop_blank_ends(block->printed);
    drop_blank_ends(block->output);
    drop_blank_ends(block->message);
  };

  for (std::string_view line : split_lines(block_stream)) {
    const std::optional<Marker> marker = find_marker(line, token);
    if (!marker) {
      add(line);
      continue;
    }
    end_output();
    if (marker->word == marker::kBlock) {
      // The old block is tidied before the pointer is cleared, because close_section does nothing
      // without a block.
      close_section();
      block = nullptr;
      section = Section::None;
      const std::optional<std::size_t> number = parse_number(marker->argument);
      // Numbers start at 1, so command 1 is commands[0]. With a number that is missing, zero or
      // past the list, `block` stays null and everything up to the next block marker is skipped.
      if (!number || *number == 0 || *number > commands.size()) continue;
      Block next;
      next.number = *number;
      next.command = commands[*number - 1].text;
      next.line = commands[*number - 1].line;
      next.text_before = commands[*number - 1].text_before;
      blocks.push_back(std::move(next));
      // push_back may move all blocks in memory, so the pointer is taken anew after each one;
      // nothing else may add to `blocks` while it is in use.
      block = &blocks.back();
      section = Section::Printed;
    } else if (block == nullptr) {
      continue;
    } else if (marker->word == marker::kResult) {
      section = Section::Result;
      // A further result pushes the one before it into earlier_results. This has to come before
      // the flags below are set, since they still describe the older result.
      if (!block->result.empty()) {
        block->earlier_results.push_back({std::move(block->result), block->text_result,
                                          block->line_result, std::move(block->result_line)});
      }
      // A moved-from vector has no promised content, so both are cleared before new lines are
      // added.
      block->result.clear();
      block->result_line.clear();
      block->text_result = marker->argument == marker::kResultString;
      block->line_result = marker->argument == marker::kResultLine;
    } else if (marker->word == marker::kFailed) {
      section = Section::Message;
      // The first failure of a command names it; the messages of later ones follow.
      if (block->failure == Block::Failure::None) {
        // Any argument other than kFailedSyntax counts as an error here; questions are told apart
        // at the end, when the message is known.
        block->failure = marker->argument == marker::kFailedSyntax ? Block::Failure::Syntax
                                                                   : Block::Failure::Error;
      }
    } else if (marker->word == marker::kOneline) {
      section = Section::OneLine;
    } else if (marker->word == marker::kPrinted) {
      section = Section::Printed;
    } else if (marker->word == marker::kOutput) {
      section = Section::Output;
      output_start = block->output.size();
    } else if (marker->word == marker::kPicture) {
      const std::size_t blank = marker->argument.find(' ');
      block->pictures.emplace_back(marker->argument.substr(0, blank));
      if (blank != std::string_view::npos) {
        const std::optional<std::size_t> place = parse_number(trim(marker->argument.substr(blank)));
        // Pictures without a place add no entry, so the list may be behind. If the first picture
        // has none and the second has place 0, the list is filled to [kAfterAll] and then becomes
        // [kAfterAll, 0], in step with `pictures`.
        block->picture_places.resize(block->pictures.size() - 1, kAfterAll);
        block->picture_places.push_back(place.value_or(kAfterAll));
      }
      section = Section::Printed;
    } else if (marker->word == marker::kUndrawn) {
      block->undrawn.emplace_back();
      section = Section::Undrawn;
    } else if (marker->word == marker::kEnd) {
      // Only this marker sets `complete`, so a block cut off by the end of the stream keeps it
      // false.
      block->complete = true;
      section = Section::None;
    }
  }
  // No marker follows the last block, so it is tidied here. The loop below relies on this: with
  // blank lines gone, message.front() is the first line that says something.
  close_section();
  for (Block& b : blocks) {
    if (b.failure == Block::Failure::Error && !b.message.empty() &&
        b.message.front().starts_with(kAsked)) {
      b.failure = Block::Failure::Question;
    }
  }
  return blocks;
}

// A piece may end anywhere in a line, and the rest waits in partial_line_: "ab" followed by "c\nd"
// reads the line "abc" and keeps "d". A line that lies whole in one piece is read in place,
// without a copy.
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

// For the end of the stream only, when a last line without a newline is complete after all.
// Clearing it keeps a second call from counting it again.
void BlockCounter::finish() {
  if (!partial_line_.empty()) take_line(partial_line_);
  partial_line_.clear();
}

void BlockCounter::take_line(std::string_view line) {
  const std::optional<Marker> marker = find_marker(line, token_);
  if (!marker) return;
  if (marker->word == marker::kBlock) ++started_;
  if (marker->word == marker::kEnd) ++completed_;
}

std::string whole_message(const std::vector<std::string>& lines) {
  std::string message;
  for (const std::string& line : lines) {
    if (is_blank(line)) continue;
    if (!message.empty()) message += ' ';
    message += trim(line);
  }
  if (message.size() <= kMessageKept) return message;
  // Moves forward by whole characters and stops before the one that would pass kMessageKept bytes,
  // so a character of several bytes is never split. The " ..." comes on top of that limit.
  std::size_t cut = 0;
  while (cut < message.size()) {
    const std::size_t next = cut + decode_at(message, cut).length;
    if (next > kMessageKept) break;
    cut = next;
  }
  message.resize(cut);
  return message + " ...";
}

std::vector<Failure> list_failures(
    const std::vector<Block>& blocks,
    const std::function<bool(const std::string& picture)>& picture_made) {
  std::vector<Failure> failures;
  for (const Block& block : blocks) {
    if (block.failure != Block::Failure::None) {
      // A syntax message goes on to show the text and a caret: its first line says it all. An
      // error's message may go on to name what it is about.
      std::string message = block.message.empty() ? "" : std::string(trim(block.message[0]));
      Failure::Kind kind =
          block.failure == Block::Failure::Syntax ? Failure::Kind::Syntax : Failure::Kind::Error;
      if (block.failure == Block::Failure::Error) message = whole_message(block.message);
      if (block.failure == Block::Failure::Question) {
        kind = Failure::Kind::Question;
        // The prefix is surely there, because read_blocks sets Question only for a message whose
        // first line starts with kAsked.
        message.erase(0, kAsked.size());
      }
      if (message.empty()) message = "Maxima reported an error.";
      // A failed command gives exactly one entry; its missing pictures are not listed as well.
      failures.push_back({block.number, block.line, kind, std::move(message)});
      continue;
    }
    // What the command printed, on one line, stands in as the reason when a picture is missing and
    // there is no message of its own.
    std::string said;
    for (const std::string& line : block.printed) {
      if (is_blank(line)) continue;
      if (!said.empty()) said += ' ';
      said += trim(line);
    }
    const auto drew_nothing = [&](const std::string& message) {
      failures.push_back({block.number, block.line, Failure::Kind::Undrawn, message});
    };
    for (const std::string& message : block.undrawn) drew_nothing(message.empty() ? said : message);
    // Passing an empty function skips the check of the pictures, and only the `undrawn` entries
    // are reported.
    if (!picture_made) continue;
    for (const std::string& picture : block.pictures) {
      if (!picture_made(picture)) drew_nothing(said);
    }
  }
  return failures;
}

// Reading alone is checked: without simplification, "1/0" reads fine, and the parsed expression is
// dropped rather than returned.
std::string generer_script_syntaxe(const std::vector<Command>& cmds,
                                   const std::filesystem::path& result_path) {
  std::string script = "display2d: false;\nwith_stdout(\"" +
                       escape_maxima_string(forward_slash_path(result_path)) + "\"";
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    // Everything is an argument of one with_stdout call, so it all lands in result_path. The
    // number starts at 1, as list_syntax_errors expects.
    script += ",\n  print(\"" + std::string(kCheckStart) + "\"), print(\"" + std::string(kCheckId) +
              std::to_string(i + 1) + "\")";
    for (const Statement& statement : split_statements(cmds[i].text)) {
      if (statement.terminator == '\n') continue;  // a line of Maxima's reader, not Maxima's syntax
      // errcatch gives [true] when the text could be read and [] when it could not, which is what
      // the comparison looks for. The statement stands inside a Maxima string, so it has to be
      // escaped.
      script += ",\n  if block([simp: false], errcatch(parse_string(\"" +
                escape_maxima_string(statement.text) + "\"), true)) = [] then print(\"" +
                std::string(kCheckFailed) + "\")";
    }
  }
  script += "\n); quit();";
  return script;
}

// Follows the current command in `failure`: an ID line starts it afresh, the first other line
// becomes its message, and a failure line adds it to the list.
std::vector<Failure> list_syntax_errors(std::string_view check_output,
                                        const std::vector<Command>& cmds) {
  std::vector<Failure> errors;
  Failure failure{0, 0, Failure::Kind::Syntax, {}};
  bool reported = false;
  for (std::string_view raw : split_lines(check_output)) {
    const std::string_view line = trim(raw);
    if (line.starts_with(kCheckId)) {
      const std::optional<std::size_t> number = parse_number(line.substr(kCheckId.size()));
      failure.command = number.value_or(0);
      failure.line = failure.command >= 1 && failure.command <= cmds.size()
                         ? cmds[failure.command - 1].line
                         : 0;
      failure.message.clear();
      reported = false;
    } else if (contains(line, kCheckFailed)) {
      // Several bad statements in one command make one entry, with the message of the first.
      if (!reported) {
        errors.push_back(failure);
        if (errors.back().message.empty()) errors.back().message = "cannot be read";
      }
      reported = true;
    } else if (failure.message.empty() && !line.empty() && !contains(line, kCheckStart)) {
      // Only the first line is kept, so the lines after it that show the text and the caret are
      // passed over.
      failure.message = line;
    }
  }
  return errors;
}

}  // namespace orvik
