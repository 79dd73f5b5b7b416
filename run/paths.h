// The one way a path crosses between std::filesystem and Qt: through the file-name encoding that
// Qt uses for the system's calls, so that any name the system gives comes back byte for byte.
#pragma once

#include <QFile>
#include <QString>
#include <filesystem>

namespace orvik {

inline QString to_qstring(const std::filesystem::path& path) {
  return QFile::decodeName(path.c_str());
}

inline std::filesystem::path to_path(const QString& text) {
  return std::filesystem::path(QFile::encodeName(text).toStdString());
}

}  // namespace orvik
