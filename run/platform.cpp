#include "run/platform.h"

namespace orvik {

QString maxima_program() {
  return QStringLiteral("maxima");
}

QString desktop_opener() {
  return QStringLiteral("xdg-open");
}

}  // namespace orvik
