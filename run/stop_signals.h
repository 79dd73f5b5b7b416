// A program stopped from outside (Ctrl-C, `kill`, a closed terminal or a logout) must end the
// programs its run started before it goes: they live in process groups of their own, which
// signals sent to ours do not reach. StopSignals turns SIGINT, SIGTERM and SIGHUP into a Qt signal
// on the event loop (through a self-pipe), where the face stops its run. It also keeps SIGPIPE (a
// closed standard output) from ending the program before its run.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace orvik {

class StopSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; one object at a time per process. A signal that the caller ignores (a
  // background job of a script ignores SIGINT) stays ignored.
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

  // The first stop signal caught since the current object was made, 0 if none.
  static int caught();

  // Ends the process by `signo` with its default action, as a shell expects of an interrupted
  // program.
  [[noreturn]] static void die_by(int signo);

 signals:
  void received(int signo);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvik
