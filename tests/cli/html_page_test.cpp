// orvik-batch --html with the real Maxima, and the page it makes opened in a real browser
// (headless Chromium, skipped when it is not installed): every calculation is there, every
// formula is set by KaTeX with no error box, what KaTeX cannot set shows its source, the pictures
// are there, and nothing the page names lies outside its folder. No pdflatex runs. And the page's
// folder of files is never written through a link.
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "run/html_report.h"
#include "run/paths.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using orvik::test::read_text;
using orvik::test::write_text;

namespace {

constexpr int kRunLimitMs = 5 * 60 * 1000;
constexpr int kBrowserLimitMs = 2 * 60 * 1000;

// Text with maths (one span KaTeX does not know, one the PDF shows as typed), a plot, a failing
// command, a string, a matrix and a result whose TeX KaTeX does not know.
const char* const kSheet =
    "/* title: Web <page> & maths\n   author: A. Student */\n"
    "/* # Algebra\n\n   With $a<b$, $\\cramped{x}$, $\\orviknosuchcommand{x}$ and "
    "$$\\sum_{k=1}^n k$$. */\n"
    "expand((a+b)^3);\n"
    "integrate(1/(1+x^2), x);\n"
    "/* ## A picture */\n"
    "draw2d(explicit(sin(x), x, 0, 10));\n"
    "/* ## Failing */\n"
    "1/0;\n"
    "\"a <b> & c\";\n"
    "matrix([1,2],[3,4]);\n"
    "(texput(w, \"\\\\orviknoresult\"), w+1);\n";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

int count(const QString& text, const QString& part) {
  return static_cast<int>(text.count(part));
}

}  // namespace

class HtmlPageTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<orvik::test::Scratch> dir_;
  fs::path root_;

  // Runs orvik-batch with `args` in the test's folder; its status and standard error.
  std::pair<int, QString> batch(const QStringList& args) const {
    QProcess process;
    process.setProgram(ORVIK_BATCH);
    process.setArguments(args);
    process.setWorkingDirectory(orvik::to_qstring(root_));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", orvik::to_qstring(root_ / "tmp"));
    process.setProcessEnvironment(env);
    process.start();
    process.closeWriteChannel();
    if (!process.waitForFinished(kRunLimitMs)) {
      process.kill();
      process.waitForFinished();
      return {-1, QStringLiteral("orvik-batch did not end in time")};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
  }

  // The page's document after a headless Chromium has run its scripts.
  QString rendered(const QString& chromium, const fs::path& page) const {
    QProcess process;
    process.start(chromium, {"--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
                             "--user-data-dir=" + orvik::to_qstring(root_ / "browser"),
                             "--virtual-time-budget=5000", "--dump-dom",
                             "file://" + orvik::to_qstring(fs::absolute(page))});
    if (!process.waitForFinished(kBrowserLimitMs)) {
      process.kill();
      process.waitForFinished();
      return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
  }

 private slots:
  void init() {
    dir_ = std::make_unique<orvik::test::Scratch>();
    QVERIFY(dir_->valid());
    root_ = dir_->fs();
    fs::create_directories(root_ / "tmp");
    write_text(root_ / "sheet.mac", kSheet);
  }
  void cleanup() { dir_.reset(); }

  void page_and_export() {
    const auto [status, err] = batch({"--quiet", "--worksheet", "--html", "--keep-working-folder",
                                      "--export", "exp/web", "sheet.mac"});
    QCOMPARE(err, QStringLiteral("Finished with errors: The report was made, but 1 of 7 commands "
                                 "failed.\n"
                                 "Line 11 (command 4): expt: undefined: 0 to a negative exponent.\n"
                                 "Line 5: the mathematics of the text is shown as typed: it uses "
                                 "\\orviknosuchcommand.\n"
                                 "Exportation: Folder created : exp/web_folder\n"
                                 "Files : HTML, TeX and 1 image(s).\n"));
    QCOMPARE(status, 5);

    // No LaTeX ran: the working folder holds the document but no PDF.
    std::vector<fs::path> working;
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) working.push_back(entry.path());
    QCOMPARE(working.size(), std::size_t{1});
    QVERIFY(fs::exists(working[0] / "out.tex"));
    QVERIFY(!fs::exists(working[0] / "out.pdf") && !fs::exists(working[0] / "out.log"));
    QVERIFY(!fs::exists(root_ / "sheet.pdf"));

    const fs::path files = root_ / "sheet_files";
    QCOMPARE(names_in(files), (std::set<std::string>{"katex", "orvik.css", "orvik.js", "plot_3.png",
                                                     "sheet.mac"}));
    QCOMPARE(names_in(files / "katex"),
             (std::set<std::string>{"fonts", "katex.min.css", "katex.min.js"}));
    QVERIFY(fs::exists(files / "katex/fonts/KaTeX_Main-Regular.woff2"));
    QVERIFY(read_text(files / "plot_3.png").starts_with("\x89PNG"));
    const fs::path exported = root_ / "exp/web_folder";
    QCOMPARE(names_in(exported), (std::set<std::string>{".orvik-export", "plot_3.png", "web.html",
                                                        "web.mac", "web.tex", "web_files"}));
    QVERIFY(fs::exists(exported / "web_files/katex/katex.min.js"));

    const QString page = QString::fromStdString(read_text(root_ / "sheet.html"));
    QVERIFY(page.contains("<title>Web &lt;page&gt; &amp; maths</title>"));
    // The span outside the table is typed code, named once among the warnings.
    QVERIFY(page.contains("<code>$\\orviknosuchcommand{x}$</code>"));
    QCOMPARE(count(page, "<li>Line 5: the mathematics of the text is shown as typed: it uses "
                         "\\orviknosuchcommand.</li>"),
             1);
    QVERIFY(page.contains("<img class=\"scale-5\" src=\"sheet_files/plot_3.png\""));
    QVERIFY(QString::fromStdString(read_text(exported / "web.html"))
                .contains("<img class=\"scale-5\" src=\"plot_3.png\""));

    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty()) QSKIP("chromium is not installed: the page is not opened in a browser");
    for (const fs::path& opened : {root_ / "sheet.html", exported / "web.html"}) {
      const QString dom = rendered(chromium, opened);
      QVERIFY2(dom.contains("</html>"), qPrintable(dom.left(2000)));
      for (int n = 1; n <= 7; ++n) {
        QVERIFY2(dom.contains(QStringLiteral("id=\"calculation-%1\"").arg(n)), qPrintable(dom));
      }
      // Four formulas of the results and three of the text: each set by KaTeX but the span and
      // the result it cannot set, which show their source and the one-line form; never an error
      // box.
      QCOMPARE(count(dom, "class=\"math "), 7);
      QCOMPARE(count(dom, "math-set"), 5);
      QVERIFY(!dom.contains("katex-error"));
      QVERIFY(dom.contains("math-unset\"><code class=\"math-source\">\\cramped{x}"));
      QVERIFY(dom.contains("<code>$\\orviknosuchcommand{x}$</code>"));
      QCOMPARE(count(dom, "math-unset"), 2);
      QVERIFY2(dom.contains("data-plain=\"w+1\"><code class=\"math-plain\">w+1</code>"),
               qPrintable(dom));
      QVERIFY(!dom.contains("orviknoresult+1</code>"));
      QVERIFY(count(dom, "class=\"katex\"") >= 5);
      QVERIFY(dom.contains("<img class=\"scale-5\" src=\""));
      QVERIFY(dom.contains("alt=\"Picture of calculation 3: draw2d(explicit(sin(x), x, 0, 10))\""));
      QVERIFY(dom.contains("This command failed."));
      // The policy allows only the page's folder, and every file the page names lies in it.
      QVERIFY(
          dom.contains("content=\"default-src 'none'; script-src 'self'; style-src 'self'; "
                       "font-src 'self'; img-src 'self';"));
      const QRegularExpression reference(QStringLiteral("(?:src|href)=\"([^\"#][^\"]*)\""));
      for (auto it = reference.globalMatch(dom); it.hasNext();) {
        const QString target = it.next().captured(1);
        QVERIFY2(!target.contains(':') && !target.startsWith('/') && !target.contains(".."),
                 qPrintable(target));
        QVERIFY2(fs::exists(opened.parent_path() / orvik::to_path(target)), qPrintable(target));
      }
    }
  }

  // Inline maths stands on the text's baseline and shows no scroll bar, subscripts and all; only
  // a formula wider than its line is a box that scrolls.
  void inline_maths_on_the_baseline() {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty()) QSKIP("chromium is not installed: the page is not opened in a browser");
    write_text(root_ / "inline.mac",
               "/* With $x_1$ and $a^2_{ij}$ in a line, and a wide one: $\\mathrm{" +
                   std::string(150, 'W') + "}$. */\n1+1;\n");
    const auto [status, err] = batch({"--quiet", "--worksheet", "--html", "inline.mac"});
    QVERIFY2(status == 0, qPrintable(err));
    // The page again, with the measuring script after its own.
    std::string page = read_text(root_ / "inline.html");
    const std::string own = "<script defer src=\"inline_files/orvik.js\"></script>\n";
    const std::size_t at = page.find(own);
    QVERIFY(at != std::string::npos);
    page.insert(at + own.size(), "<script defer src=\"inline_files/measure.js\"></script>\n");
    write_text(root_ / "measured.html", page);
    fs::copy_file(ORVIK_TESTS_DIR "/cli/measure_inline_maths.js",
                  root_ / "inline_files" / "measure.js");
    const QString dom = rendered(chromium, root_ / "measured.html");
    const QRegularExpressionMatch measured =
        QRegularExpression(QStringLiteral("<pre id=\"measured\">([^<]*)</pre>")).match(dom);
    QVERIFY2(measured.hasMatch(), qPrintable(dom));
    const QStringList formulas = measured.captured(1).split(';');
    QCOMPARE(formulas.size(), 3);
    QCOMPARE(formulas[0], QStringLiteral("fits 0"));
    QCOMPARE(formulas[1], QStringLiteral("fits 0"));
    QVERIFY2(formulas[2].startsWith(QStringLiteral("scrolls ")) && formulas[2].endsWith(" wide"),
             qPrintable(formulas[2]));
  }

  // The page's folder is written only where it stands: a link planted in its place or inside it
  // is refused and what it points to stays untouched; a missing KaTeX is named.
  void page_files_refuse_links() {
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root_ / "linked_files");
    const orvik::Expected<> linked = orvik::write_page_files(root_ / "linked_files");
    QVERIFY(!linked);
    QCOMPARE(QString::fromStdString(linked.error()),
             orvik::to_qstring(root_ / "linked_files") + " is a symbolic link, not a folder");
    fs::create_directories(root_ / "inner_files");
    fs::create_directory_symlink(outside, root_ / "inner_files/katex");
    QVERIFY(!orvik::write_page_files(root_ / "inner_files"));
    QVERIFY(fs::is_empty(outside));

    const orvik::Expected<> no_katex =
        orvik::write_page_files(root_ / "new_files", root_ / "no-katex");
    QVERIFY(!no_katex);
    QVERIFY2(QString::fromStdString(no_katex.error()).endsWith("install libjs-katex"),
             no_katex.error().c_str());
    QVERIFY(!fs::exists(root_ / "new_files"));

    QVERIFY(orvik::write_page_files(root_ / "made_files"));
    QCOMPARE(names_in(root_ / "made_files"),
             (std::set<std::string>{"katex", "orvik.css", "orvik.js"}));
  }
};

QTEST_GUILESS_MAIN(HtmlPageTest)
#include "html_page_test.moc"
