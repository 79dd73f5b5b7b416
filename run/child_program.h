// The real ProgramRunner: each program starts from an argument list in a process group of its
// own, with the null device as input and its output thrown away (or put in a file), and dies with
// us. The death signal of the system reaches the program only, not what it started (gnuplot, a
// shell), so each group also gets a watchdog, from the loop's next turn on: a small program of its
// own (orvik-watchdog) that holds the read end of a pipe whose write end only we hold. When we end
// in any way (SIGKILL included) the pipe closes and the watchdog kills the whole group; once the
// program is done we tell it so first, and it goes without killing anything. A program counts as
// done only once it has exited and nothing it started is left in its group (gnuplot goes on
// drawing after Maxima exits), so a stop ends the program and everything it started. Nothing
// here ever waits for a program on the caller's thread, except the destructor, which kills every
// group at once and gives them a moment to go. A program that may outlive the runner
// (ProgramCall::outlives_runner) gets no death signal, only the watchdog, which the destructor
// lets go: it is killed when we are, and left to finish when we end normally.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <map>
#include <optional>

#include "run/program_runner.h"

namespace orvik {

class ChildProgram : public ProgramRunner {
  Q_OBJECT

 public:
  explicit ChildProgram(QObject* parent = nullptr);
  ~ChildProgram() override;

  // Starts `call` as program `id`; `done` or `failedToStart` follows. After the program exits,
  // whatever is left in its group gets `call.linger` to finish before it is killed.
  void start(int id, const ProgramCall& call) override;

  // Asks the program's whole group to end (SIGTERM), and kills it (SIGKILL) if it is still there
  // 2 s later.
  void stop(int id) override;

  // Kills every program's group at once and forgets them, waiting a moment for them to go; no
  // `done` follows.
  void kill_all();

  // The process group of program `id` (its process id); nothing when it is not running.
  std::optional<qint64> group(int id) const;

  // How many programs have not ended yet.
  std::size_t active() const { return children_.size(); }

 private:
  struct Child {
    QProcess* process = nullptr;  // a child of this object, deleted later once done
    std::optional<qint64> group;
    std::chrono::milliseconds linger{0};
    QElapsedTimer exited;    // since the program itself exited; invalid while it runs
    QElapsedTimer stopping;  // since stop() asked it to end; invalid until then
    int status = -1;
    int watchdog = -1;  // our end of the watchdog's pipe
    bool outlives = false;
  };

  // Lets the programs that may outlive the runner go on by themselves.
  void let_go();

  // Gives program `id`'s group its watchdog, unless it has one or is over.
  void watch(int id);
  void on_finished(int id, int exit_code, QProcess::ExitStatus exit_status);
  void on_error(int id, QProcess::ProcessError error);
  void poll_groups();
  // True when program `id` is over: it exited and its group is gone. Kills what outstays its time.
  bool over(Child& child);
  void finish(int id);

  std::map<int, Child> children_;
  QTimer group_poll_;
};

// True while any process of group `pgid` is alive (zombies waiting to be reaped do not count).
bool process_group_alive(qint64 pgid);

}  // namespace orvik
