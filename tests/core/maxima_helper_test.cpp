// The Maxima-side helper as built in, and ORVIK_LISP_DIR, which takes its files from a folder.
#include "core/maxima_helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "core/files.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  const Expected<std::string> text = read_whole_file(path);
  return text ? *text : "cannot read " + path.string();
}

// Sets ORVIK_LISP_DIR for the life of the object.
class LispDir {
 public:
  explicit LispDir(const fs::path& dir) { setenv("ORVIK_LISP_DIR", dir.c_str(), 1); }
  ~LispDir() { unsetenv("ORVIK_LISP_DIR"); }
  LispDir(const LispDir&) = delete;
  LispDir& operator=(const LispDir&) = delete;
};

const fs::path kSources = fs::path(ORVIK_SOURCE_DIR) / "core" / "maxima";

// The build embeds each file byte for byte, and ORVIK_LISP_DIR pointed at the sources changes
// nothing.
TEST(HelperFiles, BuiltInFilesAreTheSources) {
  std::string whole;
  for (const LispFile& file : kHelperFiles) {
    EXPECT_EQ(file.text, read(kSources / file.name)) << file.name;
    whole += file.text;
  }
  EXPECT_EQ(kReadScript.text, read(kSources / kReadScript.name));
  EXPECT_EQ(maxima_helper(), lisp_one_form_a_line(whole));
  const std::string form = read_script_form("drv.mac");
  LispDir dir(kSources);
  EXPECT_EQ(maxima_helper(), lisp_one_form_a_line(whole));
  EXPECT_EQ(read_script_form("drv.mac"), form);
}

// A file of the folder stands in for the built-in one; one that is missing there is taken as built
// in, after a comment that says so.
TEST(HelperFiles, LispDirStandsInForTheBuiltInFiles) {
  const fs::path dir = fs::temp_directory_path() / ("orvik-lisp-dir-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Expected<> mine = write_file_replacing(dir / kHelperFiles.back().name, ";; mine\n(mine)\n");
  ASSERT_TRUE(mine) << mine.error();
  const Expected<> reader =
      write_file_replacing(dir / kReadScript.name, ";;;; the reader\n(load\n   \"@script@\")\n");
  ASSERT_TRUE(reader) << reader.error();
  {
    LispDir lisp_dir(dir);
    const std::string helper = maxima_helper();
    const std::string missing =
        ";; ORVIK_LISP_DIR: cannot read " + (dir / kHelperFiles.front().name).string() + ": ";
    EXPECT_TRUE(helper.starts_with(missing)) << helper.substr(0, 200);
    EXPECT_NE(helper.find("; the built-in " + std::string(kHelperFiles.front().name) +
                          " follows.\n" + lisp_one_form_a_line(kHelperFiles.front().text)),
              std::string::npos);
    EXPECT_TRUE(helper.ends_with("\n(mine)\n"));
    EXPECT_EQ(read_script_form("a\"b\\c.mac"), "(load \"a\\\"b\\\\c.mac\")");
  }
  fs::remove_all(dir);
}

struct OneFormCase {
  const char* name;
  std::string lisp;
  std::string lines;
};

void PrintTo(const OneFormCase& c, std::ostream* os) {
  *os << c.name;
}

class OneFormALine : public testing::TestWithParam<OneFormCase> {};

TEST_P(OneFormALine, Flattens) {
  EXPECT_EQ(lisp_one_form_a_line(GetParam().lisp), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneFormALine,
    testing::Values(
        OneFormCase{"Empty", "", ""}, OneFormCase{"OnlyComments", ";;;; a\n;; b\n", ""},
        OneFormCase{"FormsOnLinesOfTheirOwn", "(a)(b)\n\n(c\n  (d))", "(a)\n(b)\n(c (d))\n"},
        OneFormCase{"CommentsGo", "(defun f (x) ; the value\n  x) ; done", "(defun f (x) x)\n"},
        OneFormCase{"BlanksInsideStringsStay", "(f \"a  ;  b\"\r\n\t 1)", "(f \"a  ;  b\" 1)\n"},
        OneFormCase{"EscapedQuoteInString", R"x((f "a\"; (" 2))x",
                    R"x((f "a\"; (" 2))x"
                    "\n"},
        OneFormCase{"Characters", "(list #\\; #\\\" #\\( #\\) #\\  #\\Space)",
                    "(list #\\; #\\\" #\\( #\\) #\\  #\\Space)\n"},
        OneFormCase{"BarredSymbols", "(concat '|a ; (| '||\n  x)", "(concat '|a ; (| '|| x)\n"},
        OneFormCase{"CommentWithoutLineEnd", "(a) ; end", "(a)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik
