// Colours Maxima commands: comments (nested, across lines), strings (with \ escapes, across
// lines), numbers, %-constants and the names of Maxima's built-in functions and variables. Inside
// comments, which a worksheet's report reads as Markdown, a heading line ("# ...") and
// mathematics ("$...$" on one line, "$$...$$" across lines) stand out.
//
// One left-to-right scan per line instead of a list of regular expressions: a comment opener
// inside a string, or a quote inside a comment, must not start anything, and the scan keeps each
// line linear. The state carried from line to line is the comment depth (> 0) or "inside a
// string", with a flag for displayed maths left open in a comment; a change of it makes Qt go on
// to the next line, so opening a comment recolours what follows and an ordinary edit recolours
// one line.
#pragma once

#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <array>

namespace orvik {

class MaximaHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  enum class Kind { Comment, String, Number, Constant, Builtin, Heading, Maths };

  explicit MaximaHighlighter(QTextDocument* document);

  // The format given to text of `kind`.
  const QTextCharFormat& format_of(Kind kind) const;

  // Maxima's documented names (sorted), from the list kept with the program.
  static const QStringList& builtin_names();
  static bool is_builtin(QStringView name);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  void paint_markdown(const QString& text, qsizetype from, qsizetype to, bool continued,
                      bool closes, bool& in_display);

  std::array<QTextCharFormat, 7> formats_;
};

}  // namespace orvik
