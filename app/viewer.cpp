/*
 * Starts the desktop's opener on a PDF and returns at once; the outcome arrives later through the
 * process's signals, which report a failure and then delete the process object.
 */
#include "app/viewer.h"

#include <QPointer>
#include <QProcess>

#include "run/paths.h"
#include "run/platform.h"

namespace orvik {

void open_in_viewer(const std::filesystem::path& pdf, QObject* context,
                    std::function<void(const QString& why)> failed) {
  const QString opener = desktop_opener();
  // The opener is nobody's child: a viewer it keeps in the foreground outlives the window, and
  // the process object goes once the opener has ended.
  auto* process = new QProcess;
  process->setProgram(opener);
  process->setArguments({to_qstring(pdf)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  // The process can outlast the window, so the callback, which may use it, is skipped once
  // `context` is gone.
  const QPointer<QObject> alive(context);
  const auto tell = [alive, failed](const QString& why) {
    if (alive) failed(why);
  };
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, opener, tell](QProcess::ProcessError error) {
                     // A failed start is never followed by finished(), so it is reported and
                     // cleaned up here. After a crash finished() does follow, and handling it here
                     // too would report it twice.
                     if (error != QProcess::FailedToStart) return;
                     tell(QStringLiteral("Cannot run %1: %2").arg(opener, process->errorString()));
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::finished, process,
                   [process, opener, tell](int code, QProcess::ExitStatus exit) {
                     if (exit != QProcess::NormalExit || code != 0) {
                       tell(QStringLiteral("%1 could not open it (exit status %2).")
                                .arg(opener)
                                .arg(exit == QProcess::NormalExit ? code : -1));
                     }
                     process->deleteLater();
                   });
  process->start();
}

}  // namespace orvik
