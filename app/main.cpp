#include <QApplication>

#include "app/dialogs.h"
#include "app/orvik_app.h"
#include "app/recovery.h"
#include "run/background_work.h"
#include "run/stop_signals.h"
#include "run/working_folder.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orvik"));
  QApplication::setOrganizationName(QStringLiteral("Orvik"));
  QApplication::setDesktopFileName(QStringLiteral("org.orvik.Orvik"));
  QApplication::setWindowIcon(orvik::window_icon());

  // The runs' working folders stay while the window may show or export their reports, and go
  // once it has gone.
  const orvik::WorkingFoldersOfThisProcess working_folders;
  orvik::WidgetDialogs dialogs;
  orvik::OrvikApp window(dialogs);
  dialogs.set_parent(&window);
  window.set_recovery_folder(orvik::recovery_folder());
  // Stopped from outside (Ctrl-C in its terminal, kill, a logout): end the run's programs first.
  const orvik::StopSignals stop_signals;
  QObject::connect(&stop_signals, &orvik::StopSignals::received, &window, &orvik::OrvikApp::quit);
  // A run that finds Maxima's drawing package not compiled has it compiled in the background.
  orvik::BackgroundWork background_work(stop_signals);
  QObject::connect(&stop_signals, &orvik::StopSignals::received, &window, [] {
    // A question asked before the event loop runs (opening the file, recovering a text) is closed
    // as if cancelled: quit() cannot stop a loop that has not started.
    if (QWidget* question = QApplication::activeModalWidget()) question->close();
  });
  window.show();
  // `orvik FILE` (the desktop entry passes the file it was asked to open).
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) window.open_path(arguments.at(1));
  // What a window that ended without saving left (killed, its display gone, a power cut).
  window.offer_recovery();
  const int status = orvik::StopSignals::caught() != 0 ? 0 : QApplication::exec();
  background_work.finish();
  if (const int signo = orvik::StopSignals::caught()) {
    window.quit();
    orvik::StopSignals::die_by(signo);
  }
  return status;
}
