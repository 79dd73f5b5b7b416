#include "core/block_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

// A block stream as Maxima writes it: trailing blanks, messages glued to the marker, a question,
// a picture, and a last block cut off before its result.
const std::string kStream =
    "---BLOCK--- \nID: 1 \nCMD: 1/0 \nexpt: undefined: 0 to a negative exponent.RES: MATH_ERR \n"
    "---BLOCK--- \nID: 2 \nCMD: integrate(x^n, x) \nMaxima asked: Is n equal to -1?\nRES: MATH_ERR "
    "\n"
    "---BLOCK--- \nID: 3 \nCMD: 2+2 \nRES: \n$$4$$\n"
    "---BLOCK--- \nID: 4 \nCMD: draw2d(explicit(x,x,0,1)) \nGFX: plot_4.png \n"
    "---BLOCK--- \nID: 5 \nCMD: f(1) \nsome warning\non two lines\nRES: MATH_ERR \n"
    "---BLOCK--- \nID: 6 \nCMD: g(2) \nRES: MATH_ERR\n"
    "---BLOCK--- \nID: 7 \nCMD: loop() \n";

TEST(BlockCounter, CountsStartedAndCompletedBlocks) {
  BlockCounter whole;
  whole.feed(kStream);
  whole.finish();
  EXPECT_EQ(whole.started(), 7u);
  EXPECT_EQ(whole.completed(), 6u);
}

TEST(BlockCounter, GivesTheSameCountsWhateverTheChunks) {
  for (std::size_t size : {1u, 2u, 3u, 7u, 11u, 64u}) {
    BlockCounter counter;
    for (std::size_t i = 0; i < kStream.size(); i += size) counter.feed(kStream.substr(i, size));
    counter.finish();
    EXPECT_EQ(counter.started(), 7u) << "chunks of " << size;
    EXPECT_EQ(counter.completed(), 6u) << "chunks of " << size;
  }
}

TEST(BlockCounter, CountsALastLineWithoutLineEndOnlyWhenFinished) {
  BlockCounter counter;
  counter.feed("---BLOCK---\nID: 1\nCMD: 1\nRES:");
  EXPECT_EQ(counter.completed(), 0u);
  counter.finish();
  EXPECT_EQ(counter.completed(), 1u);
}

TEST(BlockCounter, ACommandThatMentionsMarkersIsNotItsResult) {
  BlockCounter counter;
  counter.feed("---BLOCK---\nID: 1\nCMD: print(\"RES: GFX:\")\nRES: GFX:\n");
  counter.feed("---BLOCK---\nID: 2\nCMD: s: \"RES:\"\n");
  counter.finish();
  EXPECT_EQ(counter.started(), 2u);
  EXPECT_EQ(counter.completed(), 1u);
}

TEST(BlockCounter, ResultLinesThatMentionMarkersCountOnce) {
  BlockCounter counter;
  counter.feed("---BLOCK---\nID: 1\nCMD: x\nRES:\n$$\\mbox{RES: GFX:}$$\n");
  counter.finish();
  EXPECT_EQ(counter.completed(), 1u);
}

TEST(ListFailures, NamesEachFailedCommandWithWhatMaximaSaid) {
  EXPECT_EQ(list_failures(kStream),
            (std::vector<std::string>{
                "Command 1 failed: expt: undefined: 0 to a negative exponent.",
                "Command 2 asked: Is n equal to -1?",
                "Command 5 failed: some warning on two lines",
                "Command 6 failed.",
            }));
}

TEST(ListFailures, NamesGraphicsCommandsThatDrewNoPicture) {
  const std::string stream =
      "---BLOCK---\nID: 1\nCMD: draw2d(explicit(x^2, y, 0, 1))\n"
      "draw2d (explicit): non defined variable\nGFX: plot_1.png\n"
      "---BLOCK---\nID: 2\nCMD: plot2d(sin(x), [x, 0, 1])\nGFX: plot_2.png\n"
      "---BLOCK---\nID: 3\nCMD: plot2d(foo, [x, 0, 1])\nGFX: plot_3.png\n";
  const auto made = [](const std::string& picture) { return picture == "plot_2.png"; };
  EXPECT_EQ(list_failures(stream, made),
            (std::vector<std::string>{
                "Command 1 drew no picture: draw2d (explicit): non defined variable",
                "Command 3 drew no picture.",
            }));
  EXPECT_TRUE(list_failures(stream).empty());  // without a way to look, pictures are not judged
}

TEST(ListFailures, IsEmptyWhenEverythingWorked) {
  EXPECT_TRUE(list_failures("---BLOCK---\nID: 1\nCMD: 1+1\nRES:\n$$2$$\n").empty());
  EXPECT_TRUE(list_failures("").empty());
}

TEST(SyntaxCheckScript, WrapsEachCommandAsTheBatchDoes) {
  const std::string script =
      generer_script_syntaxe({"a foo b", "s: \"q\\\"x\";", "f(x) := x^2$"}, "/w", "/w/check.txt");
  EXPECT_EQ(script,
            "display2d: false;\n"
            "with_stdout(\"/w/check.txt\",\n"
            "  print(\"---CHECK---\"), print(\"ID: 1\"), if block([simp: false], "
            "errcatch(parse_string(\"errcatch(a foo "
            "b)\"), true)) = [] then print(\"PARSE: FAILED\") else print(\"PARSE: OK\"),\n"
            "  print(\"---CHECK---\"), print(\"ID: 2\"), if block([simp: false], "
            "errcatch(parse_string(\"errcatch(s: "
            "\\\"q\\\\\\\"x\\\")\"), true)) = [] then print(\"PARSE: FAILED\") else print(\"PARSE: "
            "OK\"),\n"
            "  print(\"---CHECK---\"), print(\"ID: 3\"), if block([simp: false], "
            "errcatch(parse_string(\"errcatch(f(x) "
            ":= x^2)\"), true)) = [] then print(\"PARSE: FAILED\") else print(\"PARSE: OK\")\n"
            "); quit();");
}

TEST(SyntaxCheckScript, ChecksAGraphicsCommandAsRewritten) {
  const std::string script = generer_script_syntaxe({"draw2d()"}, "/w", "/w/check.txt");
  EXPECT_NE(script.find(
                "parse_string(\"errcatch(draw2d(terminal=png, file_name=\\\"/w/plot_1\\\", ))\")"),
            std::string::npos)
      << script;
}

TEST(ListSyntaxErrors, TakesMaximasFirstLinePerFailedCommand) {
  const std::string output =
      "---CHECK--- \nID: 1 \nincorrect syntax: foo is not an infix "
      "operator\nerrcatch(aSpacefooSpace\n"
      "             ^\nPARSE: FAILED \n"
      "---CHECK--- \nID: 2 \nPARSE: OK \n"
      "---CHECK--- \nID: 3 \nincorrect syntax: Missing )\nerrcatch(a:1;\n           ^\nPARSE: "
      "FAILED \n"
      "---CHECK--- \nID: 4 \nPARSE: FAILED \n";
  EXPECT_EQ(list_syntax_errors(output),
            (std::vector<std::string>{
                "Command 1: incorrect syntax: foo is not an infix operator",
                "Command 3: incorrect syntax: Missing )",
                "Command 4: cannot be read",
            }));
}

}  // namespace
}  // namespace orvik
