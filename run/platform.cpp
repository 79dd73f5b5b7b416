#include "run/platform.h"

#include <QStandardPaths>
#include <QStringList>

namespace orvik {

QString maxima_program() {
  return QStringLiteral("maxima");
}

QString gnuplot_missing_text(const QString& path) {
  const QStringList folders = path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (!QStandardPaths::findExecutable(QStringLiteral("gnuplot"), folders).isEmpty()) return {};
  return QStringLiteral("gnuplot is not installed: pictures cannot be drawn");
}

QString desktop_opener() {
  return QStringLiteral("xdg-open");
}

}  // namespace orvik
