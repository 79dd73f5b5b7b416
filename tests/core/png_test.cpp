#include "core/png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvik {
namespace {

namespace fs = std::filesystem;

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A chunk of `type` holding `data`; its CRC is not checked here, so four marker bytes stand in.
std::string chunk(const std::string& type, const std::string& data) {
  std::string bytes;
  for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>(data.size() >> shift & 0xff);
  return bytes + type + data + "crc!";
}

const std::string kHeader = chunk("IHDR", std::string("\0\0\2\xdd\0\0\2\x26\x08\x02\0\0\0", 13));
const std::string kBackground = chunk("bKGD", std::string("\0\xff\0\xff\0\xff", 6));
const std::string kPixels = chunk("IDAT", "compressed pixels");
const std::string kEnd = chunk("IEND", "");

TEST(Png, BackgroundChunkGoesAndEveryOtherByteStays) {
  EXPECT_EQ(png_without_background(kSignature + kHeader + kBackground + kPixels + kEnd),
            kSignature + kHeader + kPixels + kEnd);
  // Each of several (a broken file's), and what follows the end chunk, kept as it was.
  EXPECT_EQ(png_without_background(kSignature + kHeader + kBackground + kPixels + kBackground +
                                   kEnd + "tail"),
            kSignature + kHeader + kPixels + kEnd + "tail");
}

TEST(Png, AnythingElseIsLeftAlone) {
  const std::string whole = kSignature + kHeader + kBackground + kPixels + kEnd;
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"no background chunk", kSignature + kHeader + kPixels + kEnd},
      {"not a PNG", "GIF89a" + kHeader + kBackground + kEnd},
      {"empty", ""},
      {"cut in a chunk's data", whole.substr(0, whole.size() - kEnd.size() - 3)},
      {"cut in a chunk's length", whole.substr(0, whole.size() - kEnd.size() + 2)},
      {"no end chunk", kSignature + kHeader + kBackground + kPixels},
      {"a length past the end", kSignature + kHeader + kBackground + "\xff\xff\xff\xf0IDAT" + kEnd},
  };
  for (const auto& c : cases) EXPECT_EQ(png_without_background(c.bytes), std::nullopt) << c.why;
}

TEST(Png, FileRewrittenOnlyWithTheChunkAndWholeOnlyWithItsEnd) {
  std::string pattern = (fs::temp_directory_path() / "orvik-png-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const fs::path with = write("with.png", kSignature + kHeader + kBackground + kPixels + kEnd);
  const fs::path without = write("without.png", kSignature + kHeader + kPixels + kEnd);
  const fs::path broken = write("broken.png", kSignature + kHeader + kBackground);
  const auto untouched = fs::last_write_time(without);
  fs::last_write_time(without, untouched - std::chrono::hours(1));

  drop_png_background(with);
  drop_png_background(without);
  drop_png_background(broken);
  drop_png_background(dir / "missing.png");

  EXPECT_EQ(read(with), kSignature + kHeader + kPixels + kEnd);
  // Whole: it ends with the end chunk as PNG writers write it (its CRC is fixed), not cut short.
  const std::string real_end = chunk("IEND", "").substr(0, 8) + "\xae\x42\x60\x82";
  EXPECT_TRUE(png_file_whole(write("drawn.png", kSignature + kHeader + kPixels + real_end)));
  EXPECT_FALSE(png_file_whole(write("drawing.png", kSignature + kHeader + kPixels)));
  EXPECT_FALSE(png_file_whole(dir / "missing.png"));
  EXPECT_EQ(fs::last_write_time(without), untouched - std::chrono::hours(1));
  EXPECT_EQ(read(broken), kSignature + kHeader + kBackground);
  EXPECT_FALSE(fs::exists(dir / "missing.png"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvik
