// The commands editor: a plain-text editor with line numbers in a margin, the current line and the
// bracket matching the one at the cursor marked, Maxima colouring, and error marks on lines.
//
// Error marks are text cursors at the start of their lines, so they move with their lines when
// lines are added or removed above; each keeps its line's text, and a change that leaves the line
// different clears the mark (recolouring alone never does). Tab indents to the next stop of four
// blanks (every line of a selection by four), Shift+Tab takes up to four blanks off the lines;
// Ctrl+Tab and Ctrl+Shift+Tab move the focus to the next or previous control. Everything done
// per keystroke or per paint looks at the visible lines, the marks or one bracket's span only.
// Maxima's names are offered for completion after three letters of a name, or at once with
// Ctrl+Space; Return or Tab takes the chosen one, Escape closes the list. A file dropped on the
// editor is not pasted as its name: the editor tells the window, which opens it.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>
#include <utility>
#include <vector>

class QAction;
class QCompleter;

namespace orvik {

class MaximaHighlighter;

class CodeEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CodeEditor(QWidget* parent = nullptr);

  // Marks each (line, message); lines count from 1, and lines outside the text are left out.
  // Several messages for one line are shown one below the other. Replaces the earlier marks.
  void set_error_marks(const std::vector<std::pair<int, QString>>& marks);
  // The same for failures (`errors`) and warnings together; a warning's line is coloured apart,
  // unless an error marks it too.
  void set_marks(const std::vector<std::pair<int, QString>>& errors,
                 const std::vector<std::pair<int, QString>>& warnings);
  void clear_error_marks();
  // Adds one mark to those there are (a warning's when `warning`).
  void add_mark(int line, const QString& message, bool warning);
  // Whether line `line` (from 1) has a mark of warnings only.
  bool warning_only(int line) const;
  // The marked lines (from 1, in order) and a line's message (empty when it has no mark).
  std::vector<int> marked_lines() const;
  QString error_message(int line) const;
  // Moves the cursor to the next marked line after the cursor's, wrapping at the end; false
  // (cursor unmoved) when there are no marks.
  bool next_error();

  // The size the editor asks for (its least size is set apart).
  void set_natural_size(QSize size) { natural_size_ = size; }
  QSize sizeHint() const override {
    return natural_size_.isValid() ? natural_size_ : QPlainTextEdit::sizeHint();
  }

  // The name the cursor stands in or just after (letters, digits, "_", "%"), or empty.
  QString name_at_cursor() const;
  // Actions added at the end of the editor's context menu (Describe).
  void set_context_actions(QList<QAction*> actions) { context_actions_ = std::move(actions); }

  // Blanks per indentation step.
  static constexpr int kIndent = 4;
  // Indents (1) or unindents (-1) as Tab and Shift+Tab do.
  void indent(int direction);

  // The width the line-number margin takes.
  int line_number_width() const;
  MaximaHighlighter* highlighter() const { return highlighter_; }
  QCompleter* completer() const { return completer_; }

 signals:
  // The number of marks changed (set, cleared, or removed by an edit).
  void error_marks_changed(int count);
  // A local file was dropped on the editor.
  void file_dropped(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  friend class LineNumberArea;
  struct Mark {
    QTextCursor at;  // at the start of the marked line
    QString text;    // the line's text when marked
    QString message;
    bool warning = false;  // only warnings mark the line
  };

  void paint_line_numbers(QPaintEvent* event);
  void update_margin_width();
  void update_margin(const QRect& rect, int dy);
  void update_selections();
  void drop_edited_marks(int position, int added);
  void put_mark(int line, const QString& message, bool warning);
  void marks_changed();
  QString message_for_block(const QTextBlock& block) const;
  QString word_before_cursor() const;
  void complete_with(const QString& name);

  QWidget* line_numbers_;
  MaximaHighlighter* highlighter_;
  QCompleter* completer_;
  std::vector<Mark> marks_;
  QSize natural_size_;
  QList<QAction*> context_actions_;
};

}  // namespace orvik
