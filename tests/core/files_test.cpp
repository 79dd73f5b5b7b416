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
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& path) {
    std::string error;
    return read_whole_file(path, error).value_or("<" + error + ">");
  }
  fs::path dir_;
};

TEST_F(Files, ReadGivesEveryByte) {
  const std::string bytes("a\0b\r\n\xff", 6);
  std::ofstream(dir_ / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read(dir_ / "f"), bytes);
}

TEST_F(Files, ReadFailuresNameThePathAndTheReason) {
  std::string error;
  EXPECT_FALSE(read_whole_file(dir_ / "missing", error));
  EXPECT_EQ(error, "cannot read " + (dir_ / "missing").string() + ": No such file or directory");
  EXPECT_FALSE(read_whole_file(dir_, error));
  EXPECT_EQ(error, "cannot read " + dir_.string() + ": it is a folder");
}

TEST_F(Files, WriteReplacesWholeAndLeavesNoTemporaryFile) {
  std::string error;
  ASSERT_TRUE(write_file_replacing(dir_ / "f", "first", error)) << error;
  ASSERT_TRUE(write_file_replacing(dir_ / "f", "second", error)) << error;
  EXPECT_EQ(read(dir_ / "f"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, WriteReplacesALinkRatherThanItsTarget) {
  std::ofstream(dir_ / "target") << "kept";
  fs::create_symlink(dir_ / "target", dir_ / "link");
  std::string error;
  ASSERT_TRUE(write_file_replacing(dir_ / "link", "new", error)) << error;
  EXPECT_EQ(read(dir_ / "target"), "kept");
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read(dir_ / "link"), "new");
}

TEST_F(Files, WriteIntoAMissingFolderFailsWithAMessage) {
  std::string error;
  EXPECT_FALSE(write_file_replacing(dir_ / "no" / "f", "x", error));
  EXPECT_EQ(error, "cannot write " + (dir_ / "no" / "f").string() + ": No such file or directory");
}

}  // namespace
}  // namespace orvik
