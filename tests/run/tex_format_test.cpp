// The precompiled preamble with the real pdflatex: a fresh format gives the report the plain run
// gives, with the footer dated at the run; a format that no longer matches its preamble, its
// pdflatex, its files or its stamp is never used. Every test has a cache folder of its own.
#include "run/tex_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tex_document.h"
#include "run/child_program.h"
#include "run/paths.h"
#include "run/tex_sandbox.h"
#include "support/test_support.h"

using namespace orvik;
using namespace orvik::test;
namespace fs = std::filesystem;

namespace {

// 2020-01-01 12:00 and 2023-11-14 22:13 UTC.
constexpr const char* kDumpDate = "1577880000";
constexpr const char* kRunDate = "1700000000";

Block result_block(std::size_t number, std::string command, std::string result) {
  Block block;
  block.number = number;
  block.command = std::move(command);
  block.line = number;
  block.result = {std::move(result)};
  block.complete = true;
  return block;
}

// The report of three calculations, and enough of them to fill more pages when `pages` is more.
std::string report(const DocumentOptions& options = {}, int more = 0) {
  std::vector<Block> blocks = {
      result_block(1, "expand((a+b)^4);", "$$b^4+4\\,a\\,b^3+6\\,a^2\\,b^2+4\\,a^3\\,b+a^4$$"),
      result_block(2, "solve(x^2 - 5*x + 6 = 0, x);", "$$\\left[ x=3 , x=2 \\right] $$"),
      result_block(3, "integrate(sin(x)^2, x);",
                   "$${{x-{{\\sin \\left(2\\,x\\right)}\\over{2}}}\\over{2}}$$"),
  };
  for (int i = 0; i < more; ++i) {
    const std::size_t n = blocks.size() + 1;
    blocks.push_back(
        result_block(n, "x^" + std::to_string(n) + ";", "$$x^{" + std::to_string(n) + "}$$"));
  }
  return assemble_document(blocks, options);
}

// `document` with the line that ends the format's part: datetime2, whose \DTMnow a format would
// freeze at the dump, goes after it with the rest. A document that has the line stays as it is.
std::string with_end_of_dump(std::string document) {
  if (!dumpable_preamble(document).empty()) return document;
  const std::string datetime = "\\usepackage[useregional]{datetime2}\n";
  const std::size_t at = document.find(datetime);
  if (at != std::string::npos) document.erase(at, datetime.size());
  document.insert(document.find("\\begin{document}"), std::string(kEndOfDump) + '\n' + datetime);
  return document;
}

struct Typeset {
  bool ok = false;
  QString text;  // pdftotext's, pages ended by form feeds
  QString log;
};

// Typesets `document` as out.tex in `folder` the way a run does, with `format` when given.
Typeset typeset(const fs::path& folder, const std::string& document,
                const std::optional<fs::path>& format = std::nullopt) {
  Typeset result;
  fs::create_directories(folder);
  write_text(folder / "out.tex", document);
  QProcess pdflatex;
  pdflatex.setWorkingDirectory(to_qstring(folder));
  pdflatex.setProcessEnvironment(pdflatex_environment());
  pdflatex.setStandardInputFile(QProcess::nullDevice());
  pdflatex.start(QStringLiteral("pdflatex"),
                 (format ? pdflatex_format_options(*format) : QStringList()) +
                     pdflatex_arguments(QStringLiteral("out.tex")));
  if (!pdflatex.waitForFinished(120000)) return result;
  result.log = QString::fromUtf8(read_all(folder / "out.log"));
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"),
                  {to_qstring(folder / "out.pdf"), QStringLiteral("-")});
  if (!pdftotext.waitForFinished(60000)) return result;
  result.text = QString::fromUtf8(pdftotext.readAllStandardOutput());
  result.ok = pdflatex.exitCode() == 0 && pdftotext.exitCode() == 0 && !result.text.isEmpty();
  return result;
}

// The log of a run that loaded a format and went on after its part of the preamble.
bool used_format(const Typeset& run) {
  return run.log.contains(QStringLiteral("(mylatexformat)Info: start reading document"));
}

void set_modification_time(const fs::path& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  QVERIFY(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
}

// The report with the line that ends the format's part, and the test's own package before it.
std::string report_with_package() {
  std::string document = with_end_of_dump(report());
  document.insert(document.find(kEndOfDump), "\\usepackage{orviktest}\n");
  return document;
}

// Puts a package of the test's own into `inputs`, found through TEXINPUTS, so that a file the dump
// read can change.
void write_package(const fs::path& inputs) {
  fs::create_directories(inputs);
  write_text(inputs / "orviktest.sty", "\\newcommand{\\orviktest}{from the package}\n");
}

QByteArray texinputs(const fs::path& inputs) {
  return QFile::encodeName(to_qstring(inputs)) + "//:";
}

}  // namespace

class TexFormatTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup();
  void dumpablePreamble_data();
  void dumpablePreamble();
  void cacheFolder();
  void makeFormatNeedsTheLine();
  void freshFormatTypesetsAsThePlainRun_data();
  void freshFormatTypesetsAsThePlainRun();
  void footerShowsTheRunsDate();
  void staleFormatIsNeverUsed_data();
  void staleFormatIsNeverUsed();
  void concurrentMakersBothSucceed();
  void failedDumpIsNotTriedAgain();
  void noFontIsMade();

 private:
  // The folder of the format that the stale-format rows share: its package in inputs/, its cache
  // in cache/. Made by the first row that needs it.
  fs::path shared_dump();

  std::unique_ptr<Scratch> shared_;
};

void TexFormatTest::cleanup() {
  if (QTest::currentTestFailed() && shared_) shared_->keep();
}

void TexFormatTest::dumpablePreamble_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<QString>("preamble");
  const QString line = QString::fromLatin1(kEndOfDump.data(), qsizetype(kEndOfDump.size()));
  const QString head = QStringLiteral("\\documentclass{article}\n\\usepackage{amsmath}\n");
  const QString tail =
      QStringLiteral("\\usepackage{datetime2}\n\\begin{document}\nx\n\\end{document}\n");
  QTest::newRow("with the line") << head + line + "\n" + tail << head + line + "\n";
  QTest::newRow("no line") << head + tail << QString();
  QTest::newRow("line ends CR LF") << head + line + "\r\n" + tail << head + line + "\r\n";
  QTest::newRow("blanks after it") << head + line + "  \n" + tail << head + line + "  \n";
  QTest::newRow("last line, no line end") << head + line << head + line;
  QTest::newRow("only in the body") << head + tail + line + "\n" << QString();
  QTest::newRow("inside another line") << head + "% " + line + "\n" + tail << QString();
  QTest::newRow("empty") << QString() << QString();
}

void TexFormatTest::dumpablePreamble() {
  QFETCH(QString, document);
  QFETCH(QString, preamble);
  QCOMPARE(QString::fromStdString(dumpable_preamble(document.toStdString())), preamble);
}

void TexFormatTest::cacheFolder() {
  Scratch scratch;
  {
    EnvGuard xdg("XDG_CACHE_HOME", QFile::encodeName(scratch.file("x dg")));
    EnvGuard home("HOME", "/home/someone");
    QCOMPARE(to_qstring(format_cache_folder()), scratch.file("x dg/orvik/tex"));
  }
  {
    EnvGuard xdg("XDG_CACHE_HOME", "relative/cache");
    EnvGuard home("HOME", "/home/someone");
    QCOMPARE(to_qstring(format_cache_folder()), QStringLiteral("/home/someone/.cache/orvik/tex"));
  }
  {
    EnvGuard xdg("XDG_CACHE_HOME", "");
    EnvGuard home("HOME", "");
    QVERIFY(format_cache_folder().empty());
    const Expected<> made = make_format(dumpable_preamble(with_end_of_dump(report())));
    QVERIFY(!made);
    QCOMPARE(QString::fromStdString(made.error()),
             QStringLiteral("there is no cache folder: neither XDG_CACHE_HOME nor HOME is set"));
    QVERIFY(!cached_format(dumpable_preamble(with_end_of_dump(report()))));
  }
}

void TexFormatTest::makeFormatNeedsTheLine() {
  Scratch scratch;
  EnvGuard xdg("XDG_CACHE_HOME", QFile::encodeName(scratch.path()));
  const Expected<> made = make_format(report());
  QVERIFY(!made);
  QCOMPARE(QString::fromStdString(made.error()),
           QStringLiteral("the preamble does not end with the line \\csname endofdump\\endcsname"));
  QVERIFY(!fs::exists(scratch.fs() / "orvik"));
}

void TexFormatTest::freshFormatTypesetsAsThePlainRun_data() {
  QTest::addColumn<QString>("fontSize");
  QTest::addColumn<bool>("a4");
  QTest::addColumn<int>("more");
  QTest::newRow("3 commands, 10pt letter") << "10pt" << false << 0;
  QTest::newRow("many commands, 12pt a4") << "12pt" << true << 60;
}

void TexFormatTest::freshFormatTypesetsAsThePlainRun() {
  QFETCH(QString, fontSize);
  QFETCH(bool, a4);
  QFETCH(int, more);
  Scratch scratch;
  // Spaces and a non-ASCII letter in the cache's path.
  EnvGuard xdg("XDG_CACHE_HOME", QFile::encodeName(scratch.file("cache dir ü")));
  EnvGuard force("FORCE_SOURCE_DATE", "1");
  EnvGuard date("SOURCE_DATE_EPOCH", kRunDate);
  DocumentOptions options;
  options.font_size = fontSize.toStdString();
  options.paper = a4 ? Paper::a4 : Paper::letter;
  const std::string document = with_end_of_dump(report(options, more));
  const std::string preamble = dumpable_preamble(document);

  QVERIFY(!cached_format(preamble));
  {
    const Expected<> made = make_format(preamble);
    QVERIFY2(made, made.error().c_str());
  }
  const std::optional<fs::path> format = cached_format(preamble);
  QVERIFY(format);
  QCOMPARE(format->parent_path(), format_cache_folder());
  // Only the pair is left in the cache.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(format_cache_folder())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::string key = format->stem().string();
  QCOMPARE(names, (std::vector<std::string>{".lock", key + ".fmt", key + ".stamp"}));

  const Typeset plain = typeset(scratch.fs() / "plain", document);
  const Typeset fast = typeset(scratch.fs() / "format", document, format);
  QVERIFY(plain.ok);
  QVERIFY(fast.ok);
  QVERIFY(!used_format(plain));
  QVERIFY(used_format(fast));
  // The format stood for the packages before the line: pdflatex did not open them again.
  QVERIFY(plain.log.contains(QStringLiteral("/amsmath.sty")));
  QVERIFY(!fast.log.contains(QStringLiteral("/amsmath.sty")));
  QCOMPARE(fast.text, plain.text);
  QCOMPARE(fast.text.count(u'\f'), plain.text.count(u'\f'));
  QVERIFY(more == 0 || plain.text.count(u'\f') > 1);
  // The lines after the format's part ran: datetime2 gives the footer its date.
  QVERIFY(fast.text.contains(QStringLiteral("Generated on November 14, 2023")));
}

void TexFormatTest::footerShowsTheRunsDate() {
  Scratch scratch;
  EnvGuard xdg("XDG_CACHE_HOME", QFile::encodeName(scratch.file("cache")));
  EnvGuard force("FORCE_SOURCE_DATE", "1");
  const std::string document = with_end_of_dump(report());
  const std::string preamble = dumpable_preamble(document);
  {
    EnvGuard date("SOURCE_DATE_EPOCH", kDumpDate);
    {
      const Expected<> made = make_format(preamble);
      QVERIFY2(made, made.error().c_str());
    }
  }
  EnvGuard date("SOURCE_DATE_EPOCH", kRunDate);
  const std::optional<fs::path> format = cached_format(preamble);
  QVERIFY(format);
  const Typeset run = typeset(scratch.fs() / "run", document, format);
  QVERIFY(run.ok);
  QVERIFY(used_format(run));
  QVERIFY2(run.text.contains(QStringLiteral("Generated on November 14, 2023 10:13pm")),
           qPrintable(run.text));
  QVERIFY(!run.text.contains(QStringLiteral("2020")));
}

void TexFormatTest::staleFormatIsNeverUsed_data() {
  QTest::addColumn<QString>("change");
  QTest::newRow("preamble changed") << "preamble";
  QTest::newRow("a file it read changed") << "file";
  QTest::newRow("TeX's search path changed") << "texinputs";
  QTest::newRow("another pdflatex on the search path") << "engine";
  QTest::newRow("format truncated") << "truncated";
  QTest::newRow("format rewritten, same size") << "rewritten";
  QTest::newRow("format replaced by another file") << "replaced";
  QTest::newRow("stamp missing") << "no stamp";
  QTest::newRow("stamp cut short") << "short stamp";
  QTest::newRow("stamp of another preamble") << "other stamp";
  // Only a format that no one else could have put there counts, and only with its checksum.
  QTest::newRow("format rewritten, its size, time and inode kept") << "rewritten, time kept";
  QTest::newRow("cache folder writable by others") << "open folder";
  QTest::newRow("format writable by others") << "open format";
  QTest::newRow("cache folder of another user") << "foreign folder";
}

fs::path TexFormatTest::shared_dump() {
  if (shared_) return shared_->fs();
  shared_ = std::make_unique<Scratch>();
  write_package(shared_->fs() / "inputs");
  EnvGuard xdg("XDG_CACHE_HOME", QFile::encodeName(shared_->file("cache")));
  EnvGuard inputs("TEXINPUTS", texinputs(shared_->fs() / "inputs"));
  if (const Expected<> made = make_format(dumpable_preamble(report_with_package())); !made) {
    qWarning("the shared format could not be made: %s", made.error().c_str());
  }
  return shared_->fs();
}

void TexFormatTest::staleFormatIsNeverUsed() {
  QFETCH(QString, change);
  Scratch scratch;
  // The rows that change the format file or a file the dump read dump a format of their own; the
  // others share one, each in a cache of its own: the format linked (the stamp names its file),
  // the stamp copied.
  const bool own_dump = change == "file" || change == "truncated" || change == "rewritten" ||
                        change == "rewritten, time kept" || change == "open format";
  const fs::path dump = own_dump ? scratch.fs() : shared_dump();
  const fs::path inputs = dump / "inputs";
  EnvGuard texinputs_guard("TEXINPUTS", texinputs(inputs));
  std::string document = report_with_package();
  const std::string preamble = dumpable_preamble(document);
  EnvGuard xdg("XDG_CACHE_HOME", QFile::encodeName(scratch.file("cache")));
  if (own_dump) {
    write_package(inputs);
    const Expected<> made = make_format(preamble);
    QVERIFY2(made, made.error().c_str());
  } else {
    std::optional<fs::path> shared;
    {
      EnvGuard shared_cache("XDG_CACHE_HOME", QFile::encodeName(to_qstring(dump / "cache")));
      shared = cached_format(preamble);
    }
    QVERIFY(shared);
    const fs::path cache = format_cache_folder();
    fs::create_directories(cache);
    fs::create_hard_link(*shared, cache / shared->filename());
    fs::copy_file(fs::path(*shared).replace_extension(".stamp"),
                  cache / shared->filename().replace_extension(".stamp"));
  }
  const std::optional<fs::path> format = cached_format(preamble);
  QVERIFY(format);
  fs::path stamp = *format;
  stamp.replace_extension(".stamp");
  QVERIFY(read_text(stamp).find("file ") != std::string::npos);
  QVERIFY(read_text(stamp).find(to_qstring(inputs / "orviktest.sty").toStdString()) !=
          std::string::npos);

  std::string asked = preamble;
  std::optional<EnvGuard> environment;
  if (change == "preamble") {
    // One character: the font size.
    asked.replace(asked.find("10pt"), 4, "11pt");
  } else if (change == "file") {
    set_modification_time(inputs / "orviktest.sty", 1000000000);
  } else if (change == "texinputs") {
    environment.emplace("TEXINPUTS", QFile::encodeName(to_qstring(inputs)) + ":");
  } else if (change == "engine") {
    const fs::path bin = scratch.fs() / "bin";
    fs::create_directories(bin);
    const QString real = QStandardPaths::findExecutable(QStringLiteral("pdflatex"));
    fs::copy_file(fs::canonical(to_path(real)), bin / "pdflatex");
    environment.emplace("PATH", path_with_first(to_qstring(bin)));
  } else if (change == "truncated") {
    fs::resize_file(*format, fs::file_size(*format) / 2);
  } else if (change == "rewritten") {
    std::string bytes = read_text(*format);
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    std::FILE* file = std::fopen(format->c_str(), "r+b");  // the same file, rewritten in place
    QVERIFY(file != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  } else if (change == "rewritten, time kept") {
    struct stat before {};
    QCOMPARE(::stat(format->c_str(), &before), 0);
    std::string bytes = read_text(*format);
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    std::FILE* file = std::fopen(format->c_str(), "r+b");
    QVERIFY(file != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, format->c_str(), times, 0), 0);
  } else if (change == "open folder") {
    fs::permissions(format->parent_path(), fs::perms::all);
  } else if (change == "open format") {
    fs::permissions(*format, fs::perms::others_write, fs::perm_options::add);
  } else if (change == "foreign folder") {
    if (::geteuid() != 0) QSKIP("only root can give a folder to another user");
    QCOMPARE(::chown(format->parent_path().c_str(), 65534, 65534), 0);
  } else if (change == "replaced") {
    const std::string bytes = read_text(*format);
    fs::remove(*format);
    write_text(*format, bytes);
  } else if (change == "no stamp") {
    fs::remove(stamp);
  } else if (change == "short stamp") {
    fs::resize_file(stamp, fs::file_size(stamp) - 4);
  } else if (change == "other stamp") {
    std::string other = preamble;
    other.replace(other.find("10pt"), 4, "12pt");
    {
      const Expected<> made = make_format(other);
      QVERIFY2(made, made.error().c_str());
    }
    fs::path other_stamp = *cached_format(other);
    other_stamp.replace_extension(".stamp");
    fs::copy_file(other_stamp, stamp, fs::copy_options::overwrite_existing);
  }
  QVERIFY(!cached_format(asked));
  if (change == "foreign folder") {
    // Nothing is put into a folder of someone else.
    const Expected<> made = make_format(asked);
    QVERIFY(!made);
    QCOMPARE(made.error(), format->parent_path().string() + " is not a folder of ours");
    return;
  }

  // It is made anew, and then used.
  {
    const Expected<> made = make_format(asked);
    QVERIFY2(made, made.error().c_str());
  }
  const std::optional<fs::path> remade = cached_format(asked);
  QVERIFY(remade);
  if (change == "preamble") QVERIFY(*remade != *format);
  const Typeset run =
      typeset(scratch.fs() / "run", document.replace(0, preamble.size(), asked), remade);
  QVERIFY(run.ok);
  QVERIFY(used_format(run));
}

void TexFormatTest::concurrentMakersBothSucceed() {
  Scratch scratch;
  EnvGuard xdg("XDG_CACHE_HOME", QFile::encodeName(scratch.file("cache")));
  const std::string document = with_end_of_dump(report());
  const std::string preamble = dumpable_preamble(document);
  {
    // Two dumps at once, each with programs of its own, as two runs' would be: the second leaves
    // the work to the first, and neither fails.
    ChildProgram programs[2];
    FormatDump first(preamble, programs[0]);
    FormatDump second(preamble, programs[1]);
    QSignalSpy first_done(&first, &FormatDump::finished);
    QSignalSpy second_done(&second, &FormatDump::finished);
    first.start();
    second.start();
    QTRY_COMPARE_WITH_TIMEOUT(first_done.count() + second_done.count(), 2, 240000);
    QVERIFY2(first.result(), first.result().error().c_str());
    QVERIFY2(second.result(), second.result().error().c_str());
  }
  const std::optional<fs::path> format = cached_format(preamble);
  QVERIFY(format);
  // No dump folder is left behind.
  for (const auto& entry : fs::directory_iterator(format_cache_folder())) {
    QVERIFY2(!entry.path().filename().string().starts_with(".dump-"), entry.path().c_str());
  }
  const Typeset run = typeset(scratch.fs() / "run", document, format);
  QVERIFY(run.ok);
  QVERIFY(used_format(run));
}

// A dump that fails leaves a note with its reason, and is not tried again until what it ran with
// changes; then it is, and a dump that succeeds takes the note away.
void TexFormatTest::failedDumpIsNotTriedAgain() {
  Scratch scratch;
  EnvGuard xdg("XDG_CACHE_HOME", QFile::encodeName(scratch.file("cache")));
  const std::string preamble = dumpable_preamble(with_end_of_dump(report()));
  const auto calls = [&] {
    const std::string text = read_text(scratch.fs() / "calls");
    return std::count(text.begin(), text.end(), '\n');
  };
  fs::path note;
  {
    EnvGuard path("PATH", path_with_first(fakes("failing_pdflatex")));
    EnvGuard calls_file("ORVIK_FAKE_CALLS", QFile::encodeName(scratch.file("calls")));
    QVERIFY(!format_dump_failed(preamble));
    make_format_in_background(preamble);
    wait_for_format_maker();
    QCOMPARE(read_text(scratch.fs() / "calls").substr(0, 5), std::string("-ini "));
    QVERIFY(format_dump_failed(preamble));
    for (const auto& entry : fs::directory_iterator(format_cache_folder())) {
      if (entry.path().extension() == ".failed") note = entry.path();
    }
    QVERIFY2(read_text(note).find("\nerror the preamble could not be dumped: pdflatex failed (exit "
                                  "status 1)\n") != std::string::npos,
             read_text(note).c_str());
    QVERIFY(!cached_format(preamble));
    for (int again = 0; again < 2; ++again) {
      make_format_in_background(preamble);
      wait_for_format_maker();
    }
    QCOMPARE(calls(), std::ptrdiff_t{1});
  }
  // Another pdflatex on the search path: the note no longer holds, and the dump is tried.
  QVERIFY(!format_dump_failed(preamble));
  make_format_in_background(preamble);
  wait_for_format_maker();
  QVERIFY(cached_format(preamble));
  QVERIFY(!fs::exists(note));
}

// A report's pdflatex makes no font: one that is not installed is an error of the document, and
// mktextfm, which would write into the home and temporary folders, never runs.
void TexFormatTest::noFontIsMade() {
  Scratch scratch;
  const Typeset run =
      typeset(scratch.fs() / "run",
              "\\documentclass{article}\\begin{document}a\\font\\x=orviknosuchfont \\x b"
              "\\end{document}\n");
  QVERIFY2(
      run.log.contains("! Font \\x=orviknosuchfont not loadable: Metric (TFM) file not found."),
      qPrintable(run.log));
  QVERIFY(!fs::exists(scratch.fs() / "run" / "missfont.log"));
  QVERIFY(!run.log.contains("mktextfm"));
}

QTEST_GUILESS_MAIN(TexFormatTest)
#include "tex_format_test.moc"
