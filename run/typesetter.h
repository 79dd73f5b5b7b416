// The typesetter of one run: pdflatex on the report's document, started through the run's program
// seam, in the working folder, so that it makes out.pdf and out.log there.
//
// While Maxima works, pdflatex may read the document through a pipe (stream.tex, removed once that
// pdflatex has gone): the preamble and the banner at once, then each calculation as soon as its
// block, and every picture it shows, is whole. What only the end can tell is not part of it. When
// Maxima is done, the document it gives the plain way (out.tex) is checked to begin with what
// pdflatex has read; only then does pdflatex get the rest. Otherwise (Maxima stopped early, the
// stream was given up, or that pdflatex ended before the document did) it is stopped and, once it
// has gone, pdflatex runs again on out.tex. The preamble's packages load from this user's
// precompiled format when it is fresh; a pdflatex that makes no PDF with the format is run again
// without it. The PDF is the one the plain way gives.
//
// pdflatex is bounded whatever the document holds: from typeset() on it has a time limit (one of
// the run's own, or a generous one), and what it writes into its log and on its terminal may not
// grow past kMostLogged; past either, it is stopped and the typesetting fails with a message that
// says so. A PDF counts only when it is whole (report_pdf_whole).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/tex_document.h"
#include "run/pipe_writer.h"
#include "run/program_runner.h"

namespace orvik {

struct TypesetResult {
  bool streamed = false;  // pdflatex read the calculations as Maxima wrote them
  bool stopped = false;   // stop() ended pdflatex before it finished
  QString start_failure;  // why pdflatex could not start; empty when it ran
  // Why a limit of the typesetter's own stopped pdflatex ("pdflatex was stopped: ..."); empty
  // when none did.
  QString limit;
  int status = 0;  // the exit status of the last pdflatex; -1 when a signal ended it
};

// What pdflatex may write into its log and on its terminal, together, before it is stopped.
inline constexpr std::uintmax_t kMostLogged = 64u << 20;

// The time limit of a pdflatex run when none other is set: a minute, and a second more for each
// calculation and for each 10,000 bytes of the document.
std::chrono::milliseconds pdflatex_time_limit(std::size_t calculations, std::uintmax_t bytes);

// True when out.pdf in `working_dir` is whole: the PDF that out.log says pdflatex finished, with
// its pages (core/latex_log.h).
bool report_pdf_whole(const std::filesystem::path& working_dir);

// A pdflatex started ahead of its run in the working folder, through the run's program seam: it has
// loaded `format`, found fresh for `preamble`, and waits on the named pipe stream.tex, which `pipe`
// holds open.
struct ReadyPdflatex {
  int program = 0;
  std::string preamble;
  std::filesystem::path format;
  std::unique_ptr<PipeWriter> pipe;
};

// Where the typesetter finds a precompiled format for a preamble (as dumpable_preamble gives it);
// nothing when there is none to load.
using FormatLookup =
    std::function<std::optional<std::filesystem::path>(const std::string& preamble)>;

class Typesetter : public QObject {
  Q_OBJECT

 public:
  // A typesetter of the document with `options` in `working_dir`, whose pdflatex starts through
  // `programs`, and which loads the formats that `formats` gives (none when it is empty).
  Typesetter(ProgramRunner& programs, std::filesystem::path working_dir, DocumentOptions options,
             FormatLookup formats, QObject* parent = nullptr);
  ~Typesetter() override;

  // Hands the typesetter a pdflatex started ahead: start_streaming() takes it when it loaded the
  // format of this document's preamble, and stops it otherwise (so does typeset() or stop()
  // before).
  void use_ready(ReadyPdflatex ready) { ready_ = std::move(ready); }

  // Starts pdflatex reading the document through the pipe; feed() gives it the calculations of
  // the block stream marked with `token`, for `commands`. When the pipe or pdflatex cannot be had,
  // nothing goes on and typeset() takes the plain way.
  void start_streaming(std::string token, std::vector<Command> commands);

  // The block stream's bytes since the last call: pdflatex gets each calculation whose block and
  // pictures are whole. Call it again, with nothing new, for pictures finished since.
  void feed(std::string_view more);

  // Gives up typesetting while Maxima works: pdflatex is stopped, and typeset() takes the plain
  // way.
  void give_up();

  // Typesets the document (out.tex, written whole); `every_block` says that Maxima gave the block
  // of every command. `finished` follows once, from the event loop or at once.
  void typeset(bool every_block);

  // Typesets out.tex again, the plain way, once the last typeset() has finished (the document has
  // been written anew); `finished` follows once more.
  void typeset_again();

  // Stops pdflatex and what it started; a typeset() under way then finishes as stopped.
  void stop();

  // The time pdflatex has from the next typeset() or typeset_again() to its end.
  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

  // True while a pdflatex of this typesetter runs.
  bool busy() const { return program_.has_value(); }

 signals:
  void finished(const orvik::TypesetResult& result);
  // The last pdflatex has gone.
  void idle();

 private:
  enum class Stream { Off, Feeding, Written, Ended };

  bool adopt_ready();
  void drop_ready();
  void stream_blocks();
  void start_pdflatex(const QString& input);
  void run_plain();
  void on_ended(const QString& start_failure, int status);
  void done(TypesetResult result);
  void watch_limits();
  void start_clock();

  ProgramRunner& programs_;
  std::filesystem::path working_dir_;
  DocumentOptions options_;
  FormatLookup formats_;
  std::optional<std::filesystem::path> format_;  // the precompiled preamble pdflatex loads
  std::optional<int> program_;                   // the pdflatex running, if one is
  bool program_streams_ = false;                 // it reads the pipe
  bool requested_ = false;                       // typeset() was called and has not finished
  bool stopped_ = false;
  std::optional<ReadyPdflatex> ready_;

  QTimer limits_;        // while pdflatex runs
  QElapsedTimer clock_;  // since typeset() or typeset_again()
  std::chrono::milliseconds time_limit_{pdflatex_time_limit(0, 0)};
  QString limit_;  // why a limit stopped pdflatex, once one has

  Stream stream_ = Stream::Off;
  PipeWriter pipe_;
  std::string token_;
  std::vector<Command> commands_;
  std::optional<DocumentBuilder> builder_;
  std::string unread_;    // of the block stream, from the first block not yet typeset
  std::string streamed_;  // the document's text given to pdflatex so far
};

}  // namespace orvik
