#include <QApplication>
#include <QWidget>

#include "app/dialogs.h"
#include "app/orvik_app.h"
#include "run/stop_signals.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orvik"));
  QApplication::setOrganizationName(QStringLiteral("Orvik"));
  QApplication::setDesktopFileName(QStringLiteral("org.orvik.Orvik"));
  QApplication::setWindowIcon(orvik::window_icon());

  QWidget root;
  orvik::WidgetDialogs dialogs(&root);
  orvik::OrvikApp app(&root, dialogs);
  // Stopped from outside (Ctrl-C in its terminal, kill, a logout): end the run's programs first.
  const orvik::StopSignals stop_signals;
  QObject::connect(&stop_signals, &orvik::StopSignals::received, &root, [&app] { app.quit(); });
  root.show();
  const int status = QApplication::exec();
  if (const int signo = orvik::StopSignals::caught()) {
    app.quit();
    orvik::StopSignals::die_by(signo);
  }
  return status;
}
