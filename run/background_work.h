// What a program's runs leave to go on beside them: Maxima's drawing package compiled in the
// background (run/maxima_setup.h) and the precompiled preamble's format being dumped
// (run/tex_format.h). Each face's main owns one BackgroundWork for the program's life: it allows
// the compile, ends both at once when a stop signal comes, and waits at the end for a format
// being made. A compile may go on after the program has ended normally; a stop ends it.
#pragma once

#include <QObject>

#include "run/stop_signals.h"

namespace orvik {

class BackgroundWork : public QObject {
  Q_OBJECT

 public:
  // Allows the runs' background work, and stops it when `stop_signals` receives one.
  explicit BackgroundWork(const StopSignals& stop_signals, QObject* parent = nullptr);
  // No background compile is started after this.
  ~BackgroundWork() override;

  // Ends both now: their programs are killed and their folders removed.
  void stop();
  // Waits, in a local event loop, for a format being made; returns at once when none is.
  void finish();
};

}  // namespace orvik
