#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/code_editor.h"
#include "app/editor_tools.h"
#include "app/maxima_highlighter.h"

using namespace orvik;

namespace {

// The colouring of `document` as one letter per character: c comment, s string, n number,
// k %-constant, f built-in name, h heading and m maths in a comment, . none; lines end in \n as in
// the text.
QString coloured(const QTextDocument& document, const MaximaHighlighter& highlighter) {
  const std::pair<MaximaHighlighter::Kind, QChar> letters[] = {
      {MaximaHighlighter::Kind::Comment, u'c'}, {MaximaHighlighter::Kind::String, u's'},
      {MaximaHighlighter::Kind::Number, u'n'},  {MaximaHighlighter::Kind::Constant, u'k'},
      {MaximaHighlighter::Kind::Builtin, u'f'}, {MaximaHighlighter::Kind::Heading, u'h'},
      {MaximaHighlighter::Kind::Maths, u'm'},
  };
  QStringList lines;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QString line(block.length() - 1, u'.');
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
      QChar letter = u'?';
      for (const auto& [kind, l] : letters) {
        if (range.format == highlighter.format_of(kind)) letter = l;
      }
      for (int i = range.start; i < range.start + range.length; ++i) line[i] = letter;
    }
    lines << line;
  }
  return lines.join(u'\n');
}

// Counts the lines it colours.
class CountingHighlighter : public MaximaHighlighter {
 public:
  using MaximaHighlighter::MaximaHighlighter;
  int lines = 0;

 protected:
  void highlightBlock(const QString& text) override {
    ++lines;
    MaximaHighlighter::highlightBlock(text);
  }
};

QString many_lines(int count) {
  QStringList lines;
  for (int i = 0; i < count; ++i)
    lines << QStringLiteral("f%1(x) := sin(x)^2 + %pi*%2;").arg(i).arg(i);
  return lines.join(u'\n');
}

// The one-character extra selections (the bracket marks) of `editor`, by position.
QList<int> bracket_marks(const CodeEditor& editor) {
  QList<int> positions;
  for (const QTextEdit::ExtraSelection& selection : editor.extraSelections()) {
    if (selection.cursor.selectionEnd() - selection.cursor.selectionStart() == 1) {
      positions << selection.cursor.selectionStart();
    }
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

}  // namespace

class EditorTest : public QObject {
  Q_OBJECT

 private slots:
  void colours_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colours");
    // Names and numbers
    QTest::newRow("built-in name and number") << "x: sin(2.5)$"
                                              << "...fff.nnn..";
    QTest::newRow("unknown names, digits in names") << "foo(x2)"
                                                    << ".......";
    QTest::newRow("exponents and a leading point") << "1.5e-3 + .5 + 2b10"
                                                   << "nnnnnn...nn...nnnn";
    QTest::newRow("exponent letter without digits") << "2d"
                                                    << "n.";
    QTest::newRow("constants") << "%pi + %e*%i + %o3"
                               << "kkk...kk.kk...kkk";
    // Strings
    QTest::newRow("string with escaped quote") << "s: \"a\\\"b /* no */\";"
                                               << "...sssssssssssssss.";
    QTest::newRow("string across lines") << "\"one\ntwo\" + 1"
                                         << "ssss\nssss...n";
    QTest::newRow("comment opener inside a string") << "\"/*\" + 1"
                                                    << "ssss...n";
    // Comments
    QTest::newRow("comment") << "a /* x */ b"
                             << "..ccccccc..";
    QTest::newRow("nested comment") << "/* a /* b */ c */ d"
                                    << "ccccccccccccccccc..";
    QTest::newRow("quote inside a comment") << "/* \" */ 1"
                                            << "ccccccc.n";
    QTest::newRow("comment across lines") << "x /* one\ntwo */ y"
                                          << "..cccccc\ncccccc..";
    QTest::newRow("nested comment across lines") << "/* a /*\n*/ still\n*/ z"
                                                 << "ccccccc\ncccccccc\ncc..";
    // Markdown in comments: headings, and maths inline or displayed across lines
    QTest::newRow("heading") << "/* # Title */ x"
                             << "ccchhhhhhhhcc..";
    QTest::newRow("heading under a star column") << "/*\n * ## Sub\n */"
                                                 << "cc\nccchhhhhh\nccc";
    QTest::newRow("no heading") << "/* #1 or a # b */"
                                << "ccccccccccccccccc";
    QTest::newRow("inline and displayed maths") << "/* a $x^2$ b\n$$y\nz$$ c */ $d$"
                                                << "cccccmmmmmcc\nmmm\nmmmccccc....";
    QTest::newRow("escaped dollar and a lone one") << "/* \\$5 $ */"
                                                   << "ccccccccccc";
  }
  void colours() {
    QFETCH(QString, text);
    QFETCH(QString, colours);
    QTextDocument document;
    document.documentLayout();  // a document tells its changes once it has a layout
    MaximaHighlighter highlighter(&document);
    document.setPlainText(text);
    QCOMPARE(coloured(document, highlighter), colours);
  }

  void builtin_names_come_from_the_kept_list() {
    QVERIFY(MaximaHighlighter::builtin_names().size() > 1000);
    for (const char* name : {"integrate", "plot2d", "draw2d", "ratsimp", "zeta"}) {
      QVERIFY2(MaximaHighlighter::is_builtin(QString::fromLatin1(name)), name);
    }
    QVERIFY(!MaximaHighlighter::is_builtin(u"orvik"));
  }

  // An edit recolours its own line; opening a comment recolours the lines after it, and
  // closing it again recolours them back.
  void an_edit_recolours_only_what_it_changes() {
    QTextDocument document;
    document.documentLayout();
    CountingHighlighter highlighter(&document);
    document.setPlainText(many_lines(10000));
    QTextCursor cursor(&document);

    highlighter.lines = 0;
    cursor.insertText(QStringLiteral("y"));
    QVERIFY(highlighter.lines <= 2);

    highlighter.lines = 0;
    cursor.insertText(QStringLiteral("/*"));
    QCOMPARE(highlighter.lines, 10000);
    QCOMPARE(document.lastBlock().layout()->formats().size(), 1);

    cursor.insertText(QStringLiteral("*/"));
    QVERIFY(document.lastBlock().layout()->formats().size() > 1);
  }

  // Ten thousand lines: coloured, numbered with a margin wide enough, and the cursor moves to
  // the end and back through the extra selections.
  void ten_thousand_lines() {
    CodeEditor editor;
    editor.resize(600, 400);
    editor.setPlainText(many_lines(10000));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QVERIFY(editor.line_number_width() >=
            5 * editor.fontMetrics().horizontalAdvance(QLatin1Char('9')));
    QVERIFY(!editor.document()->lastBlock().layout()->formats().isEmpty());
    editor.moveCursor(QTextCursor::End);
    editor.grab();
    editor.moveCursor(QTextCursor::Start);
    QCOMPARE(bracket_marks(editor), QList<int>());
  }

  void brackets_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QList<int>>("marks");
    QTest::newRow("before an opening bracket") << "f(a[1], b)" << 1 << QList<int>{1, 9};
    QTest::newRow("after a closing bracket") << "f(a[1], b)" << 10 << QList<int>{1, 9};
    QTest::newRow("square brackets") << "f(a[1], b)" << 3 << QList<int>{3, 5};
    QTest::newRow("same kind nested") << "((a)(b))" << 0 << QList<int>{0, 7};
    QTest::newRow("across lines") << "g(\n  x)" << 1 << QList<int>{1, 6};
    QTest::newRow("backwards across lines") << "g(\n  x)" << 7 << QList<int>{1, 6};
    QTest::newRow("unmatched: only itself") << "h(x" << 1 << QList<int>{1};
    QTest::newRow("no bracket at the cursor") << "abc" << 1 << QList<int>{};
  }
  void brackets() {
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QList<int>, marks);
    CodeEditor editor;
    editor.setPlainText(text);
    QTextCursor at = editor.textCursor();
    at.setPosition(cursor);
    editor.setTextCursor(at);
    QCOMPARE(bracket_marks(editor), marks);
  }

  void error_marks() {
    CodeEditor editor;
    editor.resize(400, 300);
    editor.setPlainText(QStringLiteral("a: 1;\nb: 1/0;\nc: 3;\nd: f(;\ne: 5;"));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    int count = -1;
    connect(&editor, &CodeEditor::error_marks_changed, this, [&](int n) { count = n; });

    editor.set_error_marks({{2, "division by zero"}, {4, "syntax error"}, {2, "again"}, {99, "x"}});
    QCOMPARE(editor.marked_lines(), (std::vector<int>{2, 4}));
    QCOMPARE(editor.error_message(2), QStringLiteral("division by zero\nagain"));
    QCOMPARE(count, 2);

    // The tooltip over a marked line is its message.
    const QRect line4 = editor.cursorRect(QTextCursor(editor.document()->findBlockByNumber(3)));
    QHelpEvent help(QEvent::ToolTip, line4.center(),
                    editor.viewport()->mapToGlobal(line4.center()));
    QApplication::sendEvent(editor.viewport(), &help);
    QCOMPARE(QToolTip::text(), QStringLiteral("syntax error"));

    // F8's walk: from line 1 to 2, 4, and round to 2.
    QVERIFY(editor.next_error());
    QCOMPARE(editor.textCursor().blockNumber(), 1);
    QVERIFY(editor.next_error());
    QCOMPARE(editor.textCursor().blockNumber(), 3);
    QVERIFY(editor.next_error());
    QCOMPARE(editor.textCursor().blockNumber(), 1);

    // Marks move with their lines and survive recolouring.
    editor.moveCursor(QTextCursor::Start);
    QTest::keyClick(&editor, Qt::Key_Return);
    editor.highlighter()->rehighlight();
    QCOMPARE(editor.marked_lines(), (std::vector<int>{3, 5}));

    // Editing a marked line clears its mark only.
    editor.setTextCursor(QTextCursor(editor.document()->findBlockByNumber(4)));
    editor.moveCursor(QTextCursor::EndOfLine);
    QTest::keyClick(&editor, Qt::Key_Backspace);
    QTest::keyClicks(&editor, QStringLiteral(");"));
    QCOMPARE(editor.marked_lines(), (std::vector<int>{3}));
    QCOMPARE(count, 1);

    // Deleting a marked line takes its mark away.
    QTextCursor line3(editor.document()->findBlockByNumber(2));
    line3.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    line3.removeSelectedText();
    QCOMPARE(editor.marked_lines(), std::vector<int>());
    QVERIFY(!editor.next_error());
  }

  // Tab indents as in every code editor; Ctrl+Tab and Ctrl+Shift+Tab leave the editor.
  void tab_indents_and_ctrl_tab_leaves() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new CodeEditor;
    auto* next = new QLineEdit;
    layout->addWidget(editor);
    layout->addWidget(next);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    editor->setFocus();
    editor->setPlainText(QStringLiteral("ab\ncd\nef"));
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(1);
    editor->setTextCursor(cursor);
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(editor->toPlainText(), QStringLiteral("a   b\ncd\nef"));  // to the next stop
    // A selection over lines moves every line it touches; Shift+Tab moves them back.
    cursor.setPosition(0);
    cursor.setPosition(8, QTextCursor::KeepAnchor);  // into the second line
    editor->setTextCursor(cursor);
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(editor->toPlainText(), QStringLiteral("    a   b\n    cd\nef"));
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(editor->toPlainText(), QStringLiteral("a   b\ncd\nef"));
    QVERIFY(editor->hasFocus());
    editor->undo();  // the indent of a selection is one step
    QCOMPARE(editor->toPlainText(), QStringLiteral("    a   b\n    cd\nef"));
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    QVERIFY(next->hasFocus());
    QCOMPARE(editor->toPlainText(), QStringLiteral("    a   b\n    cd\nef"));
    QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(editor->hasFocus());
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(next->hasFocus());
  }

  // Three letters of a name offer names; Return is a new line until the user moves into the
  // list. The names of the document come first, then the common ones. Ctrl+Space asks at once.
  void completion() {
    CodeEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QAbstractItemView* list = editor.completer()->popup();
    const auto first_offered = [&] {
      return editor.completer()->completionModel()->index(0, 0).data().toString();
    };
    QTest::keyClicks(&editor, QStringLiteral("ra"));
    QVERIFY(!list->isVisible());
    QTest::keyClicks(&editor, QStringLiteral("tsi"));
    QVERIFY(list->isVisible());
    QCOMPARE(first_offered(), QStringLiteral("ratsimp"));
    QVERIFY(!list->currentIndex().isValid());
    QTest::keyClick(list, Qt::Key_Return);  // not moved into the list: a new line
    QCOMPARE(editor.toPlainText(), QStringLiteral("ratsi\n"));
    QVERIFY(!list->isVisible());
    editor.clear();  // or "ratsi", a name of the document now, would come first
    QTest::keyClicks(&editor, QStringLiteral("rats"));
    QVERIFY(list->isVisible());
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(editor.toPlainText(), QStringLiteral("ratsimp"));
    QVERIFY(!list->isVisible());

    QTest::keyClicks(&editor, QStringLiteral("(x); plot"));
    QVERIFY(list->isVisible());
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(!list->isVisible());

    // The user's own names first, then the common ones before the rare.
    editor.setPlainText(QStringLiteral("expected_value: 3;\n"));
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, QStringLiteral("exp"));
    QVERIFY(list->isVisible());
    QCOMPARE(first_offered(), QStringLiteral("expected_value"));
    QCOMPARE(editor.completer()->completionModel()->index(1, 0).data().toString(),
             QStringLiteral("expand"));
    QTest::keyClick(list, Qt::Key_Escape);
    QTest::keyClicks(&editor, QStringLiteral(" pl"));
    QTest::keyClick(&editor, Qt::Key_Space, Qt::ControlModifier);
    QVERIFY(list->isVisible());
    QCOMPARE(first_offered(), QStringLiteral("plot2d"));

    // Letters typed at the start of a name make a new word: it is not offered as a name of the
    // document; the same name elsewhere is.
    for (const bool elsewhere : {false, true}) {
      editor.setPlainText(elsewhere ? QStringLiteral("expand(x);\nnextexpand: 1;")
                                    : QStringLiteral("expand(x);"));
      editor.moveCursor(QTextCursor::Start);
      QTest::keyClicks(&editor, QStringLiteral("next"));
      QCOMPARE(list->isVisible() && first_offered() == QStringLiteral("nextexpand"), elsewhere);
      QTest::keyClick(list, Qt::Key_Escape);
    }
    // Ctrl+End with the list open goes to the text's end: the next Return is a new line there.
    editor.setPlainText(QStringLiteral("x: 1;\ny: 2;"));
    editor.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&editor, QStringLiteral("rats"));
    QVERIFY(list->isVisible());
    QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(!list->isVisible());
    QTest::keyClick(&editor, Qt::Key_Return);
    QCOMPARE(editor.toPlainText(), QStringLiteral("ratsx: 1;\ny: 2;\n"));
    QCOMPARE(without_word_at(QStringLiteral("a + bc_d%e + f"), 6), QStringLiteral("a +  + f"));
    QCOMPARE(without_word_at(QStringLiteral("ab"), 2), QString());
    QCOMPARE(without_word_at(QStringLiteral("a (b)"), 2), QStringLiteral("a (b)"));
  }

  void completion_ranking_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("document");
    QTest::addColumn<QStringList>("first");
    QTest::newRow("common before rare")
        << "int" << QStringList{} << QStringList{"integrate", "intanalysis"};
    QTest::newRow("the document's names first")
        << "int" << QStringList{"intensity", "x"} << QStringList{"intensity", "integrate"};
    QTest::newRow("the prefix itself is not offered")
        << "sin" << QStringList{"sin"} << QStringList{"sinh"};
    QTest::newRow("case counts") << "Exp" << QStringList{"expand"} << QStringList{};
  }
  void completion_ranking() {
    QFETCH(QString, prefix);
    QFETCH(QStringList, document);
    QFETCH(QStringList, first);
    const QStringList known = MaximaHighlighter::builtin_names();
    const QStringList ranked = rank_completions(prefix, document, known);
    QCOMPARE(ranked.mid(0, first.size()), first);
    QCOMPARE(ranked.size(), QSet<QString>(ranked.begin(), ranked.end()).size());
    for (const QString& name : ranked) QVERIFY(name.startsWith(prefix) && name != prefix);
    // The document's names, most frequent first; numbers are no names.
    QCOMPARE(words_of(QStringList{"a: 1e5;", "b: a + a + %pi;", "c_2: b;"}.join('\n')),
             (QStringList{"a", "b", "%pi", "c_2"}));
  }

  // A dropped file is handed on, not pasted as its name; dropped text is pasted.
  void drops() {
    CodeEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QStringList dropped;
    connect(&editor, &CodeEditor::file_dropped, this,
            [&](const QString& path) { dropped << path; });
    const auto drop = [&](QMimeData& data) {
      const QPointF at(20, 10);
      QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(editor.viewport(), &enter);
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(editor.viewport(), &drop);
    };
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.mac"))});
    file.setText(QStringLiteral("file:///tmp/notes.mac"));
    drop(file);
    QCOMPARE(dropped, QStringList{QStringLiteral("/tmp/notes.mac")});
    QCOMPARE(editor.toPlainText(), QString());

    QMimeData text;
    text.setText(QStringLiteral("x: 1;"));
    drop(text);
    QCOMPARE(editor.toPlainText(), QStringLiteral("x: 1;"));
    QCOMPARE(dropped.size(), 1);
  }

  // The editor as a user sees it, saved as editor.png into $ORVIK_SCREENSHOTS when that is set.
  void looks() {
    CodeEditor editor;
    editor.resize(560, 260);
    editor.setPlainText(
        QStringLiteral("/* A small session /* with a nested note */ */\n"
                       "f(x) := x^2 * sin(x) + %pi;\n"
                       "integrate(f(x), x, 0, 1.5e2);\n"
                       "s: \"a string with \\\"quotes\\\"\";\n"
                       "plot2d(f(x), [x, -%pi, %pi])$\n"
                       "g(x := 1/0;\n"
                       "ratsimp((a+b)^2);"));
    editor.set_error_marks({{6, "incorrect syntax: Premature termination of input at ;."}});
    QTextCursor at(editor.document()->findBlockByNumber(6));
    at.setPosition(at.position() + 8);
    editor.setTextCursor(at);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QPixmap picture = editor.grab();
    QVERIFY(!picture.isNull());
    const QString folder = qEnvironmentVariable("ORVIK_SCREENSHOTS");
    if (!folder.isEmpty()) QVERIFY(picture.save(folder + QStringLiteral("/editor.png")));
  }
};

QTEST_MAIN(EditorTest)
#include "editor_test.moc"
