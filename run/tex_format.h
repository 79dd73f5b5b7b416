// A precompiled preamble: pdflatex spends much of a small report's time loading the preamble's
// packages, so the part of the preamble before the line "\csname endofdump\endcsname" is dumped
// once (with mylatexformat) into a format in this user's cache, $XDG_CACHE_HOME/orvik/tex or
// ~/.cache/orvik/tex, and later runs load that format: the document's own lines up to that line
// are then skipped, and the lines after it run as usual.
//
// A format that no longer matches would silently replace the document's preamble, so it is used
// only when its stamp still holds: the same preamble text (compared whole, the file name is only
// its hash), the same pdflatex (the program it resolves to on the search path: path, size and
// modification time), the same TeX variables of the environment, every file the dump read (from
// pdflatex's -recorder list, and the file-name databases) unchanged in size and modification time,
// and the format file itself the one the stamp was written for. The check costs a few stat calls
// and starts no program. A format is dumped in a private folder, tried once, and renamed into
// place (the format first, the stamp last), so runs that make one at the same time each leave a
// whole pair, and a reader sees either a whole pair or a mismatch.
//
// The dump's programs start through the program seam. A dump that fails leaves a note in the cache
// beside the formats ("<hash>.failed": why, and the pdflatex, TeX variables and file-name databases
// it ran with); no run tries that preamble again while they are all unchanged, for a day.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "run/private_folder.h"
#include "run/program_runner.h"

namespace orvik {

// The line that ends the part of the preamble a format holds.
inline constexpr std::string_view kEndOfDump = "\\csname endofdump\\endcsname";

// The part of `document` that a format can hold: everything up to and including the line
// "\csname endofdump\endcsname" with its line end; empty when no line before "\begin{document}"
// is that one.
std::string dumpable_preamble(std::string_view document);

// The folder of this user's formats: $XDG_CACHE_HOME/orvik/tex (when it is an absolute path), else
// ~/.cache/orvik/tex; empty when neither can be told.
std::filesystem::path format_cache_folder();

// The format for `preamble` from the cache when it is there and still fresh; nothing otherwise
// (never a stale, partial or corrupt one).
std::optional<std::filesystem::path> cached_format(std::string_view preamble);

// One dump of the format for `preamble` (as dumpable_preamble gives it) into the cache, taking
// about a second of pdflatex's time, its programs started through `programs`: kpsewhich for the
// file-name databases, pdflatex -ini for the format, and pdflatex once more to try it. `finished`
// follows start() once, perhaps at once; result() then says why, if the format was not put there.
// While another program dumps the same preamble, a dump leaves it to that one and ends at once,
// without a failure.
class FormatDump : public QObject {
  Q_OBJECT

 public:
  FormatDump(std::string preamble, ProgramRunner& programs, QObject* parent = nullptr);
  ~FormatDump() override;

  void start();
  const Expected<>& result() const { return result_; }

 signals:
  void finished();

 private:
  enum class Step { Databases, Dump, Trial };

  void run(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
           const QString& output = {});
  Expected<> step_result(int status, const QString& start_failure) const;
  void on_ended(int status, const QString& start_failure);
  void after_databases();
  void after_dump();
  void put_in_cache();
  void fail(std::string why);
  void finish(Expected<> result);

  std::string preamble_;
  ProgramRunner& programs_;
  bool started_ = false;
  Step step_ = Step::Databases;
  std::optional<int> program_;
  QString program_name_;
  std::chrono::milliseconds limit_{0};
  bool timed_out_ = false;
  QTimer step_timer_;
  std::filesystem::path cache_;
  std::unique_ptr<QTemporaryDir> folder_;  // private, removed with the dump
  std::filesystem::path dump_folder_;
  FileLock alive_;   // the dump folder's lock, held while the dump runs
  FileLock making_;  // the lock on making this preamble's format, held while the dump runs
  QProcessEnvironment environment_;
  std::string engine_;
  std::vector<std::string> databases_;
  std::filesystem::file_time_type started_at_;
  std::filesystem::path made_;
  std::string stamp_;
  Expected<> result_;
};

// Makes the format for `preamble` into the cache, waiting in a local event loop; on failure, why,
// and nothing is put there.
Expected<> make_format(std::string_view preamble);

// True when a dump for `preamble` failed in the last day and what it ran with is unchanged since.
bool format_dump_failed(std::string_view preamble);

// Makes the format for `preamble` in the background, unless one is being made already or a dump
// for it failed (format_dump_failed, or in this program); a failure only means that reports go on
// without a format.
void make_format_in_background(const std::string& preamble);

// The format for `preamble` from this user's cache when it is fresh. When it is not, there is none
// this time, and one is made in the background for the next runs.
std::optional<std::filesystem::path> format_for(const std::string& preamble);

// Waits, in a local event loop, for a format being made in the background; the programs call it
// before they end.
void wait_for_format_maker();

// Ends the format being made in the background at once: its programs are killed, its folder is
// removed, and a wait for it returns. Nothing when none is being made.
void stop_format_maker();

// The options that make pdflatex load `format`; they go before pdflatex's other arguments.
QStringList pdflatex_format_options(const std::filesystem::path& format);

}  // namespace orvik
