// How fast the conversion core reads a long command list or worksheet and assembles the document
// of its block stream. The inputs are synthetic but shaped like the real ones: editor text with
// comments, blank lines and terminators; a block stream as Maxima writes it, mixing short results,
// long lists spread over several lines, failed commands with Maxima's error text, and pictures.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/commands.h"
#include "core/tex_document.h"
#include "core/worksheet.h"

namespace {

constexpr int kCommands = 100'000;

// The editor text of `kCommands` commands, with a comment or a blank line every few commands.
const std::string& editor_text() {
  static const std::string text = [] {
    std::string t;
    for (int n = 1; n <= kCommands; ++n) {
      const std::string k = std::to_string(n);
      switch (n % 5) {
        case 0:
          t += "expand((a+b)^" + k + ");\n";
          break;
        case 1:
          t += "makelist(i^2/(i+1), i, 1, 23)\n";
          break;
        case 2:
          t += "f" + k + "(x) := x^2 + " + k + "$\n";
          break;
        case 3:
          t += "  plot2d(sin(" + k + "*x), [x, 0, 1]) ;;\r\n";
          break;
        default:
          t += "1/0\n";
          break;
      }
      if (n % 7 == 0) t += "* checks the next one\n";
      if (n % 11 == 0) t += "\n";
    }
    return t;
  }();
  return text;
}

// The block stream that Maxima writes for `kCommands` commands.
const std::string& block_stream() {
  static const std::string stream = [] {
    std::string s;
    for (int n = 1; n <= kCommands; ++n) {
      const std::string k = std::to_string(n);
      s += "T BLOCK " + k + "\n";
      switch (n % 20) {
        case 0:
        case 1:
        case 2:  // a long list, over several lines
          s += "T RESULT\n"
               "$$\\left[ {{1}\\over{2}} , {{4}\\over{3}} , {{9}\\over{4}} , {{16}\\over{5\n"
               " }} , {{25}\\over{6}} , {{36}\\over{7}} , {{49}\\over{8}} , {{64}\\over{9\n"
               " }} , {{81}\\over{10}} , {{100}\\over{11}} , {{121}\\over{12}} , {{144\n"
               " }\\over{13}} , {{169}\\over{14}} , {{196}\\over{15}} , {{225}\\over{16}}\n"
               "  , {{256}\\over{17}} , {{289}\\over{18}} , {{324}\\over{19}} , {{361\n"
               " }\\over{20}} , {{400}\\over{21}} , {{441}\\over{22}} , {{484}\\over{23}}\n"
               "  , {{529}\\over{24}} \\right] $$\n";
          break;
        case 3:
        case 4:
        case 5:
        case 6:  // failed
          s += "T FAILED error\nexpt: undefined: 0 to a negative exponent.\n";
          break;
        case 7:
        case 8:
        case 9:  // picture
          s += "T PICTURE plot_" + k + ".png\n";
          break;
        default:  // short result
          s += "T RESULT\n$$b^4+4\\,a\\,b^3+6\\,a^2\\,b^2+4\\,a^3\\,b+a^4$$\n";
          break;
      }
      s += "T END " + k + "\n";
    }
    return s;
  }();
  return stream;
}

void BM_ReadCommands(benchmark::State& state) {
  const std::string& text = editor_text();
  std::size_t count = 0;
  for (auto _ : state) {
    const auto commands = orvik::lire_commandes_depuis_texte(text);
    count = commands.size();
    benchmark::DoNotOptimize(commands.data());
  }
  state.counters["commands"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadCommands)->Unit(benchmark::kMillisecond);

// A worksheet of `comments` comments in Maxima's demo style, each before a statement: about 80
// bytes a comment, as in a long worksheet of notes.
std::string worksheet_text(std::int64_t comments) {
  std::string t;
  for (std::int64_t n = 1; n <= comments; ++n) {
    const std::string k = std::to_string(n);
    t += "/* Step " + k + ":\n * the next value.\n */\n";
    t += n % 2 == 0 ? "x" + k + ": x^2 + " + k + "$\n" : "  f(" + k + ");\n";
  }
  return t;
}

// Reading grows with the text, not with its square: 1,000, 10,000 and 40,000 comments.
void BM_ReadWorksheet(benchmark::State& state) {
  const std::string text = worksheet_text(state.range(0));
  for (auto _ : state) {
    const orvik::Worksheet sheet = orvik::read_worksheet(text);
    benchmark::DoNotOptimize(sheet.commands.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadWorksheet)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_AssembleDocument(benchmark::State& state) {
  const std::string& stream = block_stream();
  const std::vector<orvik::Command> commands(kCommands, orvik::Command{"expand((a+b)^4)", 1});
  orvik::DocumentOptions options;
  options.font_size = "11pt";
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string document =
        orvik::assemble_document(orvik::read_blocks(stream, "T", commands), options);
    size = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  state.counters["document_MB"] = static_cast<double>(size) / 1e6;
  state.SetItemsProcessed(state.iterations() * kCommands);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_AssembleDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
