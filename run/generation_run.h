// One generation, from the editor's text to the PDF: read the commands, make a private working
// directory, write the batch script, run Maxima (which writes the block stream to blocks.txt),
// make the LaTeX document (out.tex) from the blocks, and have the Typesetter (run/typesetter.h)
// make the PDF, while Maxima works where it can. The outcome carries the blocks.
//
// The run is event-driven (outside programs start through one ProgramRunner, several at once, and
// report when they end), so the window stays live and a run can be cancelled or given a time
// limit. It has one state (not started, Maxima, syntax check, pdflatex, done), starts once, and
// reports through signals: each progress log line, the stage it is in, and at the end one
// outcome, always from the event loop and only once every program it started has gone. The window
// and the batch command decide how to show them; the run never shows anything itself.
//
// Errors in this layer: the run's public functions never throw. What can be foreseen (a program
// that cannot start, a file that cannot be read or written, a folder that cannot be made) comes
// back as a value holding its message: the outcome, or an Expected from the helpers it calls.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/block_stream.h"
#include "core/commands.h"
#include "core/failure.h"
#include "core/tex_document.h"
#include "core/worksheet.h"
#include "run/maxima_setup.h"
#include "run/program_runner.h"
#include "run/typesetter.h"

namespace orvik {

class ReadyProcesses;
struct ReadyStart;

struct RunRequest {
  std::string text;  // the editor's whole text
  std::string font_size = "10pt";
  double img_scale = 0.5;
  bool show_messages = false;  // Maxima's messages in the report
  Paper paper = Paper::letter;
  std::string title{};        // the banner's text; empty for the usual one
  std::string source_name{};  // the name of the file the text came from; empty for none
  ReadingMode reading_mode = ReadingMode::Lines;
};

// The document options a request asks for; what its text brings (the closing text, a title block)
// is the run's to add.
DocumentOptions document_options_of(const RunRequest& request);

struct RunOutcome {
  enum class Kind {
    Success,             // a PDF with every command
    Warning,             // a PDF, but the run was cut short or some commands failed
    Error,               // no PDF
    Cancelled,           // stopped by the user
    EmptyInput,          // no command: nothing was made
    NoWorkingDirectory,  // the working directory could not be made: `text` says why
  };
  Kind kind = Kind::Error;
  QString title;
  QString text;
  QString note;  // what the run says of its end besides the failures (e.g. "The time limit ended
                 // Maxima before it wrote anything."); may be empty
  // What failed, in order: the commands Maxima could not read or run or whose drawing made no
  // picture, then the problems of pdflatex's log.
  std::vector<Failure> failures;
  // The blocks Maxima gave, in order: enough to make the document again, or a document of
  // another kind, without running Maxima.
  std::vector<Block> blocks;
  // The options the document was made with (a worksheet's title block and closing text included).
  DocumentOptions document;
  // The detailed text lists the failures: the run went to its end (not cancelled, stopped by the
  // time limit in pdflatex, or without a pdflatex to run).
  bool failures_listed = false;
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> pdf;
  std::size_t commands = 0;
  std::size_t completed = 0;  // commands whose block arrived whole
  std::size_t failed = 0;     // commands that failed (an error, a question, unreadable, no picture,
                              // or a LaTeX error in its calculation): failed_commands(failures)
  std::size_t latex_errors = 0;  // errors in pdflatex's log
  bool timed_out = false;
  bool typeset_while_maxima_ran = false;  // pdflatex read the calculations as Maxima wrote them
};

struct RunProgress {
  enum class Stage { Maxima, Checking, Typesetting };
  Stage stage = Stage::Maxima;
  std::size_t command = 0;  // the command Maxima is on, from 1; 0 before the first
  std::size_t commands = 0;
  qint64 elapsed_seconds = 0;
};

// The editor line (from 1) where each command of `text` starts, read in `mode`.
std::vector<std::size_t> command_lines(std::string_view text,
                                       ReadingMode mode = ReadingMode::Lines);

// The outcome's detailed text as the faces show it: its note, then each failure in the words of
// failure_text, one a line ("Line 6 (command 3): expt: undefined: 0 to a negative exponent.").
QString detail_text(const RunOutcome& outcome);

// The status line text for `progress`, e.g. "Running Maxima: command 2 of 3 (4 s)".
QString progress_text(const RunProgress& progress);

class GenerationRun : public QObject {
  Q_OBJECT

 public:
  enum class State { NotStarted, Maxima, SyntaxCheck, Pdflatex, Done };

  // A run whose outside programs start through `programs` (the real ChildProgram when null).
  explicit GenerationRun(RunRequest request, std::unique_ptr<ProgramRunner> programs = nullptr,
                         QObject* parent = nullptr);
  ~GenerationRun() override;

  // Ends the run's programs after `limit`, and goes on with what Maxima wrote so far. Set before
  // start().
  void set_time_limit(std::optional<std::chrono::milliseconds> limit) { time_limit_ = limit; }

  // The time each typesetting gives pdflatex; by default pdflatex_time_limit() of the document
  // (run/typesetter.h). Set before start().
  void set_pdflatex_time_limit(std::optional<std::chrono::milliseconds> limit) {
    pdflatex_time_limit_ = limit;
  }

  // Typesets the report while Maxima works (on by default): pdflatex reads each calculation as
  // soon as its block is whole. The PDF is the one the plain way gives; whenever that is not sure,
  // the run falls back to it. Set before start().
  void set_streaming(bool on) { streaming_ = on; }

  // Makes the PDF (on by default). Off, the run ends once the blocks and the LaTeX document are
  // made, with no pdflatex and no PDF, for a report of another kind. Set before start().
  void set_typesetting(bool on) { typesetting_ = on; }

  // Where the typesetter finds the precompiled preamble: by default this user's cache, into which
  // a missing format is made in the background (`format_for`). Set before start().
  void set_format_lookup(FormatLookup formats) { formats_ = std::move(formats); }

  // Takes Maxima and pdflatex from `ready` when it has them started ahead for this run, with the
  // working folder they wait in. Set before start().
  void use_ready(ReadyProcesses* ready);
  // True when the run took its programs from the ready ones.
  bool used_ready() const { return ready_ != nullptr; }

  // Begins a run that has not started; `finished` follows exactly once, from the event loop
  // (never inside start()). A second call does nothing.
  void start();

  // Ends Maxima or pdflatex and all they started; the run finishes as cancelled.
  void cancel();

  State state() const { return state_; }
  // True from start() until the outcome is known.
  bool running() const { return state_ != State::NotStarted && state_ != State::Done; }

 signals:
  void log_line(const QString& line);
  void progress(const orvik::RunProgress& progress);
  void finished(const orvik::RunOutcome& outcome);

 private:
  void begin();
  void connect_programs();
  // Hands the ready Maxima its script, which is written.
  void start_ready_maxima();
  void finish(RunOutcome::Kind kind, const QString& title, const QString& text,
              const QString& note = {});
  void fail(const QString& text) { finish(RunOutcome::Kind::Error, "Error", text); }
  void start_program(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, std::chrono::milliseconds linger);
  // Program `id` ended; `start_failure` says why it could not start, if it could not.
  void on_ended(int id, const QString& start_failure);
  void on_program_done();
  void on_program_failed(const QString& message);
  void emit_finished_when_idle();
  void after_maxima();
  void after_syntax_check();
  void after_typesetting(const TypesetResult& result);
  void after_pdflatex();
  // Finishes a run that made its report, as a success or a warning.
  void finish_report(const QString& note);
  void read_latex_problems();
  void set_typesetting_time();
  bool typeset_again();
  void cut_block_stream(std::size_t n);
  void poll_stream();
  void on_time_limit();
  void emit_progress();
  DocumentOptions document_options() const;

  RunRequest request_;
  std::vector<Command> commands_;
  std::vector<ReportText> closing_text_;  // a worksheet's text after its last statement
  FrontMatter front_matter_;              // a worksheet's title block
  std::string token_;                     // marks the block stream's lines for this run only
  std::string log_mark_;                  // marks pdflatex's log for this run only
  std::filesystem::path working_dir_;
  int running_mark_ = -1;              // held while the run is under way (working_folder.h)
  std::filesystem::path tex_path_;     // the document
  std::filesystem::path blocks_path_;  // the block stream Maxima writes
  std::optional<std::chrono::milliseconds> time_limit_;
  std::optional<std::chrono::milliseconds> pdflatex_time_limit_;

  QProcessEnvironment maxima_environment_;
  MaximaSetup maxima_setup_;
  std::unique_ptr<ProgramRunner> programs_;
  std::optional<int> program_;  // Maxima or the syntax check, while it runs
  State state_ = State::NotStarted;
  bool finished_said_ = false;
  bool cancelled_ = false;
  std::optional<State> time_limit_hit_in_;  // the step the time limit ended, if it did
  RunOutcome outcome_;

  QTimer stream_poll_;
  QTimer limit_timer_;
  QElapsedTimer clock_;
  BlockCounter counter_;
  std::optional<RunProgress> last_progress_;
  std::uintmax_t stream_offset_ = 0;
  // The command that was running when the block stream grew past its bound, if it did.
  std::optional<std::size_t> too_much_in_;

  bool streaming_ = true;
  bool typesetting_ = true;
  FormatLookup formats_;
  std::unique_ptr<Typesetter> typesetter_;  // once the working folder is made
  // The second typesetting, of the calculations and the text's maths that TeX rejected at first,
  // shown plainly, and the failures that Maxima's run found, before TeX's.
  bool typeset_twice_ = false;
  std::set<std::size_t> results_in_one_line_;
  std::set<int> text_maths_as_code_;
  std::vector<Failure> maxima_failures_;

  QPointer<ReadyProcesses> ready_source_;
  std::unique_ptr<ReadyStart> ready_;  // what the run took from it
};

// Runs `run` to its end, spinning a local event loop; for the batch command and tests.
RunOutcome run_to_end(GenerationRun& run);

}  // namespace orvik
