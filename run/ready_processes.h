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
// started here outlives the program. A Maxima that still has to compile its drawing package is not
// started ahead (the run shows that wait).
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

  // The ready programs when they are set up for `request`, for a run to own; nothing otherwise
  // (programs set up for other options are ended). The next are started by the next prepare().
  std::unique_ptr<ReadyStart> take(const RunRequest& request);

  // Ends the ready programs and removes their folder.
  void clear();

  bool ready() const { return set_ != nullptr; }
  // The ready programs' working folder; empty when none are ready.
  std::filesystem::path working_dir() const;
  // The process groups of the ready programs (Maxima first).
  std::vector<qint64> groups() const;

 signals:
  // The ready programs were ended (not taken).
  void ended();

 private:
  std::unique_ptr<ReadyStart> start(const std::string& key);
  void on_program_ended(int id);

  std::unique_ptr<ReadyStart> set_;
  std::string key_;
  QTimer idle_;
};

}  // namespace orvik
