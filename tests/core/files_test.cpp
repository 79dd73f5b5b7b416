/*
 * Checks whole-file reading and replacing writes against real files. Each test gets its own new
 * folder, removed with its contents afterwards, so tests share no state. Failures are checked by
 * their full message, which holds the path and the reason.
 */
#include "core/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace orvik {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvik-files-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so pattern holds the real folder name only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& path) {
    const Expected<std::string> text = read_whole_file(path);
    // A failed read comes back as its error in angle brackets, so a comparison fails showing the
    // reason.
    return text ? *text : "<" + text.error() + ">";
  }
  fs::path dir_;
};

TEST_F(Files, ReadGivesEveryByte) {
  // The length is explicit because a plain literal would end at the zero byte, leaving "a" instead
  // of 6 bytes.
  const std::string bytes("a\0b\r\n\xff", 6);
  std::ofstream(dir_ / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read(dir_ / "f"), bytes);
}

TEST_F(Files, ReadFailuresNameThePathAndTheReason) {
  const Expected<std::string> missing = read_whole_file(dir_ / "missing");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot read " + (dir_ / "missing").string() + ": No such file or directory");
  const Expected<std::string> folder = read_whole_file(dir_);
  EXPECT_FALSE(folder);
  EXPECT_EQ(folder.error(), "cannot read " + dir_.string() + ": it is a folder");
}

TEST_F(Files, WriteReplacesWholeAndLeavesNoTemporaryFile) {
  const Expected<> first = write_file_replacing(dir_ / "f", "first");
  ASSERT_TRUE(first) << first.error();
  const Expected<> second = write_file_replacing(dir_ / "f", "second");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read(dir_ / "f"), "second");
  // Only "f" may remain; a leftover temporary file would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, WriteReplacesALinkRatherThanItsTarget) {
  std::ofstream(dir_ / "target") << "kept";
  fs::create_symlink(dir_ / "target", dir_ / "link");
  const Expected<> written = write_file_replacing(dir_ / "link", "new");
  ASSERT_TRUE(written) << written.error();
  // Writing through the link would have changed this text to "new".
  EXPECT_EQ(read(dir_ / "target"), "kept");
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read(dir_ / "link"), "new");
}

TEST_F(Files, WriteIntoAMissingFolderFailsWithAMessage) {
  const Expected<> written = write_file_replacing(dir_ / "no" / "f", "x");
  EXPECT_FALSE(written);
  EXPECT_EQ(written.error(),
            "cannot write " + (dir_ / "no" / "f").string() + ": No such file or directory");
}

}  // namespace
}  // namespace orvik
