// The programs of the next run, started ahead so that a run only hands them its work: a Maxima
// that has evaluated the helper and the report's head (the drawing package included) and waits for
// its script, and a pdflatex that has loaded the precompiled preamble and waits on its pipe, both
// in a fresh private working folder that becomes the run's.
//
// The Maxima's standard input stays the null device, as for any run (a question fails at once
// instead of waiting): it learns that its script is there from one line through a named pipe of
// the working folder (core/maxima/ready.lisp). The pdflatex reads the named pipe stream.tex, as the
// typesetter's streamed pdflatex does.
//
// One set is kept at most. It is ended when a run would need another set-up (the preamble, which
// the report's options decide), when it has waited `idle_limit` for a run, when one of its
// programs ends by itself, and with clear() or this object. Both programs start through a
// ChildProgram of the set's own, which the run that takes the set owns from then on: nothing
// started here outlives the program.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/child_program.h"
#include "run/maxima_setup.h"
#include "run/pipe_writer.h"
#include "run/typesetter.h"

namespace orvik {

struct RunRequest;

// What a run takes over: the programs, the working folder and its mark, and how Maxima was set up.
struct ReadyStart {
  ReadyStart() = default;
  ReadyStart(const ReadyStart&) = delete;
  ReadyStart& operator=(const ReadyStart&) = delete;
  ~ReadyStart();

  std::unique_ptr<ChildProgram> programs;  // runs both programs
  std::filesystem::path working_dir;
  int running_mark = -1;  // as mark_run_under_way gives it
  MaximaSetup maxima_setup;
  QProcessEnvironment maxima_environment;
  int maxima = 0;                           // its id with `programs`
  std::unique_ptr<PipeWriter> maxima_pipe;  // gives it the script's name
  std::optional<ReadyPdflatex> pdflatex;    // none when the preamble has no precompiled format
};

// The names in the ready working folder: the script Maxima reads first, its pipe, and the script
// it reads once told.
inline constexpr const char* kReadyScript = "ready.mac";
inline constexpr const char* kReadyPipe = "ready.pipe";
inline constexpr const char* kReadyRunScript = "drv.mac";

// The set-up a run of `request` needs its ready programs to have: the preamble a format holds, and
// the environment they start with.
std::string ready_key(const RunRequest& request);

class ReadyProcesses : public QObject {
  Q_OBJECT

 public:
  explicit ReadyProcesses(QObject* parent = nullptr);
  ~ReadyProcesses() override;

  static constexpr std::chrono::minutes kIdleLimit{5};
  void set_idle_limit(std::chrono::milliseconds limit);

  // Has programs ready for a run of `request`: those there are kept when set up for it, else ended
  // and started anew.
  void prepare(const RunRequest& request);
  // The same in steps, one per turn of the event loop (the set-up, Maxima's start, pdflatex's), so
  // that a window stays responsive meanwhile; take() finishes the steps left at once.
  void prepare_in_steps(const RunRequest& request);

  // The ready programs when they are set up for `request`, for a run to own; nothing otherwise
  // (programs set up for other options are ended). The next are started by the next prepare().
  std::unique_ptr<ReadyStart> take(const RunRequest& request);

  // Ends the ready programs and removes their folder.
  void clear();

  // A whole set is ready (no step is left).
  bool ready() const { return set_ != nullptr && step_ == Step::Done; }
  // The ready programs' working folder; empty when none are ready or being readied.
  std::filesystem::path working_dir() const;
  // The process groups of the ready programs (Maxima first), those started so far.
  std::vector<qint64> groups() const;

 signals:
  // The ready programs were ended (not taken).
  void ended();

 private:
  enum class Step { SetUp, Maxima, Pdflatex, Done };

  // Ends what there is and begins a set for `key` at its first step.
  void begin(const std::string& key);
  // Takes the next step; false when the set could not be made (nothing is left of it then).
  bool advance();
  void finish_steps();
  void set_up();
  bool start_maxima();
  bool start_pdflatex();
  bool start_program(int id, const ProgramCall& call);
  void on_program_ended(int id);

  std::unique_ptr<ReadyStart> set_;  // whole once step_ is Done
  std::string key_;
  Step step_ = Step::Done;
  bool starting_ = false;      // within a program's start
  bool start_failed_ = false;  // the program being started failed to
  QTimer idle_;
  QTimer next_step_;
};

}  // namespace orvik
