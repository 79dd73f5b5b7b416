/*
 * Converts names between raw bytes and QString without losing bytes that are not UTF-8. Decoding
 * checks the bytes strictly, converts well-formed stretches whole and turns each stray byte into
 * one escape unit; encoding finds those units and converts the text between them. Both use the
 * same base value.
 */
#include "run/paths.h"

namespace orvik {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The length of the well-formed UTF-8 sequence at the start of `s`, 0 when there is none.
std::size_t sequence_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut short is refused before byte(1) is read.
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

QString decode_name(std::string_view bytes) {
  QString name;
  name.reserve(static_cast<qsizetype>(bytes.size()));
  std::size_t run = 0;  // where the current run of UTF-8 began
  std::size_t i = 0;
  const auto end_run = [&] {
    if (i > run) name += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(i - run));
  };
  while (i < bytes.size()) {
    const std::size_t length = sequence_length(bytes.substr(i));
    if (length > 0) {
      i += length;
      continue;
    }
    // Only one byte is escaped before the check starts again: E2 82 41 gives U+DCE2, U+DC82 and
    // then "A".
    end_run();
    name += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
    run = ++i;
  }
  end_run();
  return name;
}

std::string encode_name(const QString& name) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(name.size()));
  qsizetype run = 0;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name.at(i).unicode();
    // A low surrogate after a high one is half of a real character, not an escape: U+1F480 is D83D
    // DC80, and its DC80 must not become byte 80.
    const bool after_high = i > 0 && name.at(i - 1).isHighSurrogate();
    if (c < kEscapeBase + 0x80 || c > kEscapeBase + 0xFF || after_high) continue;
    bytes += name.mid(run, i - run).toUtf8().toStdString();
    bytes += static_cast<char>(c - kEscapeBase);
    run = i + 1;
  }
  bytes += name.mid(run).toUtf8().toStdString();
  return bytes;
}

}  // namespace orvik
