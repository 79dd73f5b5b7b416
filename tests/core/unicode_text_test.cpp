// The UTF-8 helpers under the command reader and the assembler: decoding at the edges of what is
// valid, line splitting, and which code points count as white space.
#include "core/unicode_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {
namespace {

std::string param_name(const auto& info) {
  return info.param.name;
}

// --- is_valid_utf8 ---------------------------------------------------------------------------

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << c.name;
}

class Utf8Validity : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, Decides) {
  EXPECT_EQ(is_valid_utf8(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Validity,
    testing::Values(
        // Well-formed: every sequence length, and the two ends of the code space.
        Utf8Case{"Empty", "", true}, Utf8Case{"Ascii", "expand((a+b)^4)", true},
        Utf8Case{"TwoBytes", "caf\xC3\xA9", true}, Utf8Case{"ThreeBytes", "\xE2\x82\xAC", true},
        Utf8Case{"FourBytes", "\xF0\x9D\x84\x9E", true},
        Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", true},
        Utf8Case{"NulByte", std::string("a\0b", 3), true},
        // Malformed.
        Utf8Case{"LoneContinuation", "a\x80", false},
        Utf8Case{"TruncatedAtEnd", "a\xE2\x82", false},
        Utf8Case{"TruncatedBeforeAscii", "\xE2\x82x", false},
        Utf8Case{"OverlongTwoBytes", "\xC0\xAF", false},
        Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", false},
        Utf8Case{"OverlongFourBytes", "\xF0\x82\x82\xAC", false},
        Utf8Case{"Surrogate", "\xED\xA0\x80", false},
        Utf8Case{"PastLastCodePoint", "\xF4\x90\x80\x80", false},
        Utf8Case{"FiveByteForm", "\xF8\x88\x80\x80\x80", false}, Utf8Case{"ByteFF", "\xFF", false},
        Utf8Case{"Latin1Text", "caf\xE9", false}),
    [](const auto& info) { return param_name(info); });

// --- split_lines -----------------------------------------------------------------------------

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class LineSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplit, Splits) {
  const std::vector<std::string_view> got = split_lines(GetParam().text);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplit,
    testing::Values(
        SplitCase{"EmptyText", "", {}}, SplitCase{"NoLineEnd", "a", {"a"}},
        // A line end at the very end makes no extra line; one more does.
        SplitCase{"FinalLineEnd", "a\n", {"a"}}, SplitCase{"FinalCrLf", "a\r\n", {"a"}},
        SplitCase{"FinalParagraphSeparator", "a\xE2\x80\xA9", {"a"}},
        SplitCase{"OnlyLineEnd", "\n", {""}}, SplitCase{"TwoFinalLineEnds", "a\n\n", {"a", ""}},
        SplitCase{"EmptyLinesKept", "a\n\nb", {"a", "", "b"}},
        // CR LF is one line end, LF CR two.
        SplitCase{"CrLfIsOne", "a\r\nb", {"a", "b"}},
        SplitCase{"LfCrIsTwo", "a\n\rb", {"a", "", "b"}},
        SplitCase{"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
        // Bytes that are not UTF-8 never end a line and do not swallow the one that follows.
        SplitCase{"RawNelByteIsNoLineEnd",
                  "a\x85"
                  "b",
                  {"a\x85"
                   "b"}},
        SplitCase{"CutLeadByteBeforeLf", "a\xC2\nb", {"a\xC2", "b"}},
        SplitCase{"CutLineSeparatorBeforeLf", "a\xE2\x80\nb", {"a\xE2\x80", "b"}},
        // Not line ends: the unit separator and the zero width space.
        SplitCase{"UnitSeparator",
                  "a\x1F"
                  "b",
                  {"a\x1F"
                   "b"}},
        SplitCase{"ZeroWidthSpace",
                  "a\xE2\x80\x8B"
                  "b",
                  {"a\xE2\x80\x8B"
                   "b"}}),
    [](const auto& info) { return param_name(info); });

// --- trim and white space --------------------------------------------------------------------

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
  std::string end_trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
  *os << c.name;
}

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, BothEndsAndEnd) {
  EXPECT_EQ(trim(GetParam().text), GetParam().trimmed);
  EXPECT_EQ(trim_end(GetParam().text), GetParam().end_trimmed);
  EXPECT_EQ(is_blank(GetParam().text), GetParam().trimmed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    testing::Values(
        TrimCase{"Empty", "", "", ""}, TrimCase{"AsciiBlanks", " \t x y \t ", "x y", " \t x y"},
        TrimCase{"NoBreakSpaceAndIdeographicSpace", "\xC2\xA0\xE3\x80\x80x\xE3\x80\x80\xC2\xA0",
                 "x", "\xC2\xA0\xE3\x80\x80x"},
        TrimCase{"EmSpaceAndNel", "\xE2\x80\x83x\xC2\x85", "x", "\xE2\x80\x83x"},
        TrimCase{"NarrowNoBreakAndMathSpace", "\xE2\x80\xAFx\xE2\x81\x9F", "x", "\xE2\x80\xAFx"},
        TrimCase{"OghamSpaceMark", "\xE1\x9A\x80x", "x", "\xE1\x9A\x80x"},
        TrimCase{"OnlyUnicodeWhiteSpace", "\xC2\xA0\xE2\x80\xA8\xE3\x80\x80", "", ""},
        // Look-alikes that are not white space stay.
        TrimCase{"ZeroWidthSpaceStays", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
                 "\xE2\x80\x8Bx\xE2\x80\x8B"},
        TrimCase{"RawA0ByteStays", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
        TrimCase{"CutNoBreakSpaceStays", "x\xC2", "x\xC2", "x\xC2"}),
    [](const auto& info) { return param_name(info); });

TEST(CodePoints, CountsEachSequenceOnceAndEachBadByteOnce) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"), 4u);
  EXPECT_EQ(count_code_points("\xFF\xFE\xE2\x82"), 4u);
}

}  // namespace
}  // namespace orvik
