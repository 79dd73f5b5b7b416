// The one way a path crosses between std::filesystem and Qt. A name is bytes, and need not be
// UTF-8: a byte that is no part of UTF-8 text crosses as the lone surrogate U+DC80 + (byte - 0x80)
// and comes back as that byte (as Python's "surrogateescape" does), so any name the system or the
// command line gives comes back byte for byte. Such a name shows its strange bytes as boxes.
#pragma once

#include <QFile>
#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik {

// The text of the name `bytes`, its bytes that are not UTF-8 kept as lone surrogates.
QString decode_name(std::string_view bytes);

// The bytes of `name`, as decode_name took them.
std::string encode_name(const QString& name);

inline QString to_qstring(const std::filesystem::path& path) {
  return decode_name(path.native());
}

inline std::filesystem::path to_path(const QString& text) {
  return std::filesystem::path(encode_name(text));
}

}  // namespace orvik
