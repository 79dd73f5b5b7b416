/*
 * Walks a PNG held in memory chunk by chunk, copying all but the bKGD chunks, and tests a file's
 * last twelve bytes for the end chunk. Each chunk is copied with its own CRC, which covers that
 * chunk alone, so none needs computing again. The file is written only when a chunk was dropped.
 */
#include "core/png.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "core/files.h"

namespace orvik {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
// A chunk: its data's length (4 bytes, big-endian), its type (4), the data, its CRC (4).
constexpr std::size_t kChunkFrame = 12;

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  // Without the cast, a byte from 0x80 up could be sign-extended over the bits already shifted in;
  // 00 00 01 02 gives 258.
  for (const char c : bytes.substr(0, 4)) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

}  // namespace

bool png_file_whole(const std::filesystem::path& path) {
  static constexpr unsigned char kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opened at its end, the stream's position is the file's size.
  if (!in || in.tellg() < static_cast<std::streamoff>(sizeof kEnd)) return false;
  in.seekg(-static_cast<std::streamoff>(sizeof kEnd), std::ios::end);
  char tail[sizeof kEnd];
  if (!in.read(tail, sizeof tail)) return false;
  return std::equal(std::begin(tail), std::end(tail), std::begin(kEnd),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

std::optional<std::string> png_without_background(std::string_view png) {
  if (!png.starts_with(kSignature)) return std::nullopt;
  std::string kept(kSignature);
  bool dropped = false;
  std::size_t at = kSignature.size();
  while (true) {
    if (png.size() - at < kChunkFrame) return std::nullopt;
    const std::uint32_t length = big_endian(png.substr(at, 4));
    // The check above leaves at least 12 bytes, so this subtraction cannot wrap: with 20 left, a
    // length of 8 passes and 9 fails.
    if (length > png.size() - at - kChunkFrame) return std::nullopt;
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view chunk = png.substr(at, kChunkFrame + length);
    if (type == "bKGD") {
      dropped = true;
    } else {
      kept.append(chunk);
    }
    // Moves on by 12 bytes or more, never past the end, so the loop must finish.
    at += chunk.size();
    if (type == "IEND") break;
  }
  if (!dropped) return std::nullopt;
  kept.append(png.substr(at));  // whatever follows the end chunk, as it was
  return kept;
}

void drop_png_background(const std::filesystem::path& path) {
  const Expected<std::string> png = read_whole_file(path);
  if (!png) return;
  if (const std::optional<std::string> without = png_without_background(*png)) {
    (void)write_file_replacing(path, *without);
  }
}

}  // namespace orvik
