// The one seam through which outside programs start (as ninja's builder gets a CommandRunner that
// starts commands and reports each one's end): several at once, each under an id its caller takes
// from new_id(), each end reported with that id. The real one is ChildProgram; tests hand a run a
// fake that keeps a table of what each program does, to reach every step and failure in
// milliseconds, Maxima and the typesetter side by side.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

namespace orvik {

struct ProgramCall {
  QString program;  // a name looked up on the search path, or a path
  QStringList arguments;
  QString working_dir;
  QProcessEnvironment environment;
  // After the program exits, how long what it started may go on before it is killed.
  std::chrono::milliseconds linger{0};
  QString output_file;  // where standard output and error go; empty: the null device
  QString input_file;   // what it reads on standard input; empty: the null device
  // Work that only fills a cache: when the runner is destroyed while the program runs (the normal
  // end of our program), the program is left to finish by itself. stop() and kill_all() still end
  // it, and so does our being killed.
  bool outlives_runner = false;
};

class ProgramRunner : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // An id that no program of this runner has had.
  int new_id() { return ++last_id_; }

  // Starts `call` as program `id`, beside any others running; `done` or `failedToStart` follows
  // once, with `id`, perhaps before start() returns.
  virtual void start(int id, const ProgramCall& call) = 0;

  // Ends program `id` and everything it started; its `done` follows once they are gone. Nothing
  // for an id that is not running.
  virtual void stop(int id) = 0;

 signals:
  // Program `id` has ended and nothing it started is left. `status` is its exit status, or -1 when
  // a signal ended it.
  void done(int id, int status);
  void failedToStart(int id, const QString& message);

 private:
  int last_id_ = 0;
};

}  // namespace orvik
