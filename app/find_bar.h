// Find and Replace for the editor: a small bar under it with the text to find, the text to put in
// its place (shown for Replace), Match case and Whole word. Return in the find field goes to the
// next place, Shift+Return to the previous one, Esc closes the bar and gives the keys back to the
// editor. The search itself is find_in_text (editor_tools.h); a replacement is one undo step, and
// undoing or redoing Replace All leaves the cursor where it was.
#pragma once

#include <QWidget>

#include "app/editor_tools.h"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvik {

class FindBar : public QWidget {
  Q_OBJECT

 public:
  explicit FindBar(QPlainTextEdit* editor, QWidget* parent = nullptr);

  // Ctrl+F and Ctrl+H: the bar, with the editor's selection (on one line) as the text to find.
  void show_find();
  void show_replace();
  // F3 and Shift+F3; false (and said in the bar) when the text is nowhere.
  bool find_next();
  bool find_previous();
  // Replaces the selected place when it is a match, then goes to the next one.
  bool replace_one();
  // Replaces every place, as one undo step; the number replaced.
  int replace_all();

  QLineEdit* find_field() const { return find_; }
  QLineEdit* replace_field() const { return replace_; }
  FindOptions options(bool backward = false) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Esc from a button or a box of the bar, which let the key through.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool find(bool backward);
  void open(bool replacing);
  void close_bar();
  void keep_cursor_place();

  QPlainTextEdit* editor_;
  QLineEdit* find_;
  QLineEdit* replace_;
  QCheckBox* match_case_;
  QCheckBox* whole_word_;
  QPushButton* replace_button_;
  QPushButton* replace_all_button_;
  QLabel* replace_label_;
  QLabel* said_;
  // The last Replace All: the undo steps before and after it, and the cursor's place then.
  struct Replaced {
    int steps_before = -1;
    int steps_after = -1;
    int cursor_before = 0;
    int cursor_after = 0;
  };
  Replaced replaced_;
  int seen_steps_ = 0;  // the undo steps when the cursor last moved
};

}  // namespace orvik
