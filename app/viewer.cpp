#include "app/viewer.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace orvik {

bool open_in_viewer(const std::filesystem::path& pdf, QString* error) {
  const QString path = QString::fromStdString(pdf.string());
#if defined(Q_OS_WIN)
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
  if (error) *error = QStringLiteral("Cannot open ") + path;
  return false;
#else
#if defined(Q_OS_MACOS)
  const QString opener = QStringLiteral("open");
#else
  const QString opener = QStringLiteral("xdg-open");
#endif
  // Detached, so that a viewer staying in the foreground never holds the window.
  QProcess process;
  process.setProgram(opener);
  process.setArguments({path});
  process.setStandardInputFile(QProcess::nullDevice());
  if (process.startDetached()) return true;
  if (error) *error = QStringLiteral("Cannot run %1: %2").arg(opener, process.errorString());
  return false;
#endif
}

}  // namespace orvik
