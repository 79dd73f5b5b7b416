// The one seam through which a run starts outside programs (as ninja's builder gets a
// CommandRunner): the real one is ChildProgram; tests hand the run a fake to reach every step and
// failure in milliseconds.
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
};

class ProgramRunner : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Starts `call`; `done` or `failedToStart` follows, once per start.
  virtual void start(const ProgramCall& call) = 0;

  // Ends the program and everything it started; `done` follows once they are gone.
  virtual void stop() = 0;

 signals:
  void done();
  void failedToStart(const QString& message);
};

}  // namespace orvik
