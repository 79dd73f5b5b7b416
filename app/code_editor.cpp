/*
 * Paints, edits and marks text on top of QPlainTextEdit. Marks enter through set_marks and
 * add_mark, are merged by put_mark into marks_, and from there feed the tinted lines, the margin
 * and the tooltips. The document's contentsChange signal leads to drop_edited_marks, which takes
 * marks out again, so code that changes marks_ must also refresh both views and emit
 * error_marks_changed. Keys typed while the completion list is open pass eventFilter first, then
 * the completer, which hands them to keyPressEvent and acts itself on those left ignored.
 */
#include "app/code_editor.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QToolTip>
#include <algorithm>
#include <memory>

#include "app/editor_tools.h"
#include "app/maxima_highlighter.h"

namespace orvik {

// The margin beside the text that shows the line numbers; the editor paints it.
class LineNumberArea : public QWidget {
 public:
  explicit LineNumberArea(CodeEditor* editor) : QWidget(editor), editor_(editor) {}
  // The height of 0 has no effect on the layout, since resizeEvent sets the margin's geometry by
  // hand.
  QSize sizeHint() const override { return {editor_->line_number_width(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { editor_->paint_line_numbers(event); }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      // The margin and the viewport start at the same top edge, so a y in the margin can be used
      // as a viewport y. The x of 0 picks the start of that row's text.
      const QTextBlock block = editor_->cursorForPosition(QPoint(0, help->pos().y())).block();
      const QString message = editor_->message_for_block(block);
      if (message.isEmpty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(help->globalPos(), message, this);
      }
      return true;
    }
    return QWidget::event(event);
  }

 private:
  CodeEditor* editor_;
};

namespace {

const QColor kCurrentLine(0xff, 0xf8, 0xd6);
// The error and warning line colours tint both the text's row and the margin behind its number, so
// the two read as one band.
const QColor kErrorLine(0xff, 0xd9, 0xd9);
const QColor kErrorNumber(0xb0, 0x00, 0x00);
const QColor kWarningLine(0xff, 0xec, 0xb8);
const QColor kWarningNumber(0x8a, 0x5a, 0x00);
const QColor kMatchedBracket(0xb4, 0xe0, 0xff);
const QColor kUnmatchedBracket(0xff, 0x9c, 0x9c);

// Whether `c` opens (+1) or closes (-1) a bracket, with its partner; 0 when it is no bracket.
int bracket_direction(QChar c, QChar& partner) {
  switch (c.unicode()) {
    case u'(':
      partner = u')';
      return 1;
    case u'[':
      partner = u']';
      return 1;
    case u'{':
      partner = u'}';
      return 1;
    case u')':
      partner = u'(';
      return -1;
    case u']':
      partner = u'[';
      return -1;
    case u'}':
      partner = u'{';
      return -1;
    default:
      return 0;
  }
}

// The position of the bracket matching the one at `position`, going line by line; -1 when it has
// none.
int matching_bracket(const QTextDocument* document, int position, QChar bracket, QChar partner,
                     int direction) {
  // The search starts one character beside the bracket, with depth 1 standing for the bracket
  // itself. In "(a(b))" from position 0, the "(" at 2 raises the depth to 2, the ")" at 4 lowers
  // it to 1, and the ")" at 5 brings it to 0, so 5 is returned. Brackets of other kinds are passed
  // over.
  QTextBlock block = document->findBlock(position);
  QString text = block.text();
  qsizetype offset = position - block.position() + direction;
  int depth = 1;
  for (;;) {
    // The offset may start outside the line when the bracket is its first or last character; the
    // loop is then skipped and the search goes on in the neighbouring line.
    for (; offset >= 0 && offset < text.size(); offset += direction) {
      if (text[offset] == bracket) {
        ++depth;
      } else if (text[offset] == partner && --depth == 0) {
        return block.position() + static_cast<int>(offset);
      }
    }
    block = direction > 0 ? block.next() : block.previous();
    if (!block.isValid()) return -1;
    text = block.text();
    // Going backwards into an empty line gives an offset of -1, which the inner loop passes over.
    offset = direction > 0 ? 0 : text.size() - 1;
  }
}

// The local file a drag carries, or an empty text.
QString dropped_file(const QMimeData* data) {
  // Exactly one local file counts. Several files, or a web address, give an empty text, and the
  // drag handlers then leave the drag to the base class.
  const QList<QUrl> urls = data->urls();
  return urls.size() == 1 && urls.front().isLocalFile() ? urls.front().toLocalFile() : QString();
}

QTextEdit::ExtraSelection line_selection(const QTextCursor& at, const QColor& colour) {
  QTextEdit::ExtraSelection selection;
  selection.format.setBackground(colour);
  // A full-width selection needs just a position, not selected text, to colour a whole row.
  selection.format.setProperty(QTextFormat::FullWidthSelection, true);
  selection.cursor = at;
  // Works on the copy, so the user's own selection stays. Without this, the colour would spread
  // over all the text the copied cursor has selected.
  selection.cursor.clearSelection();
  return selection;
}

QTextEdit::ExtraSelection char_selection(QTextDocument* document, int position,
                                         const QColor& colour) {
  QTextEdit::ExtraSelection selection;
  selection.format.setBackground(colour);
  selection.cursor = QTextCursor(document);
  selection.cursor.setPosition(position);
  selection.cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
  return selection;
}

}  // namespace

CodeEditor::CodeEditor(QWidget* parent)
    : QPlainTextEdit(parent),
      line_numbers_(new LineNumberArea(this)),
      highlighter_(new MaximaHighlighter(document())),
      completer_(new QCompleter(this)) {
  // The list is ranked for each prefix (see offer_completions), so the completer keeps its order.
  completer_->setModel(new QStringListModel(completer_));
  completer_->setModelSorting(QCompleter::UnsortedModel);
  // complete_with appends the part of the name after the prefix, so a name must begin with exactly
  // the letters typed. Matching that ignored case would leave the typed letters in the wrong case.
  completer_->setCaseSensitivity(Qt::CaseSensitive);
  // The completer is not attached to a line edit, so it has to be told which widget gets the keys
  // typed while its list is open.
  completer_->setWidget(this);
  connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
          &CodeEditor::complete_with);
  // Ahead of the completer's own filter, which lets the list take Ctrl+Home and Ctrl+End.
  completer_->popup()->installEventFilter(this);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::update_margin_width);
  connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::update_margin);
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::update_selections);
  // This signal gives the place and size of the change, which drop_edited_marks needs to find the
  // lines concerned. The count of removed characters is not needed, as the positions are compared
  // in the new text.
  connect(document(), &QTextDocument::contentsChange, this,
          [this](int position, int, int added) { drop_edited_marks(position, added); });
  // The signals above fire on changes, so the first margin width and the first current-line colour
  // are set by hand.
  update_margin_width();
  update_selections();
}

void CodeEditor::set_error_marks(const std::vector<std::pair<int, QString>>& marks) {
  set_marks(marks, {});
}

void CodeEditor::set_marks(const std::vector<std::pair<int, QString>>& errors,
                           const std::vector<std::pair<int, QString>>& warnings) {
  // Errors go in before warnings, so on a line with both the error messages come first. The views
  // are refreshed and the signal is sent once, after the last mark.
  marks_.clear();
  for (const auto& [line, message] : errors) put_mark(line, message, false);
  for (const auto& [line, message] : warnings) put_mark(line, message, true);
  marks_changed();
}

// Refreshes the views and emits the signal on every call; for many marks at once, set_marks does
// this a single time.
void CodeEditor::add_mark(int line, const QString& message, bool warning) {
  put_mark(line, message, warning);
  marks_changed();
}

void CodeEditor::put_mark(int line, const QString& message, bool warning) {
  const QTextBlock block = document()->findBlockByNumber(line - 1);
  if (line < 1 || !block.isValid()) return;
  // Compares the block where a mark stands now, not the line number it was given, so a mark that
  // has moved with its text is still found.
  const auto same = std::find_if(marks_.begin(), marks_.end(), [&](const Mark& mark) {
    return mark.at.blockNumber() == block.blockNumber();
  });
  if (same != marks_.end()) {
    same->message += QLatin1Char('\n') + message;
    // One error is enough to make the line an error line; it stays a warning line while all its
    // messages are warnings.
    same->warning = same->warning && warning;
  } else {
    QTextCursor at(document());
    // Text inserted right at a cursor pushes the cursor along, so Return at the start of a marked
    // line carries the mark down with its text. The text stored beside it is what
    // drop_edited_marks compares against later.
    at.setPosition(block.position());
    marks_.push_back({at, block.text(), message, warning});
  }
}

void CodeEditor::marks_changed() {
  update_selections();
  // The margin is a widget of its own, so recolouring the text does not repaint it.
  line_numbers_->update();
  emit error_marks_changed(static_cast<int>(marks_.size()));
}

void CodeEditor::clear_error_marks() {
  set_error_marks({});
}

bool CodeEditor::warning_only(int line) const {
  // A line outside the text gives an invalid block, for which the answer is false.
  const QTextBlock block = document()->findBlockByNumber(line - 1);
  return std::any_of(marks_.begin(), marks_.end(), [&](const Mark& mark) {
    return block.isValid() && mark.at.block() == block && mark.warning;
  });
}

std::vector<int> CodeEditor::marked_lines() const {
  std::vector<int> lines;
  for (const Mark& mark : marks_) lines.push_back(mark.at.blockNumber() + 1);
  // marks_ is in the order the marks were added; next_error relies on ascending lines for its
  // binary search.
  std::sort(lines.begin(), lines.end());
  return lines;
}

QString CodeEditor::error_message(int line) const {
  return message_for_block(document()->findBlockByNumber(line - 1));
}

QString CodeEditor::message_for_block(const QTextBlock& block) const {
  for (const Mark& mark : marks_) {
    if (block.isValid() && mark.at.block() == block) return mark.message;
  }
  return {};
}

bool CodeEditor::next_error() {
  const std::vector<int> lines = marked_lines();
  if (lines.empty()) return false;
  const int current = textCursor().blockNumber() + 1;
  const auto after = std::upper_bound(lines.begin(), lines.end(), current);
  const int line = after != lines.end() ? *after : lines.front();
  QTextCursor cursor(document()->findBlockByNumber(line - 1));
  setTextCursor(cursor);
  ensureCursorVisible();
  return true;
}

// Runs after the change, so block positions are those of the new text. Marks outside the changed
// range are skipped without comparing their text, which keeps typing cheap.
void CodeEditor::drop_edited_marks(int position, int added) {
  const auto edited = [&](const Mark& mark) {
    const QTextBlock block = mark.at.block();
    const bool touched =
        block.position() <= position + added && position < block.position() + block.length();
    // Both ends of the range count, so a pure deletion, where `added` is 0, still touches its
    // line: removing text at 12 touches a block covering 10 to 14. The text decides in the end,
    // because contentsChange also reports changes of format.
    return touched && block.text() != mark.text;
  };
  const auto gone = std::remove_if(marks_.begin(), marks_.end(), edited);
  // Most keystrokes remove no mark, and those must not cause a repaint or a signal here.
  if (gone == marks_.end()) return;
  marks_.erase(gone, marks_.end());
  update_selections();
  line_numbers_->update();
  emit error_marks_changed(static_cast<int>(marks_.size()));
}

// Counts the digits of the last line number by dividing: 1234, 123, 12, 1 makes four. At least two
// digits are reserved, so the text does not shift sideways when a tenth line is added. Of the 8
// extra pixels, paint_line_numbers leaves 4 to the right of the number.
int CodeEditor::line_number_width() const {
  int digits = 1;
  for (int count = std::max(1, blockCount()); count >= 10; count /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 2);
}

void CodeEditor::update_margin_width() {
  // This keeps room to the left of the text; the margin widget itself is placed in that room by
  // resizeEvent.
  setViewportMargins(line_number_width(), 0, 0, 0);
}

// When the text scrolls by `dy` pixels, the numbers already painted are shifted along and just the
// uncovered strip is painted anew.
void CodeEditor::update_margin(const QRect& rect, int dy) {
  if (dy != 0) {
    line_numbers_->scroll(0, dy);
  } else {
    line_numbers_->update(0, rect.y(), line_numbers_->width(), rect.height());
  }
  // A new font changes the digits' width but not the number of lines, so the width is also worked
  // out again when the whole viewport is repainted.
  if (rect.contains(viewport()->rect())) update_margin_width();
}

// Gives the part of the word left of the cursor: with the cursor after "integ" in "x:integrate"
// the result is "integ". Unlike name_at_cursor it stops at "%". Both keyPressEvent and
// complete_with use it, so they agree on how much is already typed.
QString CodeEditor::word_before_cursor() const {
  const QTextCursor cursor = textCursor();
  const QString text = cursor.block().text();
  qsizetype start = cursor.positionInBlock();
  while (start > 0 && (text[start - 1].isLetterOrNumber() || text[start - 1] == u'_')) --start;
  return text.mid(start, cursor.positionInBlock() - start);
}

// Extends from the cursor in both directions, so a cursor in the middle of "%pi" gives the whole
// "%pi", and one between two blanks gives an empty text.
QString CodeEditor::name_at_cursor() const {
  const QTextCursor cursor = textCursor();
  const QString text = cursor.block().text();
  const auto in_name = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'%'; };
  qsizetype start = cursor.positionInBlock();
  qsizetype end = start;
  while (start > 0 && in_name(text[start - 1])) --start;
  while (end < text.size() && in_name(text[end])) ++end;
  return text.mid(start, end - start);
}

void CodeEditor::contextMenuEvent(QContextMenuEvent* event) {
  // The menu's Describe is about the name under the pointer.
  if (!textCursor().hasSelection()) setTextCursor(cursorForPosition(event->pos()));
  // The caller owns the standard menu, so it is deleted when this method ends. The added actions
  // are not owned by the menu and outlive it.
  std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  if (!context_actions_.isEmpty()) {
    menu->addSeparator();
    menu->addActions(context_actions_);
  }
  menu->exec(event->globalPos());
}

void CodeEditor::complete_with(const QString& name) {
  QTextCursor cursor = textCursor();
  // Inserts what is still missing: with "integ" typed and "integrate" chosen, the first 5
  // characters are skipped and "rate" goes in.
  cursor.insertText(name.mid(word_before_cursor().size()));
  setTextCursor(cursor);
}

// Ctrl+Home and Ctrl+End go to the text's start and end, list or not: the list closes, and the
// editor moves (in the list they would choose its first or last name for the next Return).
bool CodeEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == completer_->popup() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & Qt::ControlModifier) != 0 &&
        (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) {
      // Hidden before the key is passed on, so keyPressEvent finds no open list and lets the base
      // class move the cursor.
      completer_->popup()->hide();
      keyPressEvent(key);
      return true;
    }
  }
  return QPlainTextEdit::eventFilter(watched, event);
}

// Deals with the open list first, then with Tab, then lets the base class type the key, and last
// refreshes the completions from the changed text.
void CodeEditor::keyPressEvent(QKeyEvent* event) {
  QAbstractItemView* list = completer_->popup();
  if (list->isVisible()) {
    // Return and Tab take a name only once the user has moved into the list; until then they
    // are a new line and an indent.
    const bool chosen = list->currentIndex().isValid();
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Tab:
        if (chosen && event->modifiers() == Qt::NoModifier) {
          // An ignored event tells the completer, which passed the key here, to handle it itself.
          event->ignore();
          return;  // the completer takes it
        }
        list->hide();
        break;
      case Qt::Key_Escape:
      case Qt::Key_Backtab:
        event->ignore();
        return;  // the completer takes these
      default:
        break;
    }
  }
  // Ctrl+Tab and Ctrl+Shift+Tab leave the editor; Tab and Shift+Tab indent.
  const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    const bool back =
        event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) != 0;
    // The call names QWidget to get past QPlainTextEdit's own override, which refuses to move the
    // focus while Tab is an editing key.
    if (control) {
      QWidget::focusNextPrevChild(!back);
    } else {
      indent(back ? -1 : 1);
    }
    list->hide();
    return;
  }
  const bool asked = event->key() == Qt::Key_Space && event->modifiers() == Qt::ControlModifier;
  // Typing comes before the prefix is read, so the prefix includes the new letter. Ctrl+Space is
  // held back, since it asks for names and must not edit the text.
  if (!asked) QPlainTextEdit::keyPressEvent(event);

  const QString prefix = word_before_cursor();
  const bool typed_a_letter = !event->text().isEmpty() && event->text().back().isLetterOrNumber();
  // A key that ends in no letter or digit, such as Backspace or "_", closes the list. "in" is too
  // short to open it and "int" is long enough; Ctrl+Space skips both tests and works even with an
  // empty prefix.
  if (!asked && (!typed_a_letter || prefix.size() < 3)) {
    list->hide();
    return;
  }
  // Copies and goes through the whole text, which is why the cheap tests above come first.
  const QStringList offered =
      rank_completions(prefix, words_of(without_word_at(toPlainText(), textCursor().position())),
                       MaximaHighlighter::builtin_names());
  // The cast relies on the constructor having given the completer a QStringListModel. The prefix
  // is set after the new list, so the count below belongs to both.
  static_cast<QStringListModel*>(completer_->model())->setStringList(offered);
  completer_->setCompletionPrefix(prefix);
  if (completer_->completionCount() == 0) {
    list->hide();
    return;
  }
  QRect area = cursorRect();
  // Makes the list wide enough for its longest name plus the scroll bar; the rectangle's place
  // stays that of the text cursor.
  area.setWidth(list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width());
  completer_->complete(area);
}

void CodeEditor::indent(int direction) {
  QTextCursor cursor = textCursor();
  // At column 6 this adds 4 - 6 % 4 = 2 blanks to reach column 8, and at column 8 a full 4. With a
  // selection the lines are shifted instead, so the selected text is not replaced.
  if (direction > 0 && !cursor.hasSelection()) {
    // To the next tab stop, as every code editor does.
    cursor.insertText(QString(kIndent - cursor.positionInBlock() % kIndent, QLatin1Char(' ')));
    setTextCursor(cursor);
    return;
  }
  // Every line the selection touches (or the cursor's line) moves by one step.
  QTextBlock first = document()->findBlock(cursor.selectionStart());
  QTextBlock last = document()->findBlock(cursor.selectionEnd());
  if (cursor.hasSelection() && last != first && cursor.selectionEnd() == last.position()) {
    last = last.previous();  // a selection ending at a line's start leaves that line alone
  }
  QTextCursor edit(document());
  // Groups the edits of all lines into one step for undo. A cursor of its own does the work, so
  // the user's selection is kept.
  edit.beginEditBlock();
  for (QTextBlock block = first; block.isValid(); block = block.next()) {
    // The block's position is read afresh each time, as the edits to the lines above have shifted
    // it.
    edit.setPosition(block.position());
    if (direction > 0) {
      edit.insertText(QString(kIndent, QLatin1Char(' ')));
    } else {
      // Two leading blanks lose both, and six lose four. A tab at the very start counts as a whole
      // step. With nothing to take off, the selection below is empty and the line stays as it is,
      // along with its mark.
      int blanks = 0;
      const QString text = block.text();
      while (blanks < kIndent && blanks < text.size() && text[blanks] == u' ') ++blanks;
      if (blanks == 0 && !text.isEmpty() && text[0] == u'\t') blanks = 1;
      edit.setPosition(block.position() + blanks, QTextCursor::KeepAnchor);
      edit.removeSelectedText();
    }
    if (block == last) break;
  }
  edit.endEditBlock();
}

// Must accept the same drags as dragMoveEvent and dropEvent, which is why all three ask
// dropped_file; a drag refused here would not arrive as a drop.
void CodeEditor::dragEnterEvent(QDragEnterEvent* event) {
  if (dropped_file(event->mimeData()).isEmpty()) {
    QPlainTextEdit::dragEnterEvent(event);
  } else {
    event->acceptProposedAction();
  }
}

void CodeEditor::dragMoveEvent(QDragMoveEvent* event) {
  if (dropped_file(event->mimeData()).isEmpty()) {
    QPlainTextEdit::dragMoveEvent(event);
  } else {
    event->acceptProposedAction();
  }
}

void CodeEditor::dropEvent(QDropEvent* event) {
  const QString path = dropped_file(event->mimeData());
  if (path.isEmpty()) {
    QPlainTextEdit::dropEvent(event);
  } else {
    event->acceptProposedAction();
    emit file_dropped(path);
  }
}

void CodeEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  // The margin is a child of the editor, not of the viewport, so it is placed in the editor's
  // coordinates, over the room kept by update_margin_width.
  line_numbers_->setGeometry(QRect(area.left(), area.top(), line_number_width(), area.height()));
}

// Tooltip events for the text arrive at the viewport, and their position is already in the
// coordinates cursorForPosition expects. An unmarked line hides a tip still showing from another
// line.
bool CodeEditor::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString message = message_for_block(cursorForPosition(help->pos()).block());
    if (message.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), message, viewport());
    }
    return true;
  }
  return QPlainTextEdit::viewportEvent(event);
}

void CodeEditor::paint_line_numbers(QPaintEvent* event) {
  QPainter painter(line_numbers_);
  painter.fillRect(event->rect(), palette().color(QPalette::Window));
  std::vector<const Mark*> marked;
  for (const Mark& mark : marks_) marked.push_back(&mark);

  // Starts at the first line on screen and stops below the area to repaint, so the cost does not
  // grow with the length of the text.
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  const int width = line_numbers_->width();
  while (block.isValid() && top <= event->rect().bottom()) {
    const int height = qRound(blockBoundingRect(block).height());
    // Rows above the area to repaint are not drawn, but their height still counts towards the
    // position of the next row.
    if (block.isVisible() && top + height >= event->rect().top()) {
      const auto mark = std::find_if(marked.begin(), marked.end(), [&](const Mark* m) {
        return m->at.blockNumber() == block.blockNumber();
      });
      if (mark != marked.end()) {
        painter.fillRect(0, top, width, height, (*mark)->warning ? kWarningLine : kErrorLine);
        painter.setPen((*mark)->warning ? kWarningNumber : kErrorNumber);
      } else {
        painter.setPen(palette().color(QPalette::PlaceholderText));
      }
      painter.drawText(0, top, width - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
    }
    block = block.next();
    top += height;
  }
}

void CodeEditor::update_selections() {
  // setExtraSelections replaces the whole set, so it is built anew each time. Later entries are
  // drawn over earlier ones: a mark covers the current line's colour, and a bracket shows on top
  // of both.
  QList<QTextEdit::ExtraSelection> selections;
  if (!isReadOnly()) selections.append(line_selection(textCursor(), kCurrentLine));
  for (const Mark& mark : marks_) {
    selections.append(line_selection(mark.at, mark.warning ? kWarningLine : kErrorLine));
  }

  // The bracket after the cursor, else the one before it.
  const int position = textCursor().position();
  for (const int at : {position, position - 1}) {
    QChar partner;
    const QChar c = document()->characterAt(at);
    // At the start of the text the second try is position -1, which must not be taken for a
    // bracket.
    const int direction = at >= 0 ? bracket_direction(c, partner) : 0;
    if (direction == 0) continue;
    const int match = matching_bracket(document(), at, c, partner, direction);
    selections.append(
        char_selection(document(), at, match < 0 ? kUnmatchedBracket : kMatchedBracket));
    if (match >= 0) selections.append(char_selection(document(), match, kMatchedBracket));
    // One bracket is enough: with the cursor between ")" and "(", the "(" after it is coloured and
    // the ")" is not looked at.
    break;
  }
  setExtraSelections(selections);
}

}  // namespace orvik
