// One outside program of a run, started from an argument list in a process group of its own, with
// the null device as input and its output thrown away. It counts as done only once the program has
// exited and nothing it started is left in its group (gnuplot goes on drawing after Maxima exits),
// so a stop ends the program and everything it started.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <optional>

#include "run/program_runner.h"

namespace orvik {

class ChildProgram : public ProgramRunner {
  Q_OBJECT

 public:
  explicit ChildProgram(QObject* parent = nullptr);
  ~ChildProgram() override;

  // Starts `call`; `done` or `failedToStart` follows. After the program exits, whatever is left
  // in its group gets `call.linger` to finish before it is killed.
  void start(const ProgramCall& call) override;

  // Asks the whole group to end (SIGTERM), and kills it (SIGKILL) if it is still there 2 s later.
  void stop() override;

  // Kills the whole group at once and waits for the program; for shutting down.
  void kill_now();

  bool active() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Running, Lingering };

  void on_finished();
  void on_error(QProcess::ProcessError error);
  void poll_group();
  void finish();

  QProcess process_;
  QTimer group_poll_;
  QTimer kill_timer_;
  QElapsedTimer lingering_;
  std::chrono::milliseconds linger_limit_{0};
  std::optional<qint64> group_;
  State state_ = State::Idle;
};

// True while any process of group `pgid` is alive (zombies waiting to be reaped do not count).
bool process_group_alive(qint64 pgid);

}  // namespace orvik
