// One generation, from the editor's text to the PDF: read the commands, make a private working
// directory, write the batch script, run Maxima, assemble the LaTeX document, run pdflatex.
//
// The run is event-driven (the outside programs are asynchronous QProcesses), so the window stays
// live and a run can be cancelled or given a time limit. It reports each progress log line, the
// stage it is in, and at the end one outcome; the window and the batch command decide how to show
// them. It never shows anything itself.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/block_stream.h"
#include "core/commands.h"

namespace orvik {

class ChildProgram;

struct RunRequest {
  std::string text;  // the editor's whole text
  std::string font_size = "10pt";
  double img_scale = 0.5;
  bool show_messages = false;  // Maxima's messages in the report
};

struct RunOutcome {
  enum class Kind {
    Success,             // a PDF with every command
    Warning,             // a PDF, but the run was cut short or some commands failed
    Error,               // no PDF
    Cancelled,           // stopped by the user
    EmptyInput,          // no command: nothing was made
    NoWorkingDirectory,  // the working directory could not be made: no dialog, `text` says why
  };
  Kind kind = Kind::Error;
  QString title;
  QString text;
  QString detail;  // failed commands, unreadable commands; may be empty
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> pdf;
  std::size_t commands = 0;
  std::size_t completed = 0;  // commands whose block arrived whole
  std::size_t failed = 0;     // commands that failed (an error, a question, unreadable, no picture)
  bool timed_out = false;
};

struct RunProgress {
  enum class Stage { Maxima, Checking, Typesetting };
  Stage stage = Stage::Maxima;
  std::size_t command = 0;  // the command Maxima is on, from 1; 0 before the first
  std::size_t commands = 0;
  qint64 elapsed_seconds = 0;
  bool preparing = false;  // Maxima compiles its drawing package before the first command
};

// The text shown while Maxima compiles its drawing package on an account's first run.
inline constexpr const char* kPreparingText = "Preparing Maxima's drawing package (first run only)";

// The status line text for `progress`, e.g. "Running Maxima: command 2 of 3 (4 s)".
QString progress_text(const RunProgress& progress);

class GenerationRun : public QObject {
  Q_OBJECT

 public:
  explicit GenerationRun(RunRequest request, QObject* parent = nullptr);
  ~GenerationRun() override;

  // Where progress log lines go; standard output (flushed per line) unless set.
  void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Ends the run's programs after `limit`, and goes on with what Maxima wrote so far.
  void set_time_limit(std::optional<std::chrono::milliseconds> limit) { time_limit_ = limit; }

  // Begins the run; `finished` follows exactly once (possibly before start() returns).
  void start();

  // Ends Maxima or pdflatex and all they started; the run finishes as cancelled.
  void cancel();

  bool running() const { return running_; }

 signals:
  void progress(const orvik::RunProgress& progress);
  void finished(const orvik::RunOutcome& outcome);

 private:
  enum class Step { Idle, Maxima, SyntaxCheck, Pdflatex };

  void log(const std::string& line);
  void finish(RunOutcome::Kind kind, const QString& title, const QString& text,
              const QString& detail = {});
  void fail(const QString& text) { finish(RunOutcome::Kind::Error, "Error", text); }
  void start_maxima(const std::string& script, std::chrono::milliseconds linger);
  void on_program_done();
  void on_program_failed(const QString& message);
  void after_maxima();
  void after_syntax_check();
  void after_pdflatex();
  void poll_stream();
  void on_time_limit();
  void emit_progress();

  RunRequest request_;
  std::vector<Command> commands_;
  std::string token_;  // marks the block stream's lines for this run only
  std::filesystem::path working_dir_;
  std::filesystem::path tex_path_;
  std::function<void(const std::string&)> log_;
  std::optional<std::chrono::milliseconds> time_limit_;

  QProcessEnvironment maxima_environment_;
  bool preparing_ = false;
  ChildProgram* program_ = nullptr;
  Step step_ = Step::Idle;
  bool running_ = false;
  bool cancelled_ = false;
  bool timed_out_ = false;
  bool typesetting_stopped_ = false;
  RunOutcome outcome_;

  QTimer stream_poll_;
  QTimer limit_timer_;
  QElapsedTimer clock_;
  BlockCounter counter_;
  std::uintmax_t stream_offset_ = 0;
  QStringList failures_;
};

// Runs `run` to its end, spinning a local event loop; for the batch command and tests.
RunOutcome run_to_end(GenerationRun& run);

}  // namespace orvik
