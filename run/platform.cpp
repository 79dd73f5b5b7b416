/*
 * Answers the questions whose answers depend on the system: program names, whether gnuplot can be
 * found, and the memory size.
 */
#include "run/platform.h"

#include <unistd.h>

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

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell, which the casts below would turn into a huge
  // number.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

QString desktop_opener() {
  return QStringLiteral("xdg-open");
}

}  // namespace orvik
