// Reading what a Maxima run left in the block stream, beyond the document itself: how far the run
// got, which commands failed or asked a question, and, when Maxima could not read the batch at all,
// which commands do not parse on their own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// Counts the blocks of a block stream fed in pieces as the file grows. A block is started by its
// "---BLOCK---" line and complete once its "RES:" or "GFX:" line has arrived.
class BlockCounter {
 public:
  void feed(std::string_view chunk);
  // Counts a last line that has no line end yet; call once the stream is known to be whole.
  void finish();
  std::size_t started() const { return started_; }
  std::size_t completed() const { return completed_; }

 private:
  void take_line(std::string_view line);

  std::string partial_line_;
  std::size_t started_ = 0;
  std::size_t completed_ = 0;
  bool current_complete_ = true;
  bool command_seen_ = false;
};

// The commands whose evaluation failed, one text each: "Command <n> failed: <Maxima's message>",
// "Command <n> asked: <the question>", or, for a graphics command whose picture `picture_made`
// says is missing (by its name, "plot_<n>.png"), "Command <n> drew no picture: <message>".
std::vector<std::string> list_failures(
    std::string_view block_stream,
    const std::function<bool(const std::string& picture)>& picture_made = nullptr);

// A script that makes Maxima try to read each command exactly as the batch script for `tmpdir`
// wraps it, and write one verdict per command to `result_path`.
std::string generer_script_syntaxe(const std::vector<std::string>& cmds,
                                   const std::filesystem::path& tmpdir,
                                   const std::filesystem::path& result_path);

// The commands that the syntax check found unreadable: "Command <n>: <Maxima's message>".
std::vector<std::string> list_syntax_errors(std::string_view check_output);

}  // namespace orvik
