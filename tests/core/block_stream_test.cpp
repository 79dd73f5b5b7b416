/*
 * Feeds hand-written Maxima output to the readers of the block stream and compares what comes
 * back. read_blocks cuts a stream into blocks with the run's token and the command list,
 * list_failures turns those blocks into failures, and failure_text puts each one into words, so
 * one stream can check the whole path. BlockCounter is tested on the same stream given in pieces,
 * and must agree with read_blocks on where blocks begin and end. The syntax check has its own
 * script and its own output format, with numbered sections in place of the token.
 */
#include "core/block_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

// A line counts as a marker only if it begins with exactly this text. The streams below therefore
// also hold near misses, such as "orvik-5f3", which is one character short.
constexpr std::string_view kToken = "orvik-5f3a";

const std::vector<Command> kCommands = {
    {"1/0", 2},
    {"integrate(x^n, x)", 3},
    {"print(\"orvik-5f3 END 3\"), 2+2", 5},
    {"draw2d(explicit(x,x,0,1))", 6},
    {"f(", 8},
    {"s: \"orvik-5f3a\"", 9},
    {"loop()", 10},
};

// A block stream as the script writes it (a line end before each marker): a failure, a question,
// printed text that mentions markers without the token, a picture, a syntax error, results and
// printed text that hold the token but do not begin with it, and a last block cut off before its
// end.
const std::string kStream =
    "orvik-5f3a BLOCK 1\n"
    "orvik-5f3a FAILED error\n"
    "expt: undefined: 0 to a negative exponent.\n"
    "\n"
    "orvik-5f3a END 1\n"
    "orvik-5f3a BLOCK 2\n"
    "orvik-5f3a FAILED error\n"
    "Maxima asked: Is n equal to -1?\n"
    "orvik-5f3a END 2\n"
    "orvik-5f3a BLOCK 3\n"
    "orvik-5f3 END 3\n"
    "---BLOCK---\r\n"
    " orvik-5f3a END 3\n"
    "orvik-5f3a ENDS 3\n"
    "\n"
    "orvik-5f3a RESULT\n"
    "$$4$$\n"
    "orvik-5f3a END 3\n"
    "orvik-5f3a BLOCK 4\n"
    "draw2d (explicit): non defined variable\n"
    "orvik-5f3a PICTURE plot_4.png\n"
    "orvik-5f3a END 4\n"
    "orvik-5f3a BLOCK 5\n"
    "orvik-5f3a FAILED syntax\n"
    "incorrect syntax: Premature termination of input at ;.\n"
    "f(;\n"
    "  ^\n"
    "\n"
    "orvik-5f3a END 5\n"
    "orvik-5f3a BLOCK 6\n"
    "orvik-5f3a RESULT\n"
    "$$\\mbox{ orvik-5f3a }$$\n"
    "orvik-5f3a END 6\n"
    "orvik-5f3a BLOCK 7\n"
    "going on";

// The failures in the faces' words.
std::vector<std::string> texts(const std::vector<Failure>& failures) {
  std::vector<std::string> said;
  for (const Failure& failure : failures) said.push_back(failure_text(failure));
  return said;
}

TEST(ReadBlocks, ReadsEachPartOfEachBlock) {
  const std::vector<Block> blocks = read_blocks(kStream, kToken, kCommands);
  // The checks below index up to blocks[6], so a wrong size has to end the test here.
  ASSERT_EQ(blocks.size(), 7u);

  EXPECT_EQ(blocks[0].number, 1u);
  EXPECT_EQ(blocks[0].command, "1/0");
  // The stream carries only the block number; command text and line are looked up in the command
  // list, here its first entry.
  EXPECT_EQ(blocks[0].line, 2u);
  EXPECT_EQ(blocks[0].failure, Block::Failure::Error);
  // The stream has an empty line between this text and the END marker, which must not become a
  // second message line.
  EXPECT_EQ(blocks[0].message,
            std::vector<std::string>{"expt: undefined: 0 to a negative exponent."});
  EXPECT_TRUE(blocks[0].result.empty());
  EXPECT_TRUE(blocks[0].complete);

  // The marker says "FAILED error" here just as in block 1. What makes it a question is the text
  // after it, which begins with "Maxima asked: ". The message keeps those words; list_failures
  // takes them off later.
  EXPECT_EQ(blocks[1].failure, Block::Failure::Question);
  EXPECT_EQ(blocks[1].message, std::vector<std::string>{"Maxima asked: Is n equal to -1?"});

  // Text that only looks like a marker is what the command printed.
  EXPECT_EQ(blocks[2].failure, Block::Failure::None);
  // Each line fails as a marker for its own reason: a token cut short, no token at all, a blank
  // before the token, and an unknown word after it. Taking the third for the end of block 3 would
  // lose the result that follows. The CR after "---BLOCK---" is dropped, and so is the empty line
  // before RESULT.
  EXPECT_EQ(blocks[2].printed,
            (std::vector<std::string>{"orvik-5f3 END 3", "---BLOCK---", " orvik-5f3a END 3",
                                      "orvik-5f3a ENDS 3"}));
  EXPECT_EQ(blocks[2].result, std::vector<std::string>{"$$4$$"});

  EXPECT_EQ(blocks[3].pictures, std::vector<std::string>{"plot_4.png"});
  EXPECT_EQ(blocks[3].printed, std::vector<std::string>{"draw2d (explicit): non defined variable"});

  EXPECT_EQ(blocks[4].failure, Block::Failure::Syntax);
  // All the lines are kept, with the blanks before "^" that put it under the right column.
  // Shortening to the first line is left to list_failures.
  EXPECT_EQ(blocks[4].message,
            (std::vector<std::string>{"incorrect syntax: Premature termination of input at ;.",
                                      "f(;", "  ^"}));

  EXPECT_EQ(blocks[5].result, std::vector<std::string>{"$$\\mbox{ orvik-5f3a }$$"});

  // The stream stops here without a line end or an END marker. The text read so far is still kept,
  // and only the complete flag tells that the block was cut off.
  EXPECT_EQ(blocks[6].printed, std::vector<std::string>{"going on"});
  EXPECT_FALSE(blocks[6].complete);
}

TEST(ReadBlocks, AnotherRunsTokenMarksNothing) {
  // With a different token no line of the stream is a marker, so no block ever opens and all the
  // text is dropped as text before the first one.
  const std::vector<Block> blocks = read_blocks(kStream, "orvik-0000", kCommands);
  EXPECT_TRUE(blocks.empty());
}

TEST(ReadBlocks, DropsBlocksNumberedPastTheCommandsAndTextBeforeTheFirst) {
  // Valid numbers run from 1 to 7 here. Blocks 0 and 9 fall on either side of that range, and the
  // result "$$1$$" under block 9 has to go with it, not into a neighbouring block. Block 1 then
  // opens normally, although neither of the dropped blocks had an END.
  const std::vector<Block> blocks = read_blocks(
      "noise\norvik-5f3a BLOCK 0\norvik-5f3a BLOCK 9\norvik-5f3a RESULT\n$$1$$\n"
      "orvik-5f3a BLOCK 1\norvik-5f3a RESULT\n$$2$$\norvik-5f3a END 1\n",
      kToken, kCommands);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].result, std::vector<std::string>{"$$2$$"});
}

TEST(ReadBlocks, AStringResultIsMarkedAsText) {
  const std::vector<Block> blocks = read_blocks(
      "orvik-5f3a BLOCK 1\norvik-5f3a RESULT string\n$\\input{x}$\norvik-5f3a END 1\n"
      "orvik-5f3a BLOCK 2\norvik-5f3a RESULT\n$$2$$\norvik-5f3a END 2\n",
      kToken, kCommands);
  ASSERT_EQ(blocks.size(), 2u);
  // The word "string" after RESULT sets this flag. It belongs to its own block: the plain RESULT
  // in block 2 leaves the flag unset there.
  EXPECT_TRUE(blocks[0].text_result);
  EXPECT_EQ(blocks[0].result, std::vector<std::string>{"$\\input{x}$"});
  EXPECT_FALSE(blocks[1].text_result);
}

TEST(ReadBlocks, TheFirstFailureNamesTheCommandAndPrintingGoesOn) {
  const std::vector<Block> blocks = read_blocks(
      "orvik-5f3a BLOCK 1\nfirst\norvik-5f3a FAILED error\none\n"
      "orvik-5f3a PRINTED\nsecond\norvik-5f3a FAILED syntax\ntwo\n"
      "orvik-5f3a END 1\n",
      kToken, kCommands);
  ASSERT_EQ(blocks.size(), 1u);
  // The later "FAILED syntax" adds its line to the message but does not replace the kind. PRINTED
  // switches back from message to printed text, which is why "second" lands beside "first" and not
  // between "one" and "two".
  EXPECT_EQ(blocks[0].failure, Block::Failure::Error);
  EXPECT_EQ(blocks[0].message, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(blocks[0].printed, (std::vector<std::string>{"first", "second"}));
}

TEST(BlockCounter, CountsStartedAndCompletedBlocksWhateverTheChunks) {
  // Size 1 splits every marker, while 10000 is longer than the stream and gives it in one piece.
  // At size 1 a chunk also begins right after the blank in " orvik-5f3a END 3", so the start of a
  // chunk must not pass for the start of a line.
  for (std::size_t size : {1u, 2u, 3u, 7u, 11u, 64u, 10000u}) {
    BlockCounter counter{std::string(kToken)};
    for (std::size_t i = 0; i < kStream.size(); i += size) counter.feed(kStream.substr(i, size));
    counter.finish();
    EXPECT_EQ(counter.started(), 7u) << "chunks of " << size;
    // One fewer than started, since block 7 has no END.
    EXPECT_EQ(counter.completed(), 6u) << "chunks of " << size;
  }
}

TEST(BlockCounter, CountsALastLineWithoutLineEndOnlyWhenFinished) {
  BlockCounter counter{std::string(kToken)};
  counter.feed("orvik-5f3a BLOCK 1\norvik-5f3a END 1");
  // Until a line end arrives the line may still go on, for instance to "END 12", so it is held
  // back. finish() tells the counter that nothing more will come, which is why it has to be called
  // after the last chunk.
  EXPECT_EQ(counter.completed(), 0u);
  counter.finish();
  EXPECT_EQ(counter.completed(), 1u);
}

TEST(ListFailures, NamesEachFailureWithItsLineAndCommand) {
  const std::vector<Block> blocks = read_blocks(kStream, kToken, kCommands);
  // Answers that no picture exists, so the picture announced in block 4 is judged as not drawn and
  // the text the command printed becomes the reason.
  const auto made = [](const std::string&) { return false; };
  using K = Failure::Kind;
  // The fields are command number, editor line, kind and message. Blocks 3 and 6 worked, and block
  // 7, though incomplete, is not listed as a failure. The question has lost its "Maxima asked: ",
  // which failure_text puts back below, and the syntax error keeps only its first line.
  EXPECT_EQ(list_failures(blocks, made),
            (std::vector<Failure>{
                {1, 2, K::Error, "expt: undefined: 0 to a negative exponent."},
                {2, 3, K::Question, "Is n equal to -1?"},
                {4, 6, K::Undrawn, "draw2d (explicit): non defined variable"},
                {5, 8, K::Syntax, "incorrect syntax: Premature termination of input at ;."},
            }));
  EXPECT_EQ(texts(list_failures(blocks, made)),
            (std::vector<std::string>{
                "Line 2 (command 1): expt: undefined: 0 to a negative exponent.",
                "Line 3 (command 2): Maxima asked: Is n equal to -1?",
                "Line 6 (command 4): drew no picture: draw2d (explicit): non defined variable",
                "Line 8 (command 5): incorrect syntax: Premature termination of input at ;.",
            }));
  // Without a way to look, pictures are not judged.
  EXPECT_EQ(list_failures(blocks).size(), 3u);
  EXPECT_EQ(failed_commands(list_failures(blocks, made)), 4u);
}

// A plotting call that drew nothing is listed with gnuplot's message, or else with what the
// command printed; its picture is not one of the block's pictures.
TEST(ListFailures, NamesPlottingCallsThatDrewNothing) {
  const std::vector<Block> blocks = read_blocks(
      "orvik-5f3a BLOCK 1\n"
      "plot2d: some values were clipped.\n"
      "orvik-5f3a PICTURE plot_1.png\n"
      "orvik-5f3a UNDRAWN\n"
      "set foo bar\n"
      "\n"
      "    ^\n"
      "orvik-5f3a UNDRAWN\n"
      "orvik-5f3a END 1\n",
      kToken, kCommands);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].pictures, std::vector<std::string>{"plot_1.png"});
  // The lines after UNDRAWN are joined by single blanks, without the empty line and the
  // indentation. The second UNDRAWN has no text but still gets an entry, an empty string, so that
  // the call is not forgotten.
  EXPECT_EQ(blocks[0].undrawn, (std::vector<std::string>{"set foo bar ^", ""}));
  EXPECT_EQ(blocks[0].printed, std::vector<std::string>{"plot2d: some values were clipped."});
  // Here every picture exists, so both failures come from the UNDRAWN entries alone. The empty one
  // falls back on the printed text.
  EXPECT_EQ(texts(list_failures(blocks, [](const std::string&) { return true; })),
            (std::vector<std::string>{
                "Line 2 (command 1): drew no picture: set foo bar ^",
                "Line 2 (command 1): drew no picture: plot2d: some values were clipped.",
            }));
}

// Each picture stands where its statement stood among the results; one without a place (or an
// unreadable one) follows them all.
TEST(ReadBlocks, PlacesPicturesAmongTheResults) {
  // The number after a picture's name tells how many results came before it: 0 puts it before the
  // first result, 1 between the two, and 2 after both.
  const std::vector<Block> blocks = read_blocks(
      "orvik-5f3a BLOCK 1\n"
      "orvik-5f3a RESULT\n$$1$$\n"
      "orvik-5f3a RESULT\n$$2$$\n"
      "orvik-5f3a PICTURE plot_1.png 0\n"
      "orvik-5f3a PICTURE plot_1_2.png 1\n"
      "orvik-5f3a PICTURE plot_1_3.png 2\n"
      "orvik-5f3a PICTURE plot_1_4.png x\n"
      "orvik-5f3a PICTURE plot_1_5.png\n"
      "orvik-5f3a END 1\n",
      kToken, kCommands);
  ASSERT_EQ(blocks.size(), 1u);
  // Names come in stream order, without their places, even where the place cannot be read.
  EXPECT_EQ(blocks[0].pictures, (std::vector<std::string>{"plot_1.png", "plot_1_2.png",
                                                          "plot_1_3.png", "plot_1_4.png",
                                                          "plot_1_5.png"}));
  const PlacedResults placed = place_results(blocks[0]);
  ASSERT_EQ(placed.results.size(), 2u);
  EXPECT_EQ(placed.results[0].earlier->lines, std::vector<std::string>{"$$1$$"});
  EXPECT_EQ(placed.results[0].pictures_before, std::vector<std::string>{"plot_1.png"});
  // A null pointer marks the block's last result, so code that walks the results must test it
  // before following it.
  EXPECT_EQ(placed.results[1].earlier, nullptr);
  EXPECT_EQ(placed.results[1].pictures_before, std::vector<std::string>{"plot_1_2.png"});
  EXPECT_EQ(placed.last, (std::vector<std::string>{"plot_1_3.png", "plot_1_4.png",
                                                   "plot_1_5.png"}));
}

// An error's message is kept whole, its lines in one, where a syntax message and a question keep
// their first line; a long one is cut between characters.
TEST(ListFailures, KeepsAnErrorsWholeMessage) {
  // The error's text spans an empty line and a deeply indented one, and becomes one line with
  // single blanks. The block numbers jump from 1 to 5, and the second failure must still get the
  // line of command 5, which is 8.
  const std::vector<Block> blocks = read_blocks(
      "orvik-5f3a BLOCK 1\n"
      "orvik-5f3a FAILED error\n"
      "Wrong argument for plot option \"title\". Expecting a string but found \"\n"
      "\n"
      "                                \u201cSine\u201d\".  \n"
      "orvik-5f3a END 1\n"
      "orvik-5f3a BLOCK 5\n"
      "orvik-5f3a FAILED syntax\n"
      "incorrect syntax: Premature termination of input at ;.\n"
      "f(;\n"
      "  ^\n"
      "orvik-5f3a END 5\n",
      kToken, kCommands);
  EXPECT_EQ(texts(list_failures(blocks)),
            (std::vector<std::string>{
                "Line 2 (command 1): Wrong argument for plot option \"title\". Expecting a "
                "string but found \" \u201cSine\u201d\".",
                "Line 8 (command 5): incorrect syntax: Premature termination of input at ;.",
            }));

  // 1999 bytes, then a character of 3 that would end past the bound.
  const std::string long_line = std::string(kMessageKept - 1, 'x') + "\u2026" + "tail";
  // The 3-byte character would cross the bound, so it is left out whole rather than split into
  // invalid UTF-8. The " ..." comes on top of the bound: 1999 bytes are kept and the result is
  // 2003 long.
  EXPECT_EQ(whole_message({long_line}), std::string(kMessageKept - 1, 'x') + " ...");
  // A message of exactly the bound is not cut and gets no dots.
  EXPECT_EQ(whole_message({std::string(kMessageKept, 'x')}), std::string(kMessageKept, 'x'));
  EXPECT_EQ(whole_message({"", "  one ", "", "two", " "}), "one two");
}

TEST(ListFailures, IsEmptyWhenEverythingWorked) {
  EXPECT_TRUE(list_failures(read_blocks("orvik-5f3a BLOCK 1\norvik-5f3a RESULT\n$$2$$\n"
                                        "orvik-5f3a END 1\n",
                                        kToken, kCommands))
                  .empty());
  EXPECT_TRUE(list_failures({}).empty());
}

TEST(SyntaxCheckScript, ChecksEachStatementAsTheBatchReadsIt) {
  const std::string script = generer_script_syntaxe(
      {{"a foo b", 1}, {"s: \"q\\\"x\"; t", 2}, {"draw2d()", 4}}, "/w/check.txt");
  // errcatch gives an empty list when parsing fails, and the final true keeps the parsed
  // expression itself out of the comparison. Each statement sits in a Maxima string, so its quotes
  // and backslashes are escaped once more: \" in the command becomes \\\" in the script.
  EXPECT_EQ(script,
            "display2d: false;\n"
            "with_stdout(\"/w/check.txt\",\n"
            "  print(\"---CHECK---\"), print(\"ID: 1\"),\n"
            "  if block([simp: false], errcatch(parse_string(\"a foo b\"), true)) = [] then "
            "print(\"PARSE: FAILED\"),\n"
            "  print(\"---CHECK---\"), print(\"ID: 2\"),\n"
            "  if block([simp: false], errcatch(parse_string(\"s: \\\"q\\\\\\\"x\\\"\"), true)) = "
            "[] then print(\"PARSE: FAILED\"),\n"
            "  if block([simp: false], errcatch(parse_string(\"t\"), true)) = [] then "
            "print(\"PARSE: FAILED\"),\n"
            "  print(\"---CHECK---\"), print(\"ID: 3\"),\n"
            // A drawing command is checked as typed.
            "  if block([simp: false], errcatch(parse_string(\"draw2d()\"), true)) = [] then "
            "print(\"PARSE: FAILED\")\n"
            "); quit();");
}

TEST(ListSyntaxErrors, TakesMaximasFirstLinePerFailedCommand) {
  // Section 2 has no failure, section 3 has two, and section 4 has a failure without a message.
  // Some lines end in a blank, which must not hinder their recognition.
  const std::string output =
      "---CHECK--- \nID: 1 \nincorrect syntax: foo is not an infix "
      "operator\naSpacefooSpace\n"
      "             ^\nPARSE: FAILED \n"
      "---CHECK--- \nID: 2 \n"
      "---CHECK--- \nID: 3 \nincorrect syntax: Missing )\na:1;\n           ^\nPARSE: "
      "FAILED \nincorrect syntax: again\nPARSE: FAILED\n"
      "---CHECK--- \nID: 4 \nPARSE: FAILED \n";
  EXPECT_EQ(list_syntax_errors(output, {{"a foo b", 1}, {"x", 3}, {"f(a:1;", 4}, {"g(", 7}}),
            (std::vector<Failure>{
                {1, 1, Failure::Kind::Syntax, "incorrect syntax: foo is not an infix operator"},
                {3, 4, Failure::Kind::Syntax, "incorrect syntax: Missing )"},
                {4, 7, Failure::Kind::Syntax, "cannot be read"},
            }));
}

// Each kind of failure in the words the faces show, and on the mark of its editor line.
TEST(FailureText, EachKindAsTheFacesShowIt) {
  using K = Failure::Kind;
  // text is what failure_text must give, with the place in front; note is what failure_note must
  // give for the same failure.
  struct Row {
    Failure failure;
    std::string text;
    std::string note;
  };
  // Maxima's failures lose their "Line ... (command ...)" in the note, as the mark is already on
  // that line. LaTeX's problems name the calculation in both forms, or nothing when the command
  // number is 0. An undrawn picture without a message ends in a full stop instead of a colon.
  const Row rows[] = {
      {{3, 6, K::Error, "expt: undefined: 0 to a negative exponent."},
       "Line 6 (command 3): expt: undefined: 0 to a negative exponent.",
       "expt: undefined: 0 to a negative exponent."},
      {{2, 2, K::Question, "Is n equal to -1?"},
       "Line 2 (command 2): Maxima asked: Is n equal to -1?",
       "Maxima asked: Is n equal to -1?"},
      {{4, 7, K::Syntax, "cannot be read"}, "Line 7 (command 4): cannot be read", "cannot be read"},
      {{2, 4, K::Undrawn, "set foo bar ^"},
       "Line 4 (command 2): drew no picture: set foo bar ^",
       "drew no picture: set foo bar ^"},
      {{2, 4, K::Undrawn, ""}, "Line 4 (command 2): drew no picture.", "drew no picture."},
      {{4, 9, K::LatexError, "Missing $ inserted."},
       "Calculation 4: LaTeX error: Missing $ inserted.",
       "Calculation 4: LaTeX error: Missing $ inserted."},
      {{0, 0, K::LatexError, "File `nothere.sty' not found."},
       "LaTeX error: File `nothere.sty' not found.",
       "LaTeX error: File `nothere.sty' not found."},
      {{3, 5, K::MissingCharacter, "U+1F600"},
       "Calculation 3: character U+1F600 is not in the fonts; it is shown as its code",
       "Calculation 3: character U+1F600 is not in the fonts; it is shown as its code"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failure_text(row.failure), row.text);
    EXPECT_EQ(failure_note(row.failure), row.note);
    // A missing character is reported but does not make its command a failed one, so
    // failed_commands leaves it out of its count.
    EXPECT_EQ(fails_command(row.failure), row.failure.kind != K::MissingCharacter);
  }
  // A command with several failures, and TeX's problems outside any, count once or not at all.
  EXPECT_EQ(failed_commands({{2, 4, K::Undrawn, ""},
                             {0, 0, K::LatexError, "x"},
                             {3, 5, K::MissingCharacter, "U+1F600"},
                             {2, 4, K::LatexError, "y"}}),
            1u);
}

}  // namespace
}  // namespace orvik
