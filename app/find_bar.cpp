/*
 * Searches the editor's text and replaces in it from a row of fields and buttons. The editor's
 * selection is the search's state: find() starts from it and selects the next hit, and
 * replace_one() replaces it when it is a hit, then moves on. Matches come from find_in_text and
 * find_all over the document's plain text, whose offsets serve as cursor positions. replace_all()
 * makes its changes in one edit block and notes the undo step counts around it, by which
 * keep_cursor_place() tells that block's undo and redo from other cursor moves.
 */
#include "app/find_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <optional>
#include <utility>

namespace orvik {

FindBar::FindBar(QPlainTextEdit* editor, QWidget* parent)
    : QWidget(parent),
      editor_(editor),
      find_(new QLineEdit),
      replace_(new QLineEdit),
      match_case_(new QCheckBox(QStringLiteral("Match case"))),
      whole_word_(new QCheckBox(QStringLiteral("Whole word"))),
      replace_button_(new QPushButton(QStringLiteral("Replace"))),
      replace_all_button_(new QPushButton(QStringLiteral("All"))),
      replace_label_(new QLabel(QStringLiteral("by"))),
      said_(new QLabel) {
  setObjectName(QStringLiteral("find_bar"));
  find_->setObjectName(QStringLiteral("find_text"));
  replace_->setObjectName(QStringLiteral("replace_text"));
  match_case_->setObjectName(QStringLiteral("match_case"));
  whole_word_->setObjectName(QStringLiteral("whole_word"));
  find_->setPlaceholderText(QStringLiteral("Find"));
  replace_->setPlaceholderText(QStringLiteral("Replace with"));
  find_->setClearButtonEnabled(true);
  // Room for a name or two in either field, before the label takes what is left.
  const int field = find_->fontMetrics().horizontalAdvance(QString(16, QLatin1Char('x')));
  find_->setMinimumWidth(field);
  replace_->setMinimumWidth(field);
  replace_button_->setToolTip(QStringLiteral("Replace this one and find the next"));
  replace_all_button_->setToolTip(QStringLiteral("Replace all"));
  auto* close = new QToolButton;
  close->setText(QStringLiteral("×"));
  close->setToolTip(QStringLiteral("Close (Esc)"));
  close->setAutoRaise(true);

  // Adding to this layout makes the widgets children of the bar, which deletes them with itself.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->addWidget(find_, 2);
  row->addWidget(replace_label_);
  row->addWidget(replace_, 2);
  row->addWidget(replace_button_);
  row->addWidget(replace_all_button_);
  row->addWidget(match_case_);
  row->addWidget(whole_word_);
  row->addWidget(said_);
  row->addWidget(close);

  find_->installEventFilter(this);
  replace_->installEventFilter(this);
  connect(find_, &QLineEdit::returnPressed, this, [this] { find_next(); });
  connect(replace_, &QLineEdit::returnPressed, this, [this] { replace_one(); });
  connect(replace_button_, &QPushButton::clicked, this, [this] { replace_one(); });
  connect(replace_all_button_, &QPushButton::clicked, this, [this] { replace_all(); });
  connect(close, &QToolButton::clicked, this, &FindBar::close_bar);
  connect(find_, &QLineEdit::textEdited, said_, &QLabel::clear);
  connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, &FindBar::keep_cursor_place);
  hide();
}

FindOptions FindBar::options(bool backward) const {
  // Filled by position, so the order must match the fields of FindOptions: match_case, whole_word,
  // backward.
  return {match_case_->isChecked(), whole_word_->isChecked(), backward};
}

void FindBar::open(bool replacing) {
  const QTextCursor cursor = editor_->textCursor();
  const QString selected = cursor.selectedText();
  // selectedText() holds U+2029 where a line ends, so a selection over several lines leaves the
  // former search text in place.
  if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) {
    find_->setText(selected);
  }
  for (QWidget* part : std::initializer_list<QWidget*>{replace_label_, replace_, replace_button_,
                                                       replace_all_button_}) {
    part->setVisible(replacing);
  }
  said_->clear();
  show();
  find_->setFocus();
  find_->selectAll();
}

void FindBar::show_find() {
  open(false);
}

void FindBar::show_replace() {
  open(true);
}

bool FindBar::find(bool backward) {
  if (find_->text().isEmpty()) {
    // With nothing to look for, a hidden bar opens for the user to type in; a visible one stays as
    // it is.
    if (isHidden()) show_find();
    return false;
  }
  const QTextCursor cursor = editor_->textCursor();
  // Starting past the selection keeps the present hit from being found again: with 5 to 7
  // selected, the next must start at 7 or later and the previous end at 5 or before.
  const qsizetype from = backward ? cursor.selectionStart() : cursor.selectionEnd();
  const std::optional<Match> found =
      find_in_text(editor_->document()->toPlainText(), find_->text(), from, options(backward));
  if (!found) {
    said_->setText(QStringLiteral("Not found"));
    return false;
  }
  said_->clear();
  QTextCursor at(editor_->document());
  at.setPosition(static_cast<int>(found->start));
  at.setPosition(static_cast<int>(found->start + found->length), QTextCursor::KeepAnchor);
  editor_->setTextCursor(at);
  editor_->ensureCursorVisible();
  return true;
}

bool FindBar::find_next() {
  return find(false);
}

bool FindBar::find_previous() {
  return find(true);
}

bool FindBar::replace_one() {
  QTextCursor cursor = editor_->textCursor();
  const QString text = editor_->document()->toPlainText();
  if (cursor.hasSelection()) {
    // The selection is replaced when it covers exactly one hit; any other selection is left alone
    // and the call just finds the next.
    const std::optional<Match> here =
        find_in_text(text, find_->text(), cursor.selectionStart(), options());
    if (here && here->start == cursor.selectionStart() &&
        here->start + here->length == cursor.selectionEnd()) {
      // insertText() leaves the cursor behind the new text, so find_next() goes on after it:
      // replacing "a" by "aa" does not at once hit its own result.
      cursor.insertText(replace_->text());
      editor_->setTextCursor(cursor);
    }
  }
  return find_next();
}

int FindBar::replace_all() {
  const std::vector<Match> all =
      find_all(editor_->document()->toPlainText(), find_->text(), options());
  if (all.empty()) {
    said_->setText(QStringLiteral("Not found"));
    return 0;
  }
  QTextDocument* document = editor_->document();
  const int cursor_before = editor_->textCursor().position();
  const int steps_before = document->availableUndoSteps();
  QTextCursor edit(document);
  edit.beginEditBlock();
  // From the end, so that the places before stay where they were.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    edit.setPosition(static_cast<int>(it->start));
    edit.setPosition(static_cast<int>(it->start + it->length), QTextCursor::KeepAnchor);
    edit.insertText(replace_->text());
  }
  edit.endEditBlock();
  replaced_ = {steps_before, document->availableUndoSteps(), cursor_before,
               editor_->textCursor().position()};
  // Sets the count by hand, because the cursor signal need not come after this edit; the next undo
  // is then measured from here.
  seen_steps_ = replaced_.steps_after;
  said_->setText(QStringLiteral("%1 replaced").arg(all.size()));
  return static_cast<int>(all.size());
}

// Undo and redo of an edit block leave the cursor at the block's first place (line 1 after a
// Replace All): taking it back or making it again puts the cursor where it was then, once the
// undo or redo is done.
void FindBar::keep_cursor_place() {
  const int steps = editor_->document()->availableUndoSteps();
  // Stored before the early returns, so the next call compares with the latest count. An unchanged
  // count means a plain cursor move.
  const int seen = std::exchange(seen_steps_, steps);
  if (replaced_.steps_after < 0 || steps == seen) return;
  std::optional<int> place;
  // If Replace All took the count from 4 to 10, going from 10 to 4 is read as its undo and from 4
  // to 10 as its redo.
  if (seen == replaced_.steps_after && steps == replaced_.steps_before)
    place = replaced_.cursor_before;
  if (seen == replaced_.steps_before && steps == replaced_.steps_after)
    place = replaced_.cursor_after;
  if (!place) return;
  QTimer::singleShot(0, this, [this, steps, at = *place] {
    // Another edit may have come in before the timer ran; the place then no longer fits the text.
    if (editor_->document()->availableUndoSteps() != steps) return;
    QTextCursor cursor = editor_->textCursor();
    // characterCount() includes the closing paragraph separator, so the last valid position is one
    // less. Setting the cursor may call keep_cursor_place() again, which stops at the unchanged
    // count.
    cursor.setPosition(std::min(at, editor_->document()->characterCount() - 1));
    editor_->setTextCursor(cursor);
    editor_->ensureCursorVisible();
  });
}

void FindBar::close_bar() {
  hide();
  editor_->setFocus();
}

// Serves the buttons and check boxes, which pass Esc up to the bar; the two fields are handled in
// eventFilter().
void FindBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close_bar();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Esc closes the bar from either field, and Shift+Return in the find field goes back.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Escape) {
    close_bar();
    return true;
  }
  if (watched == find_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
      (key->modifiers() & Qt::ShiftModifier) != 0) {
    find_previous();
    // Taking the key here keeps it from the field, whose returnPressed would search forward as
    // well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvik
