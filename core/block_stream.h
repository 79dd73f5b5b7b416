// Reading the block stream that a Maxima run writes into blocks.txt. Each command's block is framed
// by marker lines that carry the run's token ("<token> BLOCK <n>", "<token> RESULT",
// "<token> FAILED error|syntax", "<token> ONELINE" (after a result's TeX, its one-line form),
// "<token> PRINTED" (printed output again after a failure or a printing call),
// "<token> OUTPUT" (what a printing call (print, display, ...) wrote follows),
// "<token> PICTURE <name> <k>" (a picture, shown after the command's first k results),
// "<token> UNDRAWN" (a plotting call that made no picture, followed by
// gnuplot's message), "<token> END <n>"); everything else is
// what the command printed, its result's TeX form, or its failure message. One set of rules reads
// it: the blocks for the document and the failure list, and the counter for the progress.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/failure.h"

namespace orvik {

struct Block {
  enum class Failure { None, Error, Question, Syntax };
  std::size_t number = 0;            // the command's number, from 1
  std::string command;               // as listed
  std::size_t line = 0;              // the command's editor line
  std::vector<std::string> printed;  // what the command printed, trimmed at the end
  // Of `printed`, what its printing calls (print, display, disp, printf, ...) wrote, without
  // Maxima's own messages.
  std::vector<std::string> output;
  std::vector<std::string> result;  // the result's TeX form; empty when there is none
  bool text_result = false;         // the result is a string: `result` holds its text
  bool line_result = false;  // `result` holds Maxima's one-line form: tex() could not write it
  std::vector<std::string> result_line;  // the one-line form of a TeX `result`, for when TeX
                                         // cannot set it
  // The results of the statements before the one whose result is `result`, in order (a line
  // of several statements shows the result of each).
  struct Shown {
    std::vector<std::string> lines;
    bool text = false;
    bool line = false;
    std::vector<std::string> one_line;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  std::vector<Shown> earlier_results;
  Failure failure = Failure::None;
  std::vector<std::string> message;   // Maxima's message when the command failed
  std::vector<std::string> pictures;  // picture names, without a folder
  // Per picture, how many of the command's results stand before it; a picture without one
  // follows them all.
  std::vector<std::size_t> picture_places;
  std::vector<std::string> undrawn;     // per plotting call that drew nothing: gnuplot's message
  bool complete = false;                // the block's end arrived
  std::vector<ReportText> text_before;  // the command's pieces of report text
};

// The results of `block` in order, earlier ones first, each with the pictures that stand before
// it; `last` takes the pictures after every result.
struct PlacedResults {
  struct Result {
    const Block::Shown* earlier = nullptr;  // null for the block's own `result`
    std::vector<std::string> pictures_before;
  };
  std::vector<Result> results;  // empty when the block shows no result
  std::vector<std::string> last;
};
PlacedResults place_results(const Block& block);

// A marker line of the block stream: its word and its argument.
struct Marker {
  std::string_view word;
  std::string_view argument;
};

// The marker that `line` is: it begins with `token`, a blank and one of the marker words.
std::optional<Marker> find_marker(std::string_view line, std::string_view token);

// The blocks of `block_stream`, in order, with the command texts and lines taken from `commands`
// by number. Lines before the first block, and blocks whose number no command has, are dropped,
// and so are blank lines at either end of what a command printed and of a failure message.
std::vector<Block> read_blocks(std::string_view block_stream, std::string_view token,
                               const std::vector<Command>& commands);

// Counts the blocks of a block stream fed in pieces as the file grows: a block is started by its
// BLOCK marker and complete once its END marker has arrived.
class BlockCounter {
 public:
  explicit BlockCounter(std::string token = {}) : token_(std::move(token)) {}
  void feed(std::string_view chunk);
  // Counts a last line that has no line end yet; call once the stream is known to be whole.
  void finish();
  std::size_t started() const { return started_; }
  std::size_t completed() const { return completed_; }

 private:
  void take_line(std::string_view line);

  std::string token_;
  std::string partial_line_;
  std::size_t started_ = 0;
  std::size_t completed_ = 0;
};

// The most bytes of Maxima's message that a failure keeps.
inline constexpr std::size_t kMessageKept = 2000;

// Maxima's message `lines` as one line: each line trimmed, blank ones dropped, joined by a blank;
// one longer than kMessageKept is cut at a character's start and ends in " ...".
std::string whole_message(const std::vector<std::string>& lines);

// The failures of `blocks`, in order: each command that failed, with Maxima's whole message
// (whole_message; a question and a syntax message their first line; "Maxima reported an error."
// when there is none), and each plotting call that drew
// nothing or whose picture `picture_made` says is missing, with gnuplot's message or else what the
// command printed.
std::vector<Failure> list_failures(
    const std::vector<Block>& blocks,
    const std::function<bool(const std::string& picture)>& picture_made = nullptr);

// A script that makes Maxima try to read each statement of each command on its own, and write one
// verdict per command to `result_path`.
std::string generer_script_syntaxe(const std::vector<Command>& cmds,
                                   const std::filesystem::path& result_path);

// The commands that the syntax check found unreadable, with the first line of Maxima's message
// ("cannot be read" when there is none).
std::vector<Failure> list_syntax_errors(std::string_view check_output,
                                        const std::vector<Command>& cmds);

}  // namespace orvik
