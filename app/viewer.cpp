#include "app/viewer.h"

#include <QProcess>

#include "run/paths.h"
#include "run/platform.h"

namespace orvik {

std::optional<QString> open_in_viewer(const std::filesystem::path& pdf) {
  const QString opener = desktop_opener();
  // Detached, so that a viewer staying in the foreground never holds the window.
  QProcess process;
  process.setProgram(opener);
  process.setArguments({to_qstring(pdf)});
  process.setStandardInputFile(QProcess::nullDevice());
  if (process.startDetached()) return std::nullopt;
  return QStringLiteral("Cannot run %1: %2").arg(opener, process.errorString());
}

}  // namespace orvik
